/*
 * Keeps a queue of framed payloads with one async_write under way: send appends and starts writing
 * only when the queue was empty, and each completion pops its frame and starts the next. A failure
 * or stop ends the chain.
 */
#include "tools/tamrin-padsim/usb_frame_writer.hpp"

#include <utility>

#include "core/usb/link/usb_stream_frame.hpp"

namespace tamrin::padsim {

UsbFrameWriter::UsbFrameWriter(asio::ip::tcp::socket& socket, Failed failed)
    : socket_(socket), failed_(std::move(failed)) {}

void UsbFrameWriter::send(ByteView payload) {
  if (stopped_ || payload.empty())
    return;
  const bool idle = writes_.empty();
  // The handler holds its own copy of this pointer, so the buffer lives until its write completes.
  writes_.push_back(std::make_shared<Bytes>(frame_usb_payload(payload)));
  if (idle)
    write_next();
}

void UsbFrameWriter::write_next() {
  auto bytes = writes_.front();
  asio::async_write(socket_, asio::buffer(*bytes),
                    [this, bytes](const asio::error_code& error, std::size_t) {
                      // After stop the queue is left as it is; nothing more is popped or written.
                      if (stopped_)
                        return;
                      if (error) {
                        stopped_ = true;
                        failed_(error);
                        return;
                      }
                      // Popped only once written whole, which is why queued() counts the frame
                      // under way.
                      writes_.pop_front();
                      if (!writes_.empty())
                        write_next();
                    });
}

}  // namespace tamrin::padsim

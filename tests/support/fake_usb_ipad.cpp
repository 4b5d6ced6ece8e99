#include "tests/support/fake_usb_ipad.hpp"

namespace tamrin {

namespace {

constexpr std::chrono::seconds kPatience{20};

}  // namespace

std::shared_ptr<FakeUsbIpad> FakeUsbIpad::start(std::shared_ptr<asio::ip::tcp::socket> socket,
                                                Bytes hello) {
  std::shared_ptr<FakeUsbIpad> ipad(new FakeUsbIpad(std::move(socket)));
  asio::post(ipad->socket_->get_executor(), [ipad, hello = std::move(hello)]() mutable {
    if (!hello.empty()) {
      ipad->writes_.push_back(std::move(hello));
      ipad->write_next();
    }
    ipad->read();
  });
  return ipad;
}

void FakeUsbIpad::send(Bytes bytes) {
  asio::post(socket_->get_executor(),
             [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
               self->writes_.push_back(std::move(bytes));
               if (self->writes_.size() == 1)
                 self->write_next();
             });
}

void FakeUsbIpad::write_next() {
  asio::async_write(*socket_, asio::buffer(writes_.front()),
                    [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                      self->writes_.pop_front();
                      if (error)
                        self->writes_.clear();
                      else if (!self->writes_.empty())
                        self->write_next();
                    });
}

void FakeUsbIpad::stall() {
  asio::post(socket_->get_executor(), [self = shared_from_this()] { self->stalled_ = true; });
}

void FakeUsbIpad::resume() {
  asio::post(socket_->get_executor(), [self = shared_from_this()] {
    self->stalled_ = false;
    if (!self->reading_)
      self->read();
  });
}

void FakeUsbIpad::read() {
  if (stalled_)
    return;
  reading_ = true;
  socket_->async_read_some(
      asio::buffer(buffer_),
      [self = shared_from_this()](const asio::error_code& error, std::size_t n) {
        self->reading_ = false;
        {
          std::lock_guard lock(self->mutex_);
          if (error)
            self->ended_ = true;
          else
            self->received_.insert(self->received_.end(), self->buffer_.begin(),
                                   self->buffer_.begin() + static_cast<std::ptrdiff_t>(n));
        }
        self->changed_.notify_all();
        if (!error)
          self->read();
      });
}

Bytes FakeUsbIpad::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

bool FakeUsbIpad::wait_for(const std::function<bool(const Bytes&, bool)>& ready) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return ready(received_, ended_); });
}

void FakeIpadPark::set_hello(Bytes hello) {
  std::lock_guard lock(mutex_);
  hello_ = std::move(hello);
}

void FakeIpadPark::add(std::shared_ptr<asio::ip::tcp::socket> socket) {
  {
    std::lock_guard lock(mutex_);
    ipads_.push_back(FakeUsbIpad::start(std::move(socket), hello_));
  }
  changed_.notify_all();
}

std::shared_ptr<FakeUsbIpad> FakeIpadPark::wait(std::size_t n) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kPatience, [&] { return ipads_.size() > n; }))
    return nullptr;
  return ipads_[n];
}

std::size_t FakeIpadPark::count() {
  std::lock_guard lock(mutex_);
  return ipads_.size();
}

std::vector<Bytes> split_usb_frames(const Bytes& stream) {
  std::vector<Bytes> frames;
  std::size_t at = 0;
  while (stream.size() - at >= 2) {
    const std::size_t length = static_cast<std::size_t>(stream[at] << 8 | stream[at + 1]);
    if (stream.size() - at - 2 < length)
      break;
    frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at + 2),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    at += 2 + length;
  }
  return frames;
}

}  // namespace tamrin

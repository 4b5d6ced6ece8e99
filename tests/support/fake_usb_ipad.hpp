#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/bytes.hpp"

namespace tamrin {

// The iPad's end of a bridged usbmuxd connection, for tests: it greets with its hello (role 1
// unless told otherwise), keeps every byte the connector sends, writes what the test gives it in
// order, and can stop reading to stall the connector.
class FakeUsbIpad : public std::enable_shared_from_this<FakeUsbIpad> {
 public:
  static std::shared_ptr<FakeUsbIpad> start(std::shared_ptr<asio::ip::tcp::socket> socket,
                                            Bytes hello);

  void send(Bytes bytes);
  void stall();
  void resume();

  // Every byte received so far.
  Bytes received();
  // Waits until `ready` holds for the received bytes; false after 20 s.
  bool wait_for(const std::function<bool(const Bytes&, bool ended)>& ready);

 private:
  explicit FakeUsbIpad(std::shared_ptr<asio::ip::tcp::socket> socket)
      : socket_(std::move(socket)) {}

  void read();
  void write_next();

  std::shared_ptr<asio::ip::tcp::socket> socket_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::deque<Bytes> writes_;
  bool reading_ = false;
  bool stalled_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  Bytes received_;
  bool ended_ = false;
};

// The iPads the stand-in has bridged so far, in order.
class FakeIpadPark {
 public:
  // `hello` is what each new iPad sends first.
  explicit FakeIpadPark(Bytes hello) : hello_(std::move(hello)) {}

  void set_hello(Bytes hello);
  void add(std::shared_ptr<asio::ip::tcp::socket> socket);
  // The n-th iPad (from 0), waiting up to 20 s for it; null if it never came.
  std::shared_ptr<FakeUsbIpad> wait(std::size_t n);
  std::size_t count();

 private:
  std::mutex mutex_;
  Bytes hello_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<FakeUsbIpad>> ipads_;
};

// Frame payloads of a received stream: the big-endian length, then the payload; an unfinished
// last frame is left out.
std::vector<Bytes> split_usb_frames(const Bytes& stream);

}  // namespace tamrin

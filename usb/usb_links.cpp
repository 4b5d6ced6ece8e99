#include "usb/usb_links.hpp"

#include <chrono>
#include <utility>

#include "usb/usb_link_manager.hpp"

namespace tamrin {
namespace {

// The pace of the sessions' timers: a link's limits are seconds long, and a pairing committed on
// the tray raises its verdict within this.
constexpr std::chrono::milliseconds kAdvancePace{100};

}  // namespace

UsbLinks::UsbLinks(asio::io_context& io, const UsbConfig& config, UsbSessionsSetup setup)
    : strand_(asio::make_strand(io)), timer_(strand_), sessions_([&] {
        setup.clock = config.clock;
        setup.commands = [this](UsbCommand command) { return queue(std::move(command)); };
        return std::move(setup);
      }()) {}

void UsbLinks::start(UsbConfig config) {
  asio::post(strand_, [self = shared_from_this(), config = std::move(config)]() mutable {
    std::weak_ptr<UsbLinks> weak = self;
    self->manager_ =
        start_usb_link_manager(self->strand_, std::move(config), [weak](const UsbEvent& event) {
          if (std::shared_ptr<UsbLinks> live = weak.lock())
            live->on_event(event);
        });
  });
}

template <typename Call>
void UsbLinks::on_strand(Call call) {
  asio::post(strand_, [self = shared_from_this(), call = std::move(call)]() mutable {
    if (!self->stopped_)
      call(*self);
  });
}

void UsbLinks::send_command(const LinkKey& link, Bytes payload) {
  if (const std::optional<UsbLinkId> usb = link.usb_link()) {
    on_strand([usb = *usb, payload = std::move(payload)](UsbLinks& self) {
      self.sessions_.send(usb, payload);
    });
  }
}

void UsbLinks::close(const LinkKey& link, GoodbyeReason reason) {
  if (const std::optional<UsbLinkId> usb = link.usb_link())
    on_strand([usb = *usb, reason](UsbLinks& self) { self.sessions_.close(usb, reason); });
}

void UsbLinks::try_again() {
  on_strand([](UsbLinks& self) { self.sessions_.listen_again(); });
}

void UsbLinks::stop() {
  on_strand([](UsbLinks& self) {
    self.stopped_ = true;
    // The last sender gone, the manager closes its sockets and ends.
    self.manager_.reset();
    self.timer_.cancel();
  });
}

void UsbLinks::on_event(const UsbEvent& event) {
  sessions_.on_event(event);
  arm_advance();
}

bool UsbLinks::queue(UsbCommand command) {
  // Once stopped there is no queue: the manager closes every link itself.
  return manager_ && manager_->send(std::move(command));
}

void UsbLinks::arm_advance() {
  if (advancing_ || stopped_ || !sessions_.has_links())
    return;
  advancing_ = true;
  timer_.expires_after(kAdvancePace);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    self->advancing_ = false;
    if (error || self->stopped_)
      return;
    self->sessions_.advance();
    self->arm_advance();
  });
}

}  // namespace tamrin

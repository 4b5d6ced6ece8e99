#include "tools/tamrin-padsim/usb_pad_link.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "core/crypto/agreement.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/signing_key.hpp"
#include "core/overloaded.hpp"
#include "core/pairing/cable_code.hpp"
#include "core/usb/link/usb_hello.hpp"
#include "core/wire/wire_writer.hpp"
#include "tools/tamrin-padsim/answer_frames.hpp"
#include "tools/tamrin-padsim/front_app_encoding.hpp"
#include "tools/tamrin-padsim/pen_encoding.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"
#include "tools/tamrin-padsim/stroke.hpp"

namespace tamrin::padsim {
namespace {

// The iPad's hello: "LNTH", version 2, role 1, reserved 0.
Bytes ipad_hello() {
  Bytes payload;
  put_u32(payload, kUsbHelloMagic);
  payload.push_back(static_cast<std::uint8_t>(kUsbStreamVersion & 0xFF));
  payload.push_back(static_cast<std::uint8_t>(kUsbStreamVersion >> 8));
  payload.push_back(kUsbIpadRole);
  payload.push_back(0);
  return payload;
}

// The connector's hello payload, the first frame it sends.
bool is_connector_hello(ByteView payload) {
  const Bytes frame = usb_hello_frame();
  return std::equal(payload.begin(), payload.end(), frame.begin() + 2, frame.end());
}

}  // namespace

UsbPadLink::UsbPadLink(asio::io_context& io, const Options& options, const PadIdentity& identity,
                       LineSink lines, std::function<void(ExitStatus)> done)
    : io_(io),
      options_(options),
      identity_(identity),
      lines_(std::move(lines)),
      done_(std::move(done)),
      timer_(io) {
  if (options_.usb_secrets_path)
    dump_.emplace(*options_.usb_secrets_path);
}

void UsbPadLink::give_up(const std::string& reason) {
  if (socket_ || finished_)
    return;
  lines_("usb-failed reason=" + reason);
  end(ExitStatus::ConnectFailed);
}

void UsbPadLink::cut() {
  if (!socket_ || finished_)
    return;
  lines_("closed by=usbmuxd");
  end(ExitStatus::ClosedByConnector);
}

void UsbPadLink::start(asio::ip::tcp::socket socket, const Bytes& leftover) {
  socket_.emplace(std::move(socket));
  asio::error_code ignored;
  socket_->set_option(asio::ip::tcp::no_delay(true), ignored);
  writer_.emplace(*socket_, [this](const asio::error_code& error) {
    lines_("closed by=connector reason=" + error.message());
    end(ExitStatus::ClosedByConnector);
  });
  lines_("usb-connected");
  send_frame(ipad_hello());
  on_bytes(leftover);
  read();
}

void UsbPadLink::read() {
  if (finished_)
    return;
  socket_->async_read_some(asio::buffer(buffer_),
                           [this](const asio::error_code& error, std::size_t n) {
                             if (finished_)
                               return;
                             if (error) {
                               lines_("closed by=connector reason=" + error.message());
                               end(ExitStatus::ClosedByConnector);
                               return;
                             }
                             on_bytes(ByteView(buffer_.data(), n));
                             read();
                           });
}

void UsbPadLink::on_bytes(ByteView bytes) {
  UsbFrameSplitter::Output out = splitter_.push(bytes);
  for (const Bytes& payload : out.payloads) {
    if (finished_)
      return;
    on_frame(payload);
  }
  if (const auto* error = std::get_if<UsbFramingError>(&out.error)) {
    lines_("fault framing " + display_text(*error));
    end(ExitStatus::ProtocolFault);
  }
}

void UsbPadLink::on_frame(const Bytes& payload) {
  if (!hello_seen_) {
    if (!is_connector_hello(payload)) {
      lines_("fault the connector did not greet with its hello");
      end(ExitStatus::ProtocolFault);
      return;
    }
    hello_seen_ = true;
    std::optional<SigningKey> key = SigningKey::from_pkcs8(identity_.pkcs8.view());
    std::optional<AgreementKeyPair> agreement =
        dump_ ? dump_->agreement_key() : generate_agreement_key();
    if (!key || !agreement) {
      lines_("fault no key for the authentication");
      end(ExitStatus::ProtocolFault);
      return;
    }
    const Bytes public_key = key->public_key();
    P256Point own_key{};
    std::copy_n(public_key.begin(), std::min(public_key.size(), own_key.size()), own_key.begin());
    Bytes32 nonce;
    fill_random(nonce);
    if (dump_)
      dump_->own_hello(nonce, identity_.fingerprint);
    session_.emplace(UsbAuthSession::start(UsbAuthRole::IPad,
                                           {identity_.fingerprint, own_key, options_.name}, nonce,
                                           monotonic_now(), std::move(*agreement)));
    send_frame(session_->hello());
    return;
  }
  if (classify_usb_frame(payload) == UsbFrameKind::KeepAlive)
    return;
  if (dump_)
    dump_->connector_frame(payload);
  std::optional<SigningKey> key = SigningKey::from_pkcs8(identity_.pkcs8.view());
  const AuthSigner signer = [this, &key](ByteView transcript) -> std::optional<Bytes> {
    std::optional<Bytes> signature = key ? sign(*key, transcript) : std::nullopt;
    if (signature && dump_)
      dump_->own_signature(*signature);
    return signature;
  };
  on_auth_outputs(session_->receive(payload, signer));
}

void UsbPadLink::on_auth_outputs(std::vector<UsbAuthOutput> outputs) {
  for (UsbAuthOutput& output : outputs) {
    if (finished_)
      return;
    std::visit(
        Overloaded{
            [&](UsbAuthOutput::Send& send) { send_frame(send.bytes); },
            [&](UsbAuthOutput::Authenticated& peer) {
              lines_(fmt::format("authenticated connector={} name={}", full_text(peer.fingerprint),
                                 peer.name));
              if (options_.fingerprint && *options_.fingerprint != peer.fingerprint) {
                lines_("fault the connector is not the pinned one");
                end(ExitStatus::ConnectFailed);
                return;
              }
              if (options_.cable_pair) {
                // Not paired yet: the user compares this code with the computer's and agrees.
                send_frame(session_->send_verdict(1).value_or(Bytes{}));
                lines_(
                    "cable-code " +
                    cable_code(peer.fingerprint.bytes, identity_.fingerprint.bytes).value_or(""));
              }
              send_frame(session_->send_verdict(0).value_or(Bytes{}));
            },
            [&](UsbAuthOutput::VerdictReceived& verdict) {
              lines_(fmt::format("verdict connector={}", verdict.value));
              // A verdict is a sealed record: by now the dump could check its keys.
              if (dump_) {
                if (std::optional<std::string> error = dump_->write())
                  lines_("fault " + *error);
              }
              if (verdict.value == 0 && !established_) {
                established_ = true;
                lines_("usb-established");
                if (on_established_)
                  on_established_();
                plan_actions();
              }
            },
            [&](UsbAuthOutput::Data& data) { lines_(describe_connector_frame(data.payload)); },
            [&](UsbAuthOutput::AuthFailed& failed) {
              lines_(fmt::format("fault auth {}", debug_text(failed.failure)));
              end(ExitStatus::ProtocolFault);
            },
        },
        output.value);
  }
}

void UsbPadLink::send_frame(ByteView payload) {
  if (finished_ || !writer_)
    return;
  writer_->send(payload);
}

void UsbPadLink::send_sealed(ByteView payload) {
  if (payload.empty() || !session_)
    return;
  if (std::optional<Bytes> record = session_->seal(payload))
    send_frame(*record);
}

void UsbPadLink::after(std::chrono::nanoseconds delay, std::function<void()> then) {
  timer_.expires_after(delay);
  timer_.async_wait([this, then = std::move(then)](const asio::error_code& error) {
    if (!error && !finished_)
      then();
  });
}

void UsbPadLink::plan_actions() {
  const auto command = [this](Bytes frame) {
    actions_.push_back([this, frame = std::move(frame)] {
      send_sealed(frame);
      next_action();
    });
  };
  if (options_.geometry)
    command(display_geometry_frame({}));
  if (options_.away_watch)
    command(away_watch_frame());
  if (options_.draw) {
    actions_.push_back([this] {
      std::uint32_t number = 1;
      for (std::uint32_t i = 0; i < options_.strokes; ++i) {
        auto stroke = make_stroke({*options_.draw, options_.samples, i, number});
        number += static_cast<std::uint32_t>(stroke.size());
        samples_.insert(samples_.end(), stroke.begin(), stroke.end());
      }
      pen_start_ = std::chrono::steady_clock::now();
      draw_sample(0);
    });
  }
  for (const std::string& text : options_.texts)
    command(text_frame(text, next_chunk_++, options_.enter));
  for (const auto& [key_code, modifiers] : options_.keys)
    command(key_press_frame(key_code, modifiers));
  if (options_.undo)
    command(key_press_frame(kUndoKeyCode, kUndoModifiers));
  if (options_.hold_seconds > 0)
    actions_.push_back([this] {
      after(std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(options_.hold_seconds)),
            [this] { next_action(); });
    });
  actions_.push_back([this] {
    after(std::chrono::milliseconds(options_.linger_ms), [this] {
      lines_("closed by=padsim");
      end(ExitStatus::Success);
    });
  });
  next_action();
}

void UsbPadLink::next_action() {
  if (finished_ || actions_.empty())
    return;
  auto action = std::move(actions_.front());
  actions_.pop_front();
  asio::post(io_, [this, action = std::move(action)] {
    if (!finished_)
      action();
  });
}

void UsbPadLink::draw_sample(std::size_t index) {
  if (index == samples_.size()) {
    lines_(fmt::format("sent samples={}", samples_.size()));
    next_action();
    return;
  }
  const PenSampleBytes bytes = encode_pen_sample(samples_[index]);
  send_sealed(bytes);
  const auto period = std::chrono::duration<double>(1.0 / options_.rate);
  const auto due = pen_start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    period * static_cast<double>(index + 1));
  timer_.expires_at(due);
  timer_.async_wait([this, index](const asio::error_code& error) {
    if (!error && !finished_)
      draw_sample(index + 1);
  });
}

void UsbPadLink::end(ExitStatus status) {
  if (finished_)
    return;
  finished_ = true;
  timer_.cancel();
  if (writer_)
    writer_->stop();
  if (socket_) {
    asio::error_code ignored;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
  }
  done_(status);
}

}  // namespace tamrin::padsim

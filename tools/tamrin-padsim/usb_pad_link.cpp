/*
 * Runs the iPad's side of a cable stream: start sends the iPad hello and reads, on_bytes splits
 * bytes into frames, and the first frame must be the connector's hello, which creates the
 * UsbAuthSession. Later frames go to the session, whose outputs are written, logged or end the
 * link. Once verdict 0 arrives the PadPlan runs, and its frames and pen samples leave through
 * send_sealed. end is the single exit: it sets finished_, stops plan and writer, closes the socket
 * and reports done_ once, and every handler checks finished_ first.
 */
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
#include "tools/tamrin-padsim/pen_encoding.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"

namespace tamrin::padsim {
namespace {

// The iPad's hello: "LNTH", version 2, role 1, reserved 0.
Bytes ipad_hello() {
  // The version goes low byte first, then the role and a reserved zero byte.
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
  // Compares with the connector's own framed hello past its first two bytes; the four-iterator
  // std::equal fails on any difference in length.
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
      plan_(io, options, *this) {
  // The dump exists only with a secrets path; its presence later picks the agreement key and
  // records hellos, frames and signatures.
  if (options_.usb_secrets_path)
    dump_.emplace(*options_.usb_secrets_path);
}

void UsbPadLink::give_up(const std::string& reason) {
  // give_up acts only while no stream has come, cut only once one has.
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
  // Disables Nagle's algorithm so small frames leave at once; a failure here is ignored.
  socket_->set_option(asio::ip::tcp::no_delay(true), ignored);
  writer_.emplace(*socket_, [this](const asio::error_code& error) {
    lines_("closed by=connector reason=" + error.message());
    end(ExitStatus::ClosedByConnector);
  });
  lines_("usb-connected");
  write_frame(ipad_hello());
  // The iPad hello is queued before the leftover bytes are handled, since they may already hold
  // the connector's hello and a reply must not go out ahead of it.
  on_bytes(leftover);
  read();
}

void UsbPadLink::read() {
  if (finished_)
    return;
  // One buffer_ serves every read; only one read is outstanding, as the next starts from this
  // handler.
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
    // A frame can end the link; the remaining payloads from the same read are then dropped.
    if (finished_)
      return;
    on_frame(payload);
  }
  // Payloads split before the error are handled first; the framing error then ends the run.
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
    write_frame(session_->hello());
    return;
  }
  // Keep-alives reach neither the dump nor the session.
  if (classify_usb_frame(payload) == UsbFrameKind::KeepAlive)
    return;
  if (dump_)
    dump_->connector_frame(payload);
  std::optional<SigningKey> key = SigningKey::from_pkcs8(identity_.pkcs8.view());
  // The signer captures key by reference, so it is usable only during the receive call below.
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
            [&](UsbAuthOutput::Send& send) { write_frame(send.bytes); },
            [&](UsbAuthOutput::Authenticated& peer) {
              lines_(fmt::format("authenticated connector={} name={}", full_text(peer.fingerprint),
                                 peer.name));
              // Checked after the line is logged, so a mismatch still shows which connector
              // answered.
              if (options_.fingerprint && *options_.fingerprint != peer.fingerprint) {
                lines_("fault the connector is not the pinned one");
                end(ExitStatus::ConnectFailed);
                return;
              }
              if (options_.cable_pair) {
                // Not paired yet: the user compares this code with the computer's and agrees.
                write_frame(session_->send_verdict(1).value_or(Bytes{}));
                lines_(
                    "cable-code " +
                    cable_code(peer.fingerprint.bytes, identity_.fingerprint.bytes).value_or(""));
              }
              write_frame(session_->send_verdict(0).value_or(Bytes{}));
            },
            [&](UsbAuthOutput::VerdictReceived& verdict) {
              lines_(fmt::format("verdict connector={}", verdict.value));
              // A verdict is a sealed record: by now the dump could check its keys.
              if (dump_) {
                if (std::optional<std::string> error = dump_->write())
                  lines_("fault " + *error);
              }
              // established_ keeps a repeated verdict 0 from starting the plan or handler twice.
              if (verdict.value == 0 && !established_) {
                established_ = true;
                lines_("usb-established");
                if (on_established_)
                  on_established_();
                plan_.start({});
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

void UsbPadLink::write_frame(ByteView payload) {
  if (finished_ || !writer_)
    return;
  writer_->send(payload);
}

void UsbPadLink::send_sealed(ByteView payload) {
  // Nothing goes out before the session exists; a payload the session cannot seal is dropped.
  if (payload.empty() || !session_)
    return;
  if (std::optional<Bytes> record = session_->seal(payload))
    write_frame(*record);
}

void UsbPadLink::send_frame(const Bytes& frame) {
  send_sealed(frame);
}

// The sample's index in the plan is not used; each sample gets its own sealed record.
void UsbPadLink::send_pen_sample(std::size_t, const PenSample& sample) {
  send_sealed(encode_pen_sample(sample));
}

void UsbPadLink::end_drawing(std::size_t samples) {
  lines_(fmt::format("sent samples={}", samples));
}

void UsbPadLink::finish() {
  lines_("closed by=padsim");
  end(ExitStatus::Success);
}

void UsbPadLink::end(ExitStatus status) {
  if (finished_)
    return;
  // Set before closing, so read and write handlers aborted by the close return without reporting
  // again.
  finished_ = true;
  plan_.stop();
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

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "connector/host/host.hpp"
#include "connector/log.hpp"
#include "core/trust/memory_trust_store.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "tests/connector/host/host_fixture.hpp"
#include "tests/support/usb_auth_peers.hpp"
#include "usb/usb_sessions.hpp"

namespace tamrin::test {

// The iPad's end of one cable link, scripted by the test: it answers the connector's
// authentication with its own session, sends `verdict` once it has proven the connector, and
// keeps what the connector sealed for it.
struct CableIpad {
  CableIpad(UsbLinkId link, std::string name, std::uint8_t nonce_fill)
      : CableIpad(link, std::make_shared<AuthPeer>(AuthPeer::make(std::move(name))), nonce_fill) {}
  // The same iPad on another link, with a fresh session.
  CableIpad(UsbLinkId link, const CableIpad& same, std::uint8_t nonce_fill)
      : CableIpad(link, same.owner, nonce_fill) {}

  UsbLinkId link;
  std::shared_ptr<AuthPeer> owner;
  AuthPeer& peer;
  UsbAuthSession session;
  std::uint8_t verdict = 0;
  // Set by the iPad's session, in order.
  std::vector<std::uint8_t> verdicts_received;
  std::vector<Bytes> data_received;
  std::optional<AuthFailure> failure;

 private:
  CableIpad(UsbLinkId link, std::shared_ptr<AuthPeer> peer, std::uint8_t nonce_fill)
      : link(link),
        owner(std::move(peer)),
        peer(*owner),
        session(owner->start(UsbAuthRole::IPad, nonce_fill)) {}
};

// What the host asks of cable links waits, as it would for the manager's worker, until the
// test delivers it.
class DeferredCableLinks final : public LinkSender {
 public:
  void send_command(const LinkKey& link, Bytes payload) override {
    if (std::optional<UsbLinkId> usb = link.usb_link())
      calls.push_back(
          [usb = *usb, payload](UsbSessions& sessions) { sessions.send(usb, payload); });
  }
  void close(const LinkKey& link, GoodbyeReason reason) override {
    if (std::optional<UsbLinkId> usb = link.usb_link())
      calls.push_back([usb = *usb, reason](UsbSessions& sessions) { sessions.close(usb, reason); });
  }
  void try_again() override {
    calls.push_back([](UsbSessions& sessions) { sessions.listen_again(); });
  }

  std::vector<std::function<void(UsbSessions&)>> calls;
};

// A host with an identity and an in-memory trust book for cable links, whose sessions run on the
// test's thread; the USB link manager is replaced by a list of the commands the sessions sent,
// which the scripted iPads read.
class UsbHostTest : public HostTest {
 public:
  UsbHostTest() { attach_usb(); }

  // A fresh host with `config`, for the cases that need other settings.
  void rebuild_with(HostConfig config) {
    auto sink = std::make_unique<RecordingSink>();
    sink_ = sink.get();
    host_ = std::make_unique<Host>(config, std::move(sink), [this] { return now_; });
    links_ = std::make_shared<FakeLinks>();
    host_->attach_links(links_);
    attach_usb();
  }

  void attach_usb() {
    identity_ = std::make_shared<const LinkIdentity>(fresh_identity("Desk PC").value());
    trust_ = std::make_shared<SharedTrustState>(
        TrustState::open(std::make_shared<MemoryTrustStore>()).value());
    host_->attach_trust(trust_);
    host_->attach_identity(identity_);
    start_sessions(identity_);
  }

  // The cable links' sessions for the host as it stands, proving the connector with `identity`,
  // and with a key agreement that works unless the test says otherwise.
  void start_sessions(std::shared_ptr<const LinkIdentity> identity, bool agreement_works = true) {
    commands_.clear();
    send_room = SIZE_MAX;
    next_command_ = 0;
    cable_ = std::make_shared<DeferredCableLinks>();
    host_->attach_cable_links(cable_);
    UsbSessionsSetup setup;
    setup.identity = std::move(identity);
    setup.trust = trust_;
    // The fixture owns the host and outlives the sessions.
    setup.port = std::shared_ptr<LinkPort>(std::shared_ptr<void>(), host_.get());
    setup.clock = [this] { return now_; };
    setup.log = log_write;
    if (!agreement_works)
      setup.agreement = [] { return std::optional<AgreementKeyPair>(); };
    setup.commands = [this](UsbCommand command) {
      if (std::holds_alternative<UsbCommand::Send>(command.value)) {
        if (send_room == 0)
          return false;
        --send_room;
      }
      commands_.push_back(command);
      return true;
    };
    usb_ = std::make_unique<UsbSessions>(std::move(setup));
  }

  // One event of the manager, and whatever it leads to.
  void usb_event(const UsbEvent& event) {
    usb_->on_event(event);
    deliver();
  }
  // The host's tick and the sessions' timers, as the two workers run them. What they send waits
  // for the next delivery.
  void tick() {
    host_->tick();
    usb_->advance();
    while (!cable_->calls.empty())
      run_host_call();
  }

  void pair(const CableIpad& ipad) {
    const CablePairOutcome outcome = trust_->with([&](TrustState& state) {
      return state.commit_cable_pairing(ipad.peer.name, ipad.peer.fingerprint, false);
    });
    ASSERT_EQ(outcome.kind, CablePairOutcome::Kind::Paired);
  }

  // The manager reports the link open; the iPad and the host then talk until neither has
  // anything more to say.
  void open(CableIpad& ipad) {
    opened(ipad);
    payload_from(ipad, ipad.session.hello());
  }
  // Only the manager's Opened: the iPad has not introduced itself yet.
  void opened(CableIpad& ipad) {
    ipads_[ipad.link] = &ipad;
    // The connector's hello waits for the iPad's own, as it would on the cable.
    usb_->on_event({UsbEvent::Opened{ipad.link}});
  }

  // Carries out what the host asked of the cable links, hands every new Send to its iPad and
  // every answer of the iPad back, until nothing is left.
  void deliver() {
    while (!cable_->calls.empty() || next_command_ < commands_.size()) {
      if (!cable_->calls.empty()) {
        run_host_call();
        continue;
      }
      const UsbCommand command = commands_[next_command_++];
      const auto* send = std::get_if<UsbCommand::Send>(&command.value);
      if (send == nullptr || !ipads_.contains(send->link))
        continue;
      CableIpad& ipad = *ipads_[send->link];
      for (const Bytes& payload : send->payloads)
        from_connector(ipad, payload);
    }
  }

  // One record from the iPad, sealed in its sequence.
  void ipad_sends(CableIpad& ipad, const Bytes& payload) {
    const std::optional<Bytes> sealed = ipad.session.seal(payload);
    ASSERT_TRUE(sealed.has_value());
    payload_from(ipad, *sealed);
  }

  // Bytes as they arrive from the iPad, whatever they are.
  void payload_from(CableIpad& ipad, const Bytes& bytes) {
    usb_event({UsbEvent::Payload{bytes, ipad.link}});
  }

  // The Close and Refuse commands sent so far, as "close TEXT" or "refuse TEXT".
  std::vector<std::string> endings(const UsbLinkId& link) const {
    std::vector<std::string> out;
    for (const UsbCommand& command : commands_) {
      if (const auto* close = std::get_if<UsbCommand::Close>(&command.value);
          close && close->link == link)
        out.push_back("close " + close->text);
      if (const auto* refuse = std::get_if<UsbCommand::Refuse>(&command.value);
          refuse && refuse->link == link)
        out.push_back("refuse " + refuse->text);
    }
    return out;
  }

  std::shared_ptr<const LinkIdentity> identity_;
  std::shared_ptr<SharedTrustState> trust_;
  std::vector<UsbCommand> commands_;
  // Sends the manager's queue still takes; the Closes and Refuses always find room.
  std::size_t send_room = SIZE_MAX;
  std::shared_ptr<DeferredCableLinks> cable_;
  std::unique_ptr<UsbSessions> usb_;

 private:
  // The oldest thing the host asked of the cable links.
  void run_host_call() {
    const std::function<void(UsbSessions&)> call = cable_->calls.front();
    cable_->calls.erase(cable_->calls.begin());
    call(*usb_);
  }

  void from_connector(CableIpad& ipad, const Bytes& payload) {
    for (UsbAuthOutput& output : ipad.session.receive(payload, ipad.peer.signer())) {
      if (const auto* send = std::get_if<UsbAuthOutput::Send>(&output.value)) {
        payload_from(ipad, send->bytes);
      } else if (std::holds_alternative<UsbAuthOutput::Authenticated>(output.value)) {
        if (std::optional<Bytes> verdict = ipad.session.send_verdict(ipad.verdict))
          payload_from(ipad, *verdict);
      } else if (const auto* verdict = std::get_if<UsbAuthOutput::VerdictReceived>(&output.value)) {
        ipad.verdicts_received.push_back(verdict->value);
      } else if (const auto* data = std::get_if<UsbAuthOutput::Data>(&output.value)) {
        ipad.data_received.push_back(data->payload);
      } else if (const auto* failed = std::get_if<UsbAuthOutput::AuthFailed>(&output.value)) {
        ipad.failure = failed->failure;
      }
    }
  }

  std::size_t next_command_ = 0;
  std::unordered_map<UsbLinkId, CableIpad*> ipads_;
};

}  // namespace tamrin::test

/*
 * Passes each link and task event to the host machine under one mutex, then performs what the step
 * produced after the mutex is released. run() lets a body drive the machine, collects woken tasks,
 * and copies into a Carry only the senders and callbacks the effects need; carry_out() then writes
 * logs, sends answers before closes, asks the cable links to try again, and calls the wakes. Reads
 * and attachments take the lock briefly; TLS refusals and pairing results are only logged, with
 * the trust state read outside the host's lock.
 */
#include "connector/host/host.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>
#include <vector>

#include "connector/host_clock.hpp"
#include "connector/log.hpp"
#include "core/pairing/cable_code.hpp"

namespace tamrin {
namespace {

// Writes the log lines and release results through the process logger; the answers are sent
// apart.
void write_logs(const HostNotes& notes) {
  for (const auto& entry : notes.logs) {
    if (const auto* line = std::get_if<LogNote>(&entry))
      log_write(line->level, line->text);
    else if (const auto* release = std::get_if<ReleaseNote>(&entry))
      log_release_result(release->reason, release->result.failures());
  }
}

}  // namespace

// What a step's effects need from the host once the lock is let go, taken under it.
struct Host::Carry {
  // Null when no sender is attached or the step had nothing to send or close; carry_out then skips
  // those links.
  std::shared_ptr<LinkSender> links;
  std::shared_ptr<LinkSender> cable_links;
  // Empty unless the step asked for the tray to be woken.
  std::function<void()> wake;
  // One callback per woken task, copied from task_wakes_ in the order the machine lists the tasks.
  std::vector<std::function<void()>> task_wakes;
};

template <typename Body>
void Host::run(Body&& body) {
  HostEffects effects;
  Carry carry;
  {
    std::lock_guard lock(mutex_);
    body(effects);
    // After the body, so tasks woken by this very step are included.
    machine_.collect_woken(effects);
    // Taken only when there is something to hand them.
    if (!effects.notes.answers.empty() || !effects.closes.empty() || effects.try_again) {
      carry.links = links_;
      carry.cable_links = cable_links_;
    }
    if (effects.wake)
      carry.wake = wake_;
    for (HostTask task : effects.woken)
      carry.task_wakes.push_back(task_wakes_[static_cast<std::size_t>(task)]);
  }
  // Outside the lock, so no send, close, log write or wake runs while mutex_ is held.
  carry_out(effects, carry);
}

Host::Host(HostConfig config, std::unique_ptr<InputSink> sink, Clock clock)
    : clock_(std::move(clock)), machine_(std::move(config), std::move(sink)) {}

// Defaults to host_clock_now, the clock the headless record also stamps its lines with.
Host::Host(HostConfig config, std::unique_ptr<InputSink> sink)
    : Host(std::move(config), std::move(sink), host_clock_now) {}

void Host::carry_out(HostEffects& effects, Carry& carry) {
  write_logs(effects.notes);
  // Each link's sender, when the host has one for links of its kind.
  const auto sender = [&carry](const LinkKey& link) {
    // Cable links go to the cable sender, every other link to the Wi-Fi one; either may be null.
    return link.is_usb() ? carry.cable_links.get() : carry.links.get();
  };
  // Answers first: a notice sent just before a close still reaches the iPad.
  for (LinkAnswer& answer : effects.notes.answers) {
    // The payload is moved out, so each answer is spent once sent.
    if (LinkSender* links = sender(answer.link))
      links->send_command(answer.link, std::move(answer.payload));
  }
  for (const LinkClose& close : effects.closes) {
    if (LinkSender* links = sender(close.link))
      links->close(close.link, close.reason);
  }
  // Only the cable sender retries; with none attached the request is dropped.
  if (effects.try_again && carry.cable_links)
    carry.cable_links->try_again();
  if (carry.wake)
    carry.wake();
  // Task wakes run last, after the tray's wake.
  for (const std::function<void()>& wake : carry.task_wakes)
    wake();
}

void Host::attach_links(std::shared_ptr<LinkSender> links) {
  std::lock_guard lock(mutex_);
  links_ = std::move(links);
}

void Host::attach_cable_links(std::shared_ptr<LinkSender> links) {
  std::lock_guard lock(mutex_);
  cable_links_ = std::move(links);
}

void Host::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void Host::set_task_wake(HostTask task, std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  task_wakes_[static_cast<std::size_t>(task)] = std::move(wake);
}

bool Host::rest_if_idle(HostTask task) {
  std::lock_guard lock(mutex_);
  // Passes whether a wake is set for `task`; deciding and marking under the same lock as the steps
  // that wake it means no work slips in between.
  return machine_.rest_if_idle(task,
                               static_cast<bool>(task_wakes_[static_cast<std::size_t>(task)]));
}

void Host::attach_trust(std::shared_ptr<SharedTrustState> trust) {
  std::lock_guard lock(mutex_);
  trust_ = std::move(trust);
}

void Host::attach_identity(std::shared_ptr<const LinkIdentity> identity) {
  std::lock_guard lock(mutex_);
  identity_ = std::move(identity);
}

bool Host::on_connected(const LinkKey& link, const PeerCertificate& peer) {
  bool admitted = false;
  // admitted is set inside the locked body and returned only after the effects are carried out.
  run([&](HostEffects& effects) { admitted = machine_.connected(link, peer, clock_(), effects); });
  return admitted;
}

void Host::on_opened(const LinkKey& link) {
  run([&](HostEffects&) { machine_.opened(link); });
}

void Host::on_identified(const LinkKey& link, const PeerFingerprint& fingerprint) {
  run([&](HostEffects&) { machine_.identified(link, fingerprint); });
}

void Host::on_cable_request(const LinkKey& link, const PeerCertificate& peer, bool trusted,
                            std::uint64_t now) {
  run([&](HostEffects&) { machine_.cable_request(link, peer, trusted, now); });
}

void Host::on_datagram(const LinkKey& link, ByteView sample, std::uint64_t now) {
  // Told apart by its magic like any frame: the datagram's header is checked on the link, but
  // not the sample's own, so a released sample is not known to be a pen sample until here.
  run([&](HostEffects& effects) { machine_.frame(link, sample, now, effects); });
}

void Host::on_control_frame(const LinkKey& link, ByteView frame, std::uint64_t now) {
  // Control frames take the same machine path as datagram samples.
  run([&](HostEffects& effects) { machine_.frame(link, frame, now, effects); });
}

void Host::on_closed(const LinkKey& link, const LinkEnd& end) {
  run([&](HostEffects& effects) { machine_.closed(link, end, effects); });
}

void Host::on_tls_refused(const std::optional<PeerCertificate>& peer,
                          std::optional<PairRefusal> refusal) {
  // Refusals lacking either the certificate or the reason are not logged.
  if (!peer || !refusal)
    return;
  std::string line =
      fmt::format("refused {} in TLS: {}", short_text(peer->fingerprint), debug_text(*refusal));
  // An unknown iPad was refused for want of a pairing offer; the user wants to know what became
  // of the one shown. The listener's check has let go of the trust state by now.
  std::shared_ptr<SharedTrustState> trust;
  {
    std::lock_guard lock(mutex_);
    // Copied under the host's lock so the trust state's own lock is taken without mutex_ held.
    trust = trust_;
  }
  // Only an unknown-peer refusal gets the offer's end appended, and only when the trust state
  // reports one.
  if (trust && *refusal == PairRefusal::UnknownPeer) {
    const std::uint64_t now = clock_();
    if (const std::optional<OfferEnd> end =
            trust->with([now](const TrustState& state) { return state.offer_ended(now); }))
      line += fmt::format(" ({})", display_text(*end));
  }
  log_write(LogLevel::Info, line);
}

void Host::on_pairing_result(const LinkKey& /*link*/, const PairOutcome& outcome,
                             const PeerCertificate& peer) {
  log_write(LogLevel::Info, fmt::format("pairing with {}: {}", short_text(peer.fingerprint),
                                        outcome.is_accepted() ? "paired" : "refused"));
}

void Host::on_allow_request(const LinkKey& link, std::string_view name, std::uint32_t code,
                            const PeerCertificate& peer) {
  run([&](HostEffects& effects) {
    machine_.allow_request(link, name, code, peer, clock_(), effects);
  });
}

std::optional<AllowPrompt> Host::take_allow_request() {
  std::lock_guard lock(mutex_);
  // The clock is read under the lock, so expiry is judged at the moment of taking.
  return machine_.take_allow_request(clock_());
}

void Host::tick() {
  run([&](HostEffects& effects) { machine_.tick(clock_(), effects); });
}

// The machine's wait, a nanosecond count, is handed back as a duration.
std::chrono::nanoseconds Host::momentum_tick() {
  std::uint64_t wait = 0;
  run([&](HostEffects& effects) { wait = machine_.momentum_tick(clock_(), effects); });
  return std::chrono::nanoseconds(wait);
}

void Host::suspend(AwayState state) {
  run([&](HostEffects& effects) { machine_.suspend(state, effects); });
}

void Host::resume() {
  run([&](HostEffects& effects) { machine_.resume(clock_(), effects); });
}

void Host::release_all(std::string_view reason) {
  run([&](HostEffects& effects) { machine_.release_all(reason, effects); });
}

std::chrono::nanoseconds Host::typing_step(bool desktop_allows_typing) {
  std::uint64_t wait = 0;
  run([&](HostEffects& effects) {
    wait = machine_.typing_step(desktop_allows_typing, clock_(), effects);
  });
  return std::chrono::nanoseconds(wait);
}

void Host::display_changed(ScreenSize screen) {
  run([&](HostEffects& effects) { machine_.display_changed(screen, effects); });
}

bool Host::suspended() const {
  std::lock_guard lock(mutex_);
  return machine_.suspended();
}

FrameCounters Host::frame_counters() const {
  std::lock_guard lock(mutex_);
  return machine_.frame_counters();
}

std::optional<CablePrompt> Host::cable_prompt() const {
  std::lock_guard lock(mutex_);
  // Peeks without taking: the request stays pending for commit_cable_request.
  std::optional<CableRequest> request = machine_.pending_cable_request(clock_());
  if (!request || !identity_)
    return std::nullopt;
  // Made from both fingerprints, the connector's first; no code means no prompt.
  std::optional<std::string> code =
      cable_code(identity_->fingerprint.bytes, request->fingerprint.bytes);
  if (!code)
    return std::nullopt;
  return CablePrompt{std::move(*request), std::move(*code)};
}

std::optional<CablePairOutcome> Host::commit_cable_request(const CablePrompt& shown) {
  std::optional<CableRequest> request;
  std::shared_ptr<SharedTrustState> trust;
  {
    std::lock_guard lock(mutex_);
    // Taken under the host's lock, but the trust book is written only after it is released, under
    // the trust state's own lock.
    request = machine_.take_cable_request(shown.request, clock_());
    trust = trust_;
  }
  if (!request || !trust)
    return std::nullopt;
  return trust->with([&](TrustState& state) {
    return state.commit_cable_pairing(request->name, request->fingerprint, false);
  });
}

}  // namespace tamrin

#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/crypto/link_identity.hpp"
#include "core/host/away_state.hpp"
#include "core/host/cable_request.hpp"
#include "core/host/frame_handling.hpp"
#include "core/host/host_config.hpp"
#include "core/host/host_machine.hpp"
#include "core/input/input_sink.hpp"
#include "core/link/link_port.hpp"
#include "core/pairing/cable_pair_outcome.hpp"
#include "core/trust/shared_trust_state.hpp"

namespace tamrin {

// The connector's centre as the links and tasks meet it: the host's decisions (HostMachine)
// behind one lock, with the clock, the links' senders, the trust state and the wakes. Each call
// takes the lock for one short step of the machine that never waits; the step's answers,
// closes, log lines and wakes are carried out after the lock is let go, so no other owner's lock
// is ever taken inside it except the input sink's, which the machine calls in place.
class Host final : public LinkPort {
 public:
  using Clock = std::function<std::uint64_t()>;

  // clock: the host clock, replaceable so that tests control time.
  Host(HostConfig config, std::unique_ptr<InputSink> sink, Clock clock);
  Host(HostConfig config, std::unique_ptr<InputSink> sink);

  // The Wi-Fi listener, once it runs. Until then answers and closes go nowhere.
  void attach_links(std::shared_ptr<LinkSender> links);
  // The cable links' sessions, once they run. Until then answers and closes for cable links go
  // nowhere.
  void attach_cable_links(std::shared_ptr<LinkSender> links);
  // Called, outside the lock, whenever an allow request is queued.
  void set_wake(std::function<void()> wake);
  // Called, outside the lock, when `task` rests and work for it arrives. Must not call back into
  // the host: it only schedules the task's next step.
  void set_task_wake(HostTask task, std::function<void()> wake);
  // Whether `task` has nothing to do now: it is then marked resting, and its wake is called once
  // work for it arrives. Never true for a task without a wake, which nothing could restart.
  // The tick has work while a link is admitted, input is held or dropped texts await their
  // answers; the momentum ticker while momentum runs; the typing task while texts are queued.
  bool rest_if_idle(HostTask task);
  // The trust state: the book the cable pairing writes to, and the code offer a refusal in TLS
  // is explained by. Before the links start.
  void attach_trust(std::shared_ptr<SharedTrustState> trust);
  // The connector's identity: the cable pairing's code is made from it. Before the first cable
  // link.
  void attach_identity(std::shared_ptr<const LinkIdentity> identity);

  // The tray's "Pair the iPad on the USB cable...": the pending cable pairing request with the
  // code both screens show, read without taking it; nothing when no iPad is waiting.
  std::optional<CablePrompt> cable_prompt() const;
  // The user agreed to `shown`: the request is taken out of the host and its iPad enters the
  // trust book; the link's session raises its verdict to 0 at its next step. Nothing when the
  // request has gone, its deadline has passed, or it is not the iPad the user was shown any more.
  std::optional<CablePairOutcome> commit_cable_request(const CablePrompt& shown);

  bool on_connected(const LinkKey& link, const PeerCertificate& peer) override;
  void on_opened(const LinkKey& link) override;
  void on_identified(const LinkKey& link, const PeerFingerprint& fingerprint) override;
  void on_cable_request(const LinkKey& link, const PeerCertificate& peer, bool trusted,
                        std::uint64_t now) override;
  void on_datagram(const LinkKey& link, ByteView sample, std::uint64_t now) override;
  void on_control_frame(const LinkKey& link, ByteView frame, std::uint64_t now) override;
  void on_closed(const LinkKey& link, const LinkEnd& end) override;
  void on_tls_refused(const std::optional<PeerCertificate>& peer,
                      std::optional<PairRefusal> refusal) override;
  void on_pairing_result(const LinkKey& link, const PairOutcome& outcome,
                         const PeerCertificate& peer) override;
  void on_allow_request(const LinkKey& link, std::string_view name, std::uint32_t code,
                        const PeerCertificate& peer) override;

  // The periodic step: idle sweep, release of input gone quiet, closing of idle links, answers
  // for dropped texts.
  void tick();
  // One pass of the momentum-scroll ticker; returns how long to wait before the next.
  std::chrono::nanoseconds momentum_tick();
  // The desktop went away: input off, held input released, the iPads told why, every link
  // closed. Nothing happens when already suspended.
  void suspend(AwayState state);
  // The desktop is back; the iPads reconnect by themselves, and cable links that proved
  // themselves meanwhile are admitted.
  void resume();
  // Releases all held input, logging failures under `reason` ("connector stopping").
  void release_all(std::string_view reason);
  // One step of the tray's text typing task. `desktop_allows_typing`: the probe found the
  // default input desktop in this console session. Returns how long to wait before the next step.
  std::chrono::nanoseconds typing_step(bool desktop_allows_typing);
  // The primary screen changed size: held input is released and the pen mapping starts afresh on
  // the new screen. The same size changes nothing.
  void display_changed(ScreenSize screen);

  // The oldest allow request waiting for the user, taken out of the queue. Requests whose
  // connection closed or whose answer time ran out have left it.
  std::optional<AllowPrompt> take_allow_request();

  bool suspended() const;
  FrameCounters frame_counters() const;
  const HostConfig& config() const { return machine_.config(); }
  // The clock every link's readings must come from.
  const Clock& clock() const { return clock_; }

 private:
  struct Carry;
  // One step of the machine under the lock; its effects carried out after.
  template <typename Body>
  void run(Body&& body);
  void carry_out(HostEffects& effects, Carry& carry);

  const Clock clock_;

  mutable std::mutex mutex_;
  // Everything below is guarded by mutex_.
  HostMachine machine_;
  std::shared_ptr<LinkSender> links_;
  std::shared_ptr<LinkSender> cable_links_;
  std::function<void()> wake_;
  std::array<std::function<void()>, kHostTasks> task_wakes_;
  std::shared_ptr<const LinkIdentity> identity_;
  std::shared_ptr<SharedTrustState> trust_;
};

}  // namespace tamrin

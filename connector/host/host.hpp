#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/crypto/link_identity.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/host/away_state.hpp"
#include "core/host/cable_request.hpp"
#include "core/host/frame_handling.hpp"
#include "core/host/host_config.hpp"
#include "core/input/input_sink.hpp"
#include "core/link/link_port.hpp"
#include "core/mapping/pen_mapping.hpp"
#include "core/pairing/cable_pair_outcome.hpp"
#include "core/receiver/arbiter.hpp"
#include "core/receiver/link_key.hpp"
#include "core/receiver/usb_link_id.hpp"
#include "core/trust/shared_trust_state.hpp"

namespace tamrin {

// An iPad's request to be allowed, waiting for the user's answer on this computer. The answer is
// applied to the trust state's pending request only when connection, fingerprint and code all
// match it (ShownAllowRequest).
struct AllowPrompt {
  std::uint64_t connection = 0;
  std::string name;
  PeerFingerprint fingerprint;
  std::uint32_t code = 0;

  friend bool operator==(const AllowPrompt&, const AllowPrompt&) = default;
};

// The host's periodic tasks. Each rests while the host has nothing for it to do and is woken
// when work arrives, so that an idle connector does not wake the processor.
enum class HostTask : std::uint8_t { Tick, Momentum, Typing };

// The connector's centre: it admits links, keeps what they share (the arbiter, the per-link
// records, the frame handling with the input it holds, the sink, the suspended flag) and turns
// accepted input into sink calls. One lock guards all of it and is held only for short steps
// that never wait; answers, closes, log lines and the tray's wake-up are carried out after the
// lock is let go, so no other owner's lock is ever taken inside it except the sink's.
class Host final : public LinkPort {
 public:
  using Clock = std::function<std::uint64_t()>;

  // clock: the host clock, replaceable so that tests control time.
  Host(HostConfig config, std::unique_ptr<InputSink> sink, Clock clock);
  Host(HostConfig config, std::unique_ptr<InputSink> sink);

  // The Wi-Fi listener, once it runs. Until then answers and closes go nowhere.
  void attach_links(std::shared_ptr<LinkSender> links);
  // Called, outside the lock, whenever an allow request is queued.
  void set_wake(std::function<void()> wake);
  // Called, outside the lock, when `task` rests and work for it arrives. Must not call back into
  // the host: it only schedules the task's next step.
  void set_task_wake(HostTask task, std::function<void()> wake);
  // Whether `task` has nothing to do now: it is then marked resting, and its wake is called once
  // work for it arrives. Never true for a task without a wake, which nothing could restart.
  // The tick has work while a link is open, input is held or dropped texts await their answers;
  // the momentum ticker while momentum runs; the typing task while texts are queued.
  bool rest_if_idle(HostTask task);
  // The trust state: the book behind the cable links' verdicts and the cable pairing, and the
  // code offer a refusal in TLS is explained by. Before the links start.
  void attach_trust(std::shared_ptr<SharedTrustState> trust);

  // The identity the connector proves itself with on the cable: the cable pairing's code is
  // made from it. Before the first cable link.
  void attach_usb(std::shared_ptr<const LinkIdentity> identity);
  // The cable links' sessions, once they run. Until then answers and closes for cable links go
  // nowhere.
  void attach_cable_links(std::shared_ptr<LinkSender> links);

  // The tray's "Pair the iPad on the USB cable...": the pending cable pairing request with the
  // code both screens show, read without taking it; nothing when no iPad is waiting.
  std::optional<CablePrompt> cable_prompt() const;
  // The user agreed to `shown`: the request is taken out of the host and its iPad enters the
  // trust book; the next tick raises the link's verdict to 0. Nothing when the request has gone,
  // its deadline has passed, or it is not the iPad the user was shown any more.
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
  const HostConfig& config() const { return config_; }
  // The clock every link's readings must come from.
  const Clock& clock() const { return clock_; }

 private:
  struct Step;
  template <typename Body>
  void run(Body&& body);
  void finish(Step& step);

  InputTargets targets() { return {arbiter_, *sink_, mapping_}; }
  // Drops everything the host keeps for the link; releases held input when the link controlled
  // it or held some of it.
  void forget_link(const LinkKey& link, std::string_view reason, Step& step);
  // The link's session, fingerprint and frame records; the arbiter entry is the caller's.
  void drop_records(const LinkKey& link);
  // Drops queued allow requests whose answer time has run out.
  void prune_allow_requests(std::uint64_t now);
  // Quiet release of the tick; returns what failed to let go.
  ReleaseResult release_quiet(const SweepResult& sweep, std::uint64_t now, Step& step);

  // Forgets a link the arbiter evicted and closes it.
  void close_victim(const LinkKey& victim, Step& step);
  // Admits a cable link whose iPad is proven and paired on both sides, taking over another
  // iPad's Wi-Fi sessions; false when the arbiter refused it and it was ended.
  bool admit_usb_link(const UsbLinkId& link, const PeerFingerprint& fingerprint, std::uint64_t now,
                      Step& step);
  // The desktop is back: the cable links proven while it was away are admitted.
  void admit_waiting_usb_links(std::uint64_t now, Step& step);
  // Forgets a cable link and has its session end it.
  void end_usb_link(const UsbLinkId& link, GoodbyeReason reason, Step& step);
  bool has_work(HostTask task) const;
  // An admitted Wi-Fi session or an open cable link; under the lock.
  bool is_open_link(const LinkKey& link) const;
  // The iPad on the cable link is proven on both sides: admitted, or kept waiting while the
  // desktop is away.
  bool on_usb_proven(const UsbLinkId& link, const PeerFingerprint& fingerprint);
  // Hands the step the wakes of resting tasks that have work now.
  void wake_rested_tasks(Step& step);

  const HostConfig config_;
  const Clock clock_;

  mutable std::mutex mutex_;
  // Everything below is guarded by mutex_.
  std::unique_ptr<InputSink> sink_;
  Arbiter arbiter_;
  PenMapping mapping_;
  FrameHandling frames_;
  // Admitted Wi-Fi sessions by connection number.
  std::unordered_map<std::uint64_t, PeerCertificate> wifi_sessions_;
  // The fingerprint of every admitted link; a cable link has none until the iPad has proven its
  // identity, and has it from then on, admitted or not.
  std::unordered_map<LinkKey, std::optional<PeerFingerprint>> link_fingerprints_;
  struct QueuedAllow {
    AllowPrompt prompt;
    // The trust state drops the request at this time if the user has not answered.
    std::uint64_t deadline = 0;
  };
  std::deque<QueuedAllow> allow_requests_;
  bool suspended_ = false;
  std::shared_ptr<LinkSender> links_;
  std::function<void()> wake_;
  static constexpr std::size_t kHostTasks = 3;
  std::array<std::function<void()>, kHostTasks> task_wakes_;
  std::array<bool, kHostTasks> resting_{};

  // Open cable links, from their opening until they close, and whether the iPad on each has
  // been proven on both sides (admitted, or waiting while the desktop is away).
  std::unordered_map<UsbLinkId, bool> usb_links_;
  std::shared_ptr<LinkSender> cable_links_;
  CableRequests cable_requests_;
  std::shared_ptr<const LinkIdentity> identity_;
  std::shared_ptr<SharedTrustState> trust_;
};

}  // namespace tamrin

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/crypto/certificate_reader.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/host/away_state.hpp"
#include "core/host/cable_request.hpp"
#include "core/host/frame_handling.hpp"
#include "core/host/host_config.hpp"
#include "core/host/host_notes.hpp"
#include "core/input/input_sink.hpp"
#include "core/link/link_end.hpp"
#include "core/mapping/pen_mapping.hpp"
#include "core/receiver/arbiter.hpp"
#include "core/receiver/link_key.hpp"
#include "core/receiver/usb_link_id.hpp"
#include "core/wire/results.hpp"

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
inline constexpr std::size_t kHostTasks = 3;

// Release reasons of closed links.
inline constexpr std::string_view kWifiSessionClosed = "Wi-Fi session closed";
inline constexpr std::string_view kUsbLinkClosed = "USB link closed";

// A link the host ends: a Wi-Fi session with a Goodbye of that reason, a cable link with the
// manager's close.
struct LinkClose {
  LinkKey link;
  GoodbyeReason reason = GoodbyeReason::Replaced;
};

// What one step of the machine leaves to be carried out: answers and log lines (in the notes),
// closes, whether the tray is to be woken for an allow request, whether the cable links should
// try usbmuxd again, and which resting tasks have work now.
struct HostEffects {
  HostNotes notes;
  std::vector<LinkClose> closes;
  bool wake = false;
  bool try_again = false;
  std::vector<HostTask> woken;
};

// The host's decisions: admission of both links' iPads (one iPad at a time, cable priority, the
// take-over of another iPad's Wi-Fi sessions), what the links' frames do to the input, the
// periodic release of input gone quiet, the desktop going away and coming back, the allow and
// cable requests waiting for the user, and which periodic task has work. Every step takes the
// time and returns its effects; no lock, clock, random draw or log call. The input sink is a
// port called in place, during the step, so that a pen sample reaches Windows without waiting
// for anything else.
class HostMachine {
 public:
  HostMachine(HostConfig config, std::unique_ptr<InputSink> sink);

  // Whether the authenticated link may go live; a cable link not admitted is the host's to end,
  // or waits while the desktop is away.
  bool connected(const LinkKey& link, const PeerCertificate& peer, std::uint64_t now,
                 HostEffects& effects);
  // A cable link is up; until its iPad is proven it counts as another iPad.
  void opened(const LinkKey& link);
  // The iPad on a cable link has proven who it is.
  void identified(const LinkKey& link, const PeerFingerprint& fingerprint);
  // An unpaired iPad on the cable asks to be paired.
  void cable_request(const LinkKey& link, const PeerCertificate& peer, bool trusted,
                     std::uint64_t now);
  // A pen sample or a front-app frame from an open link.
  void frame(const LinkKey& link, ByteView bytes, std::uint64_t now, HostEffects& effects);
  void closed(const LinkKey& link, const LinkEnd& end, HostEffects& effects);
  // An iPad asks to be allowed; the tray is woken to ask the user.
  void allow_request(const LinkKey& link, std::string_view name, std::uint32_t code,
                     const PeerCertificate& peer, std::uint64_t now, HostEffects& effects);

  // The periodic step: idle sweep, release of input gone quiet, closing of idle links, answers
  // for dropped texts.
  void tick(std::uint64_t now, HostEffects& effects);
  // One pass of the momentum-scroll ticker; returns how long to wait before the next.
  std::uint64_t momentum_tick(std::uint64_t now, HostEffects& effects);
  // The desktop went away: input off, held input released, the iPads told why, every link
  // closed. Nothing happens when already suspended.
  void suspend(AwayState state, HostEffects& effects);
  // The desktop is back; cable links that proved themselves meanwhile are admitted.
  void resume(std::uint64_t now, HostEffects& effects);
  // Releases all held input, noting failures under `reason`.
  void release_all(std::string_view reason, HostEffects& effects);
  // One step of the text typing task; returns how long to wait before the next.
  std::uint64_t typing_step(bool desktop_allows_typing, std::uint64_t now, HostEffects& effects);
  // The primary screen changed: contacts are cancelled; a new size starts the mapping afresh.
  void display_changed(ScreenSize screen, HostEffects& effects);

  // The oldest allow request waiting for the user, taken out of the queue.
  std::optional<AllowPrompt> take_allow_request(std::uint64_t now);
  // The pending cable pairing request, left in place.
  std::optional<CableRequest> pending_cable_request(std::uint64_t now) const;
  // Takes the pending cable request out when it is the iPad the user was shown and its deadline
  // has not passed; another iPad's request stays pending.
  std::optional<CableRequest> take_cable_request(const CableRequest& shown, std::uint64_t now);

  // Whether `task` has nothing to do now: it is then marked resting and named in `woken` of the
  // first step that gives it work. A task that nothing could wake (`wakeable` false) never rests.
  bool rest_if_idle(HostTask task, bool wakeable);
  // After each step: the resting tasks that have work now.
  void collect_woken(HostEffects& effects);

  bool suspended() const { return suspended_; }
  const FrameCounters& frame_counters() const { return frames_.input.counters; }
  const HostConfig& config() const { return config_; }

 private:
  InputTargets targets() { return {arbiter_, *sink_, mapping_}; }
  // Drops everything kept for the link; releases held input when the link controlled it or
  // held some of it.
  void forget_link(const LinkKey& link, std::string_view reason, HostEffects& effects);
  // The link's session, fingerprint and frame records; the arbiter entry is the caller's.
  void drop_records(const LinkKey& link);
  void prune_allow_requests(std::uint64_t now);
  // Quiet release of the tick; returns what failed to let go.
  ReleaseResult release_quiet(const SweepResult& sweep, std::uint64_t now, HostEffects& effects);
  // Forgets a link the arbiter evicted and closes it.
  void close_victim(const LinkKey& victim, HostEffects& effects);
  // Admits a cable link whose iPad is proven and paired on both sides, taking over another
  // iPad's Wi-Fi sessions; false when the arbiter refused it and it was ended.
  bool admit_usb_link(const UsbLinkId& link, const PeerFingerprint& fingerprint, std::uint64_t now,
                      HostEffects& effects);
  void admit_waiting_usb_links(std::uint64_t now, HostEffects& effects);
  void end_usb_link(const UsbLinkId& link, GoodbyeReason reason, HostEffects& effects);
  bool connected_over_wifi(std::uint64_t connection, const PeerCertificate& peer, std::uint64_t now,
                           HostEffects& effects);
  bool usb_proven(const UsbLinkId& link, const PeerFingerprint& fingerprint, std::uint64_t now,
                  HostEffects& effects);
  bool has_work(HostTask task) const;
  // An admitted Wi-Fi session or an open cable link.
  bool is_open_link(const LinkKey& link) const;

  const HostConfig config_;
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
  std::array<bool, kHostTasks> resting_{};
  // Open cable links, from their opening until they close, and whether the iPad on each has
  // been proven on both sides (admitted, or waiting while the desktop is away).
  std::unordered_map<UsbLinkId, bool> usb_links_;
  CableRequests cable_requests_;
};

}  // namespace tamrin

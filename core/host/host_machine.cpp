#include "core/host/host_machine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/frames/front_app_frame.hpp"
#include "core/host/scroll_routing.hpp"
#include "core/pairing/allow_state.hpp"

namespace tamrin {
namespace {

// Fixed release reasons of the host.
constexpr std::string_view kQuiet = "quiet";
constexpr std::string_view kDesktopSuspended = "desktop suspended";

// Whether `earlier` lies more than `limit` before `later`; a reading before `earlier` never does.
bool older_than(std::uint64_t earlier, std::uint64_t later, std::uint64_t limit) {
  return later > earlier && later - earlier > limit;
}

}  // namespace

HostMachine::HostMachine(HostConfig config, std::unique_ptr<InputSink> sink)
    : config_(std::move(config)),
      sink_(std::move(sink)),
      arbiter_(config_.arbiter),
      mapping_(sink_->screen_size()) {
  frames_.input.scroll.settings = config_.scroll;
}

bool HostMachine::rest_if_idle(HostTask task, bool wakeable) {
  if (!wakeable || has_work(task))
    return false;
  resting_[static_cast<std::size_t>(task)] = true;
  return true;
}

bool HostMachine::has_work(HostTask task) const {
  switch (task) {
    case HostTask::Tick:
      // The tick sweeps admitted links, releases input gone quiet and answers dropped texts;
      // with none of those it has nothing to do. Allow and cable requests and the pairing offer
      // need no tick: each is judged against its deadline when read. The cable links' own
      // timers run beside their sessions.
      return !arbiter_.entries().empty() || frames_.any_input_held() || frames_.text.has_dropped();
    case HostTask::Momentum:
      return frames_.input.scroll.mode == ScrollMode::Momentum;
    case HostTask::Typing:
      return !frames_.text.empty();
  }
  return false;
}

void HostMachine::collect_woken(HostEffects& effects) {
  for (std::size_t index = 0; index < kHostTasks; ++index) {
    if (resting_[index] && has_work(static_cast<HostTask>(index))) {
      resting_[index] = false;
      effects.woken.push_back(static_cast<HostTask>(index));
    }
  }
}

bool HostMachine::connected(const LinkKey& link, const PeerCertificate& peer, std::uint64_t now,
                            HostEffects& effects) {
  if (const std::optional<UsbLinkId> usb = link.usb_link())
    return usb_proven(*usb, peer.fingerprint, now, effects);
  if (const std::optional<std::uint64_t> connection = link.wifi_connection())
    return connected_over_wifi(*connection, peer, now, effects);
  return false;
}

bool HostMachine::connected_over_wifi(std::uint64_t connection, const PeerCertificate& peer,
                                      std::uint64_t now, HostEffects& effects) {
  const LinkKey key = LinkKey::wifi(connection);
  const std::string short_fingerprint = short_text(peer.fingerprint);
  if (suspended_) {
    effects.notes.log(LogLevel::Info, fmt::format("refused {}: this computer is locked or asleep",
                                                  short_fingerprint));
    return false;
  }
  // One iPad at a time, over as many links as it likes: a cable link counts as another iPad
  // until its fingerprint is verified.
  for (const auto& [other, fingerprint] : link_fingerprints_) {
    if (other != key && fingerprint != peer.fingerprint) {
      effects.notes.log(
          LogLevel::Warning,
          fmt::format("refused {}: another iPad is using this computer", short_fingerprint));
      return false;
    }
  }
  link_fingerprints_[key] = peer.fingerprint;

  const AdmitResult admission = arbiter_.admit(key, now, kWifiPriority);
  if (admission.outcome == AdmitOutcome::Refused) {
    link_fingerprints_.erase(key);
    return false;
  }
  if (admission.outcome == AdmitOutcome::Evicted && admission.victim)
    close_victim(*admission.victim, effects);
  wifi_sessions_[connection] = peer;
  effects.notes.log(LogLevel::Info, "iPad connected over Wi-Fi: " + short_fingerprint);
  return true;
}

bool HostMachine::is_open_link(const LinkKey& link) const {
  if (const std::optional<UsbLinkId> usb = link.usb_link())
    return usb_links_.contains(*usb);
  const std::optional<std::uint64_t> connection = link.wifi_connection();
  return connection && wifi_sessions_.contains(*connection);
}

void HostMachine::frame(const LinkKey& link, ByteView bytes, std::uint64_t now,
                        HostEffects& effects) {
  if (is_open_link(link))
    frames_.handle_frame(targets(), link, bytes, now, effects.notes);
}

void HostMachine::closed(const LinkKey& link, const LinkEnd& end, HostEffects& effects) {
  if (const std::optional<UsbLinkId> usb = link.usb_link()) {
    // The cable link's own end is logged beside its session.
    if (usb_links_.contains(*usb))
      forget_link(link, kUsbLinkClosed, effects);
    return;
  }
  const std::optional<std::uint64_t> connection = link.wifi_connection();
  if (!connection)
    return;
  forget_link(link, kWifiSessionClosed, effects);
  effects.notes.log(LogLevel::Info,
                    fmt::format("Wi-Fi session {} closed: {}", *connection, debug_text(end)));
}

void HostMachine::allow_request(const LinkKey& link, std::string_view name, std::uint32_t code,
                                const PeerCertificate& peer, std::uint64_t now,
                                HostEffects& effects) {
  // Only a Wi-Fi session asks to be allowed: the answer goes back through the listener.
  const std::optional<std::uint64_t> connection = link.wifi_connection();
  if (!connection)
    return;
  prune_allow_requests(now);
  while (!allow_requests_.empty() && allow_requests_.size() >= config_.max_pending_allows)
    allow_requests_.pop_front();
  allow_requests_.push_back(
      {{*connection, std::string(name), peer.fingerprint, code}, now + AllowState::kAnswerTime});
  effects.wake = true;
}

std::optional<AllowPrompt> HostMachine::take_allow_request(std::uint64_t now) {
  prune_allow_requests(now);
  if (allow_requests_.empty())
    return std::nullopt;
  AllowPrompt prompt = std::move(allow_requests_.front().prompt);
  allow_requests_.pop_front();
  return prompt;
}

void HostMachine::prune_allow_requests(std::uint64_t now) {
  std::erase_if(allow_requests_,
                [now](const QueuedAllow& queued) { return now >= queued.deadline; });
}

void HostMachine::forget_link(const LinkKey& link, std::string_view reason, HostEffects& effects) {
  const bool held = frames_.holds_input(link);
  drop_records(link);
  const bool was_controller = arbiter_.remove(link);
  if (was_controller || held)
    effects.notes.release(reason, frames_.release_all(targets(), effects.notes));
}

void HostMachine::drop_records(const LinkKey& link) {
  if (std::optional<std::uint64_t> connection = link.wifi_connection()) {
    wifi_sessions_.erase(*connection);
    // The trust state drops the request of a closed connection; its prompt goes too.
    std::erase_if(allow_requests_, [&](const QueuedAllow& queued) {
      return queued.prompt.connection == *connection;
    });
  }
  if (std::optional<UsbLinkId> usb = link.usb_link())
    usb_links_.erase(*usb);
  link_fingerprints_.erase(link);
  frames_.forget_link(link);
}

void HostMachine::tick(std::uint64_t now, HostEffects& effects) {
  const SweepResult sweep = arbiter_.sweep(now);
  // Forgotten now rather than when the transport reports the close, which may never come.
  for (const LinkKey& dropped : sweep.dropped)
    drop_records(dropped);

  effects.notes.release(kQuiet, release_quiet(sweep, now, effects));

  // A Wi-Fi session goes as replaced, as it always has; a cable link is closed as idle.
  for (const LinkKey& dropped : sweep.dropped)
    effects.closes.push_back(
        {dropped, dropped.is_usb() ? GoodbyeReason::Timeout : GoodbyeReason::Replaced});

  for (const DroppedTexts& dropped : frames_.text.take_dropped()) {
    for (std::uint16_t chunk : dropped.chunks)
      effects.notes.answer(dropped.owner, encode_text_answer(TextAnswerCode::Dropped, chunk));
  }
}

ReleaseResult HostMachine::release_quiet(const SweepResult& sweep, std::uint64_t now,
                                         HostEffects& effects) {
  if (sweep.controller_dropped && frames_.any_input_held())
    return frames_.release_all(targets(), effects.notes);

  ReleaseResult result;
  InputState& input = frames_.input;
  const auto dropped = [&](const std::optional<LinkKey>& link) {
    return link &&
           std::find(sweep.dropped.begin(), sweep.dropped.end(), *link) != sweep.dropped.end();
  };
  if (dropped(input.keys.holder) && input.keys.any_held())
    result.merge(frames_.release_all(targets(), effects.notes));
  if (wheel_pending(input.scroll) && now >= input.scroll.last_step &&
      now - input.scroll.last_step >= config_.scroll.wheel_flush_delay)
    frames_.flush_wheel(targets(), effects.notes);
  if (input.pen.active() && older_than(input.pen.last_sample_time, now, config_.input_timeout))
    result.merge(frames_.lift_pen(targets(), effects.notes));
  // Releasing every key also clears the key holder.
  if (input.keys.any_held() && older_than(input.keys.last_event, now, config_.input_timeout))
    result.merge(frames_.release_keys(targets(), effects.notes));
  return result;
}

std::uint64_t HostMachine::momentum_tick(std::uint64_t now, HostEffects& effects) {
  return frames_.momentum_tick(targets(), now, effects.notes);
}

void HostMachine::suspend(AwayState state, HostEffects& effects) {
  if (suspended_)
    return;
  suspended_ = true;
  // Input off; queued texts are dropped and answered by the next tick.
  frames_.suspend();
  if (frames_.any_input_held())
    effects.notes.release(kDesktopSuspended, frames_.release_all(targets(), effects.notes));

  std::uint64_t told = 0;
  for (const LinkKey& link : frames_.away_watch) {
    std::optional<std::uint64_t> connection = link.wifi_connection();
    std::optional<UsbLinkId> usb = link.usb_link();
    const auto cable = usb ? usb_links_.find(*usb) : usb_links_.end();
    if ((connection && wifi_sessions_.contains(*connection)) ||
        (cable != usb_links_.end() && cable->second)) {
      effects.notes.answer(link, encode_away_notice(static_cast<std::uint8_t>(state)));
      ++told;
    }
  }
  // Held input is released above; the links are forgotten without waiting for their closes,
  // which go out after the notices.
  std::vector<LinkKey> closing;
  for (const auto& [connection, peer] : wifi_sessions_)
    closing.push_back(LinkKey::wifi(connection));
  for (const auto& [link, proven] : usb_links_)
    closing.push_back(LinkKey::usb(link));
  for (const LinkKey& link : closing) {
    drop_records(link);
    arbiter_.remove(link);
    effects.closes.push_back({link, GoodbyeReason::Shutdown});
  }

  effects.notes.log(LogLevel::Info,
                    fmt::format("desktop {}: input off, links closed; told {} iPad(s) why",
                                debug_text(state), told));
}

void HostMachine::resume(std::uint64_t now, HostEffects& effects) {
  if (!suspended_)
    return;
  suspended_ = false;
  frames_.resume();
  effects.notes.log(LogLevel::Info, "desktop back: accepting iPads again");
  admit_waiting_usb_links(now, effects);
  // usbmuxd may have come up while the computer was away.
  effects.try_again = true;
}

void HostMachine::release_all(std::string_view reason, HostEffects& effects) {
  effects.notes.release(reason, frames_.release_all(targets(), effects.notes));
}

std::uint64_t HostMachine::typing_step(bool desktop_allows_typing, std::uint64_t now,
                                       HostEffects& effects) {
  constexpr std::uint64_t kIdleWait = 50'000'000;
  constexpr std::uint64_t kShortestWait = 1'000'000;
  TextQueue& text = frames_.text;
  if (text.empty())
    return kIdleWait;
  const ModifierFlags user = sink_->held_user_modifiers();
  // Typing into a hidden desktop, under a pressed pen or key, or while the user holds Ctrl or
  // Alt would turn the text into shortcuts; Shift only changes letter case, so it may stay.
  const bool allowed = desktop_allows_typing && frames_.input_enabled &&
                       frames_.input.pen.range != PenRange::InContact &&
                       !frames_.input.keys.any_held() && !user.ctrl && !user.alt;
  if (!allowed) {
    text.drop_all();
    return kIdleWait;
  }
  if (text.next_typing_time() <= now) {
    if (auto typed = text.type_step(*sink_, now); !typed) {
      effects.notes.log(LogLevel::Warning,
                        fmt::format("typing stopped: {}", display_text(typed.error())));
      text.drop_all();
      return kIdleWait;
    }
  }
  if (text.empty())
    return kIdleWait;
  const std::uint64_t due = text.next_typing_time();
  return std::clamp(due > now ? due - now : 0, kShortestWait, kIdleWait);
}

void HostMachine::display_changed(ScreenSize screen, HostEffects& effects) {
  // Windows cancels every pen contact on a display change, whatever changed (a second monitor
  // leaves the primary's size alone): the pen is out of range, and the next contact starts
  // with a down of its own.
  sink_->contacts_cancelled();
  frames_.input.pen.range = PenRange::Out;
  frames_.input.pen.owner.reset();
  if (mapping_.screen() == screen)
    return;
  if (frames_.any_input_held())
    effects.notes.release("display changed", frames_.release_all(targets(), effects.notes));
  mapping_.reset(screen);
  frames_.input.pen = PenState{};
}

void HostMachine::opened(const LinkKey& link) {
  const std::optional<UsbLinkId> usb = link.usb_link();
  if (!usb)
    return;
  usb_links_.insert_or_assign(*usb, false);
  link_fingerprints_[link] = std::nullopt;
}

void HostMachine::identified(const LinkKey& link, const PeerFingerprint& fingerprint) {
  const std::optional<UsbLinkId> usb = link.usb_link();
  if (usb && usb_links_.contains(*usb))
    link_fingerprints_[link] = fingerprint;
}

void HostMachine::cable_request(const LinkKey& link, const PeerCertificate& peer, bool trusted,
                                std::uint64_t now) {
  const std::optional<UsbLinkId> usb = link.usb_link();
  if (usb && usb_links_.contains(*usb))
    cable_requests_.on_request(*usb, peer.fingerprint, peer.name, trusted, now);
}

bool HostMachine::usb_proven(const UsbLinkId& link, const PeerFingerprint& fingerprint,
                             std::uint64_t now, HostEffects& effects) {
  const auto open = usb_links_.find(link);
  if (open == usb_links_.end())
    return false;
  open->second = true;
  if (suspended_) {
    // Closed, it would be connected again at once and prove itself again, over and over while
    // the desktop is away; open and not admitted, it costs a keep-alive.
    effects.notes.log(LogLevel::Info,
                      fmt::format("USB: {} is kept waiting: this computer is locked or asleep",
                                  display_text(link)));
    return false;
  }
  return admit_usb_link(link, fingerprint, now, effects);
}

bool HostMachine::admit_usb_link(const UsbLinkId& link, const PeerFingerprint& fingerprint,
                                 std::uint64_t now, HostEffects& effects) {
  const LinkKey key = LinkKey::usb(link);
  // Another iPad's Wi-Fi sessions give way to the one on the cable.
  std::vector<LinkKey> taken_over;
  for (const auto& [other, other_fingerprint] : link_fingerprints_)
    if (other.is_wifi() && other_fingerprint != fingerprint)
      taken_over.push_back(other);

  const AdmitResult admission = arbiter_.admit(key, now, kCablePriority);
  if (admission.outcome == AdmitOutcome::Refused) {
    effects.notes.log(LogLevel::Warning,
                      fmt::format("USB: {} refused: connection limit reached", display_text(link)));
    end_usb_link(link, GoodbyeReason::Shutdown, effects);
    return false;
  }
  if (admission.outcome == AdmitOutcome::Evicted && admission.victim) {
    close_victim(*admission.victim, effects);
    // Closed once: the victim may be one of the sessions taken over.
    std::erase(taken_over, *admission.victim);
  }
  effects.notes.log(LogLevel::Info, fmt::format("iPad connected over USB: {} (identity verified)",
                                                short_text(fingerprint)));
  for (const LinkKey& other : taken_over) {
    // The text "another iPad took over on the USB cable" does not travel over Wi-Fi: the
    // Goodbye carries Replaced.
    forget_link(other, kWifiSessionClosed, effects);
    effects.closes.push_back({other, GoodbyeReason::Replaced});
  }
  return true;
}

void HostMachine::admit_waiting_usb_links(std::uint64_t now, HostEffects& effects) {
  std::vector<std::pair<UsbLinkId, PeerFingerprint>> waiting;
  for (const auto& [link, proven] : usb_links_) {
    const auto fingerprint = link_fingerprints_.find(LinkKey::usb(link));
    if (proven && fingerprint != link_fingerprints_.end() && fingerprint->second &&
        !arbiter_.contains(LinkKey::usb(link)))
      waiting.emplace_back(link, *fingerprint->second);
  }
  for (const auto& [link, fingerprint] : waiting) {
    // An earlier admission may have evicted this one.
    if (usb_links_.contains(link))
      admit_usb_link(link, fingerprint, now, effects);
  }
}

void HostMachine::end_usb_link(const UsbLinkId& link, GoodbyeReason reason, HostEffects& effects) {
  forget_link(LinkKey::usb(link), kUsbLinkClosed, effects);
  effects.closes.push_back({LinkKey::usb(link), reason});
}

void HostMachine::close_victim(const LinkKey& victim, HostEffects& effects) {
  forget_link(victim, victim.is_usb() ? kUsbLinkClosed : kWifiSessionClosed, effects);
  effects.closes.push_back({victim, GoodbyeReason::Replaced});
}

std::optional<CableRequest> HostMachine::pending_cable_request(std::uint64_t now) const {
  return cable_requests_.pending(now);
}

std::optional<CableRequest> HostMachine::take_cable_request(const CableRequest& shown,
                                                            std::uint64_t now) {
  // Only the iPad whose code the user compared may enter the book. Another iPad's request, made
  // while the question was open, stays pending for a prompt of its own.
  const std::optional<CableRequest> pending = cable_requests_.pending(now);
  std::optional<CableRequest> request;
  if (!pending || pending->fingerprint == shown.fingerprint)
    request = cable_requests_.take();
  if (request && request != pending)
    request.reset();
  return request;
}

}  // namespace tamrin

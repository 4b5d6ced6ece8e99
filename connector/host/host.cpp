#include "connector/host/host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "connector/host/host_step.hpp"
#include "connector/host_clock.hpp"
#include "connector/log.hpp"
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

Host::Host(HostConfig config, std::unique_ptr<InputSink> sink, Clock clock)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      sink_(std::move(sink)),
      arbiter_(config_.arbiter),
      mapping_(sink_->screen_size()) {
  frames_.input.scroll.settings = config_.scroll;
}

Host::Host(HostConfig config, std::unique_ptr<InputSink> sink)
    : Host(std::move(config), std::move(sink), host_clock_now) {}

void Host::finish(Step& step) {
  write_logs(step.notes);
  // Each link's sender, when the host has one for links of its kind.
  const auto sender = [&step](const LinkKey& link) {
    return link.is_usb() ? step.cable_links.get() : step.links.get();
  };
  // Answers first: a notice sent just before a close still reaches the iPad.
  for (LinkAnswer& answer : step.notes.answers) {
    if (LinkSender* links = sender(answer.link))
      links->send_command(answer.link, std::move(answer.payload));
  }
  for (const LinkClose& close : step.closes) {
    if (LinkSender* links = sender(close.link))
      links->close(close.link, close.reason);
  }
  if (step.try_again && step.cable_links)
    step.cable_links->try_again();
  if (step.wake_call)
    step.wake_call();
  for (const std::function<void()>& wake : step.task_wakes)
    wake();
}

void Host::attach_links(std::shared_ptr<LinkSender> links) {
  std::lock_guard lock(mutex_);
  links_ = std::move(links);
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
  const auto index = static_cast<std::size_t>(task);
  if (!task_wakes_[index] || has_work(task))
    return false;
  resting_[index] = true;
  return true;
}

bool Host::has_work(HostTask task) const {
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

void Host::wake_rested_tasks(Step& step) {
  for (std::size_t index = 0; index < kHostTasks; ++index) {
    if (resting_[index] && has_work(static_cast<HostTask>(index))) {
      resting_[index] = false;
      step.task_wakes.push_back(task_wakes_[index]);
    }
  }
}

void Host::attach_trust(std::shared_ptr<SharedTrustState> trust) {
  std::lock_guard lock(mutex_);
  trust_ = std::move(trust);
}

bool Host::on_connected(const LinkKey& key, const PeerCertificate& peer) {
  if (const std::optional<UsbLinkId> usb = key.usb_link())
    return on_usb_proven(*usb, peer.fingerprint);
  const std::optional<std::uint64_t> connection = key.wifi_connection();
  if (!connection)
    return false;
  bool admitted = false;
  run([&](Step& step) {
    const std::string short_fingerprint = short_text(peer.fingerprint);
    if (suspended_) {
      step.notes.log(LogLevel::Info, fmt::format("refused {}: this computer is locked or asleep",
                                                 short_fingerprint));
      return;
    }
    // One iPad at a time, over as many links as it likes: a cable link counts as another iPad
    // until its fingerprint is verified.
    for (const auto& [other, fingerprint] : link_fingerprints_) {
      if (other != key && fingerprint != peer.fingerprint) {
        step.notes.log(
            LogLevel::Warning,
            fmt::format("refused {}: another iPad is using this computer", short_fingerprint));
        return;
      }
    }
    link_fingerprints_[key] = peer.fingerprint;

    const AdmitResult admission = arbiter_.admit(key, clock_(), kWifiPriority);
    if (admission.outcome == AdmitOutcome::Refused) {
      link_fingerprints_.erase(key);
      return;
    }
    if (admission.outcome == AdmitOutcome::Evicted && admission.victim) {
      const LinkKey victim = *admission.victim;
      close_victim(victim, step);
    }
    wifi_sessions_[*connection] = peer;
    step.notes.log(LogLevel::Info, "iPad connected over Wi-Fi: " + short_fingerprint);
    admitted = true;
  });
  return admitted;
}

bool Host::is_open_link(const LinkKey& link) const {
  if (const std::optional<UsbLinkId> usb = link.usb_link())
    return usb_links_.contains(*usb);
  const std::optional<std::uint64_t> connection = link.wifi_connection();
  return connection && wifi_sessions_.contains(*connection);
}

void Host::on_datagram(const LinkKey& link, ByteView sample, std::uint64_t now) {
  run([&](Step& step) {
    if (is_open_link(link))
      frames_.handle_frame(targets(), link, sample, now, step.notes);
  });
}

void Host::on_control_frame(const LinkKey& link, ByteView frame, std::uint64_t now) {
  run([&](Step& step) {
    if (is_open_link(link))
      frames_.handle_frame(targets(), link, frame, now, step.notes);
  });
}

void Host::on_closed(const LinkKey& link, const LinkEnd& end) {
  if (const std::optional<UsbLinkId> usb = link.usb_link()) {
    // The cable link's own end is logged beside its session.
    run([&](Step& step) {
      if (usb_links_.contains(*usb))
        forget_link(link, kUsbLinkClosed, step);
    });
    return;
  }
  const std::optional<std::uint64_t> connection = link.wifi_connection();
  if (!connection)
    return;
  run([&](Step& step) {
    forget_link(link, kWifiSessionClosed, step);
    step.notes.log(LogLevel::Info,
                   fmt::format("Wi-Fi session {} closed: {}", *connection, debug_text(end)));
  });
}

void Host::on_tls_refused(const std::optional<PeerCertificate>& peer,
                          std::optional<PairRefusal> refusal) {
  if (!peer || !refusal)
    return;
  std::string line =
      fmt::format("refused {} in TLS: {}", short_text(peer->fingerprint), debug_text(*refusal));
  // An unknown iPad was refused for want of a pairing offer; the user wants to know what became
  // of the one shown. The listener's check has let go of the trust state by now.
  std::shared_ptr<SharedTrustState> trust;
  {
    std::lock_guard lock(mutex_);
    trust = trust_;
  }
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
  // Only a Wi-Fi session asks to be allowed: the answer goes back through the listener.
  const std::optional<std::uint64_t> connection = link.wifi_connection();
  if (!connection)
    return;
  run([&](Step& step) {
    const std::uint64_t now = clock_();
    prune_allow_requests(now);
    while (!allow_requests_.empty() && allow_requests_.size() >= config_.max_pending_allows)
      allow_requests_.pop_front();
    allow_requests_.push_back(
        {{*connection, std::string(name), peer.fingerprint, code}, now + AllowState::kAnswerTime});
    step.wake = true;
  });
}

std::optional<AllowPrompt> Host::take_allow_request() {
  std::lock_guard lock(mutex_);
  prune_allow_requests(clock_());
  if (allow_requests_.empty())
    return std::nullopt;
  AllowPrompt prompt = std::move(allow_requests_.front().prompt);
  allow_requests_.pop_front();
  return prompt;
}

void Host::prune_allow_requests(std::uint64_t now) {
  std::erase_if(allow_requests_,
                [now](const QueuedAllow& queued) { return now >= queued.deadline; });
}

void Host::forget_link(const LinkKey& link, std::string_view reason, Step& step) {
  const bool held = frames_.holds_input(link);
  drop_records(link);
  const bool was_controller = arbiter_.remove(link);
  if (was_controller || held)
    step.notes.release(reason, frames_.release_all(targets(), step.notes));
}

void Host::drop_records(const LinkKey& link) {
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

void Host::tick() {
  run([&](Step& step) {
    const std::uint64_t now = clock_();
    const SweepResult sweep = arbiter_.sweep(now);
    // Forgotten now rather than when the transport reports the close, which may never come.
    for (const LinkKey& dropped : sweep.dropped)
      drop_records(dropped);

    step.notes.release(kQuiet, release_quiet(sweep, now, step));

    for (const LinkKey& dropped : sweep.dropped)
      step.closes.push_back(
          {dropped, dropped.is_usb() ? GoodbyeReason::Timeout : GoodbyeReason::Replaced});

    for (const DroppedTexts& dropped : frames_.text.take_dropped()) {
      for (std::uint16_t chunk : dropped.chunks)
        step.notes.answer(dropped.owner, encode_text_answer(TextAnswerCode::Dropped, chunk));
    }
  });
}

ReleaseResult Host::release_quiet(const SweepResult& sweep, std::uint64_t now, Step& step) {
  if (sweep.controller_dropped && frames_.any_input_held())
    return frames_.release_all(targets(), step.notes);

  ReleaseResult result;
  InputState& input = frames_.input;
  const auto dropped = [&](const std::optional<LinkKey>& link) {
    return link &&
           std::find(sweep.dropped.begin(), sweep.dropped.end(), *link) != sweep.dropped.end();
  };
  if (dropped(input.keys.holder) && input.keys.any_held())
    result.merge(frames_.release_all(targets(), step.notes));
  if (wheel_pending(input.scroll) && now >= input.scroll.last_step &&
      now - input.scroll.last_step >= config_.scroll.wheel_flush_delay)
    frames_.flush_wheel(targets(), step.notes);
  if (input.pen.active() && older_than(input.pen.last_sample_time, now, config_.input_timeout))
    result.merge(frames_.lift_pen(targets(), step.notes));
  // Releasing every key also clears the key holder.
  if (input.keys.any_held() && older_than(input.keys.last_event, now, config_.input_timeout))
    result.merge(frames_.release_keys(targets(), step.notes));
  return result;
}

std::chrono::nanoseconds Host::momentum_tick() {
  std::uint64_t wait = 0;
  run([&](Step& step) { wait = frames_.momentum_tick(targets(), clock_(), step.notes); });
  return std::chrono::nanoseconds(wait);
}

void Host::suspend(AwayState state) {
  run([&](Step& step) {
    if (suspended_)
      return;
    suspended_ = true;
    // Input off; queued texts are dropped and answered by the next tick.
    frames_.suspend();
    if (frames_.any_input_held())
      step.notes.release(kDesktopSuspended, frames_.release_all(targets(), step.notes));

    std::uint64_t told = 0;
    for (const LinkKey& link : frames_.away_watch) {
      std::optional<std::uint64_t> connection = link.wifi_connection();
      std::optional<UsbLinkId> usb = link.usb_link();
      const auto cable = usb ? usb_links_.find(*usb) : usb_links_.end();
      if ((connection && wifi_sessions_.contains(*connection)) ||
          (cable != usb_links_.end() && cable->second)) {
        step.notes.answer(link, encode_away_notice(static_cast<std::uint8_t>(state)));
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
      step.closes.push_back({link, GoodbyeReason::Shutdown});
    }

    step.notes.log(LogLevel::Info,
                   fmt::format("desktop {}: input off, links closed; told {} iPad(s) why",
                               debug_text(state), told));
  });
}

void Host::resume() {
  run([&](Step& step) {
    if (!suspended_)
      return;
    suspended_ = false;
    frames_.resume();
    step.notes.log(LogLevel::Info, "desktop back: accepting iPads again");
    admit_waiting_usb_links(clock_(), step);
    // usbmuxd may have come up while the computer was away.
    step.try_again = true;
  });
}

void Host::release_all(std::string_view reason) {
  run([&](Step& step) { step.notes.release(reason, frames_.release_all(targets(), step.notes)); });
}

std::chrono::nanoseconds Host::typing_step(bool desktop_allows_typing) {
  constexpr std::uint64_t kIdleWait = 50'000'000;
  constexpr std::uint64_t kShortestWait = 1'000'000;
  std::uint64_t wait = kIdleWait;
  run([&](Step& step) {
    TextQueue& text = frames_.text;
    if (text.empty())
      return;
    const std::uint64_t now = clock_();
    const ModifierFlags user = sink_->held_user_modifiers();
    // Typing into a hidden desktop, under a pressed pen or key, or while the user holds Ctrl or
    // Alt would turn the text into shortcuts; Shift only changes letter case, so it may stay.
    const bool allowed = desktop_allows_typing && frames_.input_enabled &&
                         frames_.input.pen.range != PenRange::InContact &&
                         !frames_.input.keys.any_held() && !user.ctrl && !user.alt;
    if (!allowed) {
      text.drop_all();
      return;
    }
    if (text.next_typing_time() <= now) {
      if (auto typed = text.type_step(*sink_, now); !typed) {
        step.notes.log(LogLevel::Warning,
                       fmt::format("typing stopped: {}", display_text(typed.error())));
        text.drop_all();
        return;
      }
    }
    if (!text.empty()) {
      const std::uint64_t due = text.next_typing_time();
      wait = std::clamp(due > now ? due - now : 0, kShortestWait, kIdleWait);
    }
  });
  return std::chrono::nanoseconds(wait);
}

void Host::display_changed(ScreenSize screen) {
  run([&](Step& step) {
    // Windows cancels every pen contact on a display change, whatever changed (a second monitor
    // leaves the primary's size alone): the pen is out of range, and the next contact starts
    // with a down of its own.
    sink_->contacts_cancelled();
    frames_.input.pen.range = PenRange::Out;
    frames_.input.pen.owner.reset();
    if (mapping_.screen() == screen)
      return;
    if (frames_.any_input_held())
      step.notes.release("display changed", frames_.release_all(targets(), step.notes));
    mapping_.reset(screen);
    frames_.input.pen = PenState{};
  });
}

bool Host::suspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

FrameCounters Host::frame_counters() const {
  std::lock_guard lock(mutex_);
  return frames_.input.counters;
}

}  // namespace tamrin

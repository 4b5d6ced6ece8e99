// One host driven through everything that reaches it: up to three links of one or two iPads
// connect, send pen samples and front-app frames, ask to be allowed and close; the desktop goes
// away and comes back; ticks run; the sink fails when told to; the clock moves by the input.
// After every step the sink's view of what is held is checked against which link may hold it,
// and the memory the host holds is checked against a fixed ceiling.
#include <fuzzer/FuzzedDataProvider.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "connector/host/host.hpp"
#include "core/link/link_port.hpp"
#include "core/pairing/allow_state.hpp"
#include "core/winput/ink_sink.hpp"
#include "tests/support/front_app_bytes.hpp"
#include "tests/support/pen_bytes.hpp"
#include "tests/support/pen_contract.hpp"

// Bytes held through operator new, process-wide, to watch what the host keeps.
namespace {
std::atomic<std::size_t> live_bytes{0};

void* counted_new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr)
    throw std::bad_alloc();
  live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  return p;
}

void counted_delete(void* p) noexcept {
  if (p == nullptr)
    return;
  live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  return counted_new(size);
}
void* operator new[](std::size_t size) {
  return counted_new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  counted_delete(p);
}
void operator delete[](void* p) noexcept {
  counted_delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}

namespace {

using namespace tamrin;

void require(bool condition) {
  if (!condition)
    __builtin_trap();
}

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::size_t kSlots = 3;
// Above what the host holds right after it is built. The largest legitimate share is a full text
// queue: four texts of up to 247 pieces of 40 bytes, about 40 KiB; the per-link records of three
// links and four allow prompts add a few KiB. Anything that grows with the number of steps passes
// the ceiling on a long enough input.
constexpr std::size_t kHostMemoryCeiling = 128 * 1024;

enum class Range { Out, InRange, InContact };

// One thing the sink holds and the link that made it hold it. Stuck: a release of it failed, so it
// waits for the next tick.
struct Holding {
  std::uint64_t link = 0;
  bool stuck = false;
};

// What the test knows of the links and the clock.
struct World {
  std::uint64_t now = 10'000 * kMs;
  // Connections the host admitted and has not closed, and the iPad behind each.
  std::map<std::uint64_t, std::uint8_t> admitted;
  // By connection number: whether the host ever admitted it.
  std::vector<bool> ever_admitted;
  // Connections the host closed during the current step.
  std::vector<std::uint64_t> closed_by_host;
  bool suspended = false;
  // The link whose frame the host is handling, while it does.
  std::optional<std::uint64_t> acting;
  // The last time a link's input reached the host.
  std::uint64_t last_link_input = 0;
  // Sink operations that fail, by name.
  std::set<std::string> failing;
};

// An input sink that keeps what it holds and checks every call against the world: only admitted
// links make input; a link's key input never finds keys of another link held; a link's pen never
// finds another link's keys or pen held, unless their release failed; the pen steps keep their
// order. The pen calls go on to the Windows sink, whose every record must be one Windows takes.
class ModelSink final : public InputSink {
 public:
  ModelSink(World& world, test::PenContract& contract)
      : world_(world),
        windows_pen_(std::make_unique<test::ContractInkCalls>(contract), contract.screen) {}

  Result<void, SinkError> pen(const PenFrame& frame) override {
    const std::uint64_t link = input_link();
    for (const auto& [key, holding] : keys_)
      require(holding.link == link || holding.stuck);
    for (const std::optional<Holding>& holding : modifiers_)
      require(!holding || holding->link == link || holding->stuck);
    if (range_ != Range::Out)
      require(pen_owner_ == link || pen_stuck_);
    if (fails("pen"))
      return Err{SinkError{"pen"}};
    if (auto injected = windows_pen_.pen(frame); !injected)
      return injected;
    switch (frame.step) {
      case PenStep::Enter:
        require(range_ == Range::Out);
        range_ = Range::InRange;
        eraser_ = frame.eraser;
        break;
      case PenStep::Hover:
        require(range_ == Range::InRange);
        break;
      case PenStep::Down:
        require(range_ == Range::InRange);
        range_ = Range::InContact;
        break;
      case PenStep::Drag:
        require(range_ == Range::InContact);
        break;
      case PenStep::Up:
        require(range_ == Range::InContact);
        range_ = Range::InRange;
        break;
      case PenStep::Leave:
        require(range_ == Range::InRange);
        range_ = Range::Out;
        break;
    }
    // The other end of the pen comes into use only at Enter.
    require(frame.eraser == eraser_);
    pen_owner_ = link;
    pen_stuck_ = false;
    return {};
  }

  Result<void, SinkError> secondary_click(bool down, const PenFrame& at) override {
    key_input();
    if (fails("secondary_click"))
      return Err{SinkError{"secondary_click"}};
    return windows_pen_.secondary_click(down, at);
  }

  Result<void, SinkError> key(bool down, std::uint16_t code) override {
    const std::uint64_t link = key_input();
    if (fails("key"))
      return Err{SinkError{"key"}};
    if (down)
      keys_[code] = {link, false};
    else
      keys_.erase(code);
    return {};
  }

  Result<void, SinkError> modifiers(std::uint32_t mask, std::uint16_t) override {
    const std::uint64_t link = key_input();
    if (fails("modifiers"))
      return Err{SinkError{"modifiers"}};
    for (std::uint32_t bit = 0; bit < 5; ++bit) {
      const bool wanted = (mask & (1u << bit)) != 0;
      if (wanted && !modifiers_[bit])
        modifiers_[bit] = Holding{link, false};
      else if (!wanted)
        modifiers_[bit].reset();
    }
    return {};
  }

  Result<ScrollOutcome, SinkError> scroll(std::uint8_t, std::int32_t, std::int32_t) override {
    // The wheel also moves on from ticks, with no link acting.
    if (world_.acting)
      input_link();
    if (fails("scroll"))
      return Err{SinkError{"scroll"}};
    return ScrollOutcome::Posted;
  }

  // Texts are typed only by the tray's typing task, which is not running here.
  Result<void, SinkError> type_text(std::span<const char16_t>) override {
    require(false);
    return {};
  }
  Result<void, SinkError> tap(std::span<const KeyItem>) override {
    require(false);
    return {};
  }

  ReleaseResult release_pen() override {
    no_frame_of_a_link_gone();
    ReleaseResult result;
    if (range_ == Range::Out)
      return result;
    if (fails("release_pen")) {
      result.pen_failures = 1;
      pen_stuck_ = true;
      return result;
    }
    result = windows_pen_.release_pen();
    if (!result.ok()) {
      pen_stuck_ = true;
      return result;
    }
    range_ = Range::Out;
    pen_owner_.reset();
    pen_stuck_ = false;
    return result;
  }

  void contacts_cancelled() override {
    windows_pen_.contacts_cancelled();
    range_ = Range::Out;
    pen_owner_.reset();
    pen_stuck_ = false;
  }

  ReleaseResult release_keys() override {
    no_frame_of_a_link_gone();
    ReleaseResult result;
    if (!holds_keys())
      return result;
    if (fails("release_keys")) {
      result.key_failures = 1;
      for (auto& [key, holding] : keys_)
        holding.stuck = true;
      for (std::optional<Holding>& holding : modifiers_) {
        if (holding)
          holding->stuck = true;
      }
      return result;
    }
    keys_.clear();
    modifiers_.fill(std::nullopt);
    return result;
  }

  ModifierFlags held_user_modifiers() const override { return {}; }
  bool is_reserved_shortcut(std::uint16_t, std::uint32_t) const override { return false; }
  ScreenSize screen_size() const override { return {1920, 1080}; }
  std::optional<ScreenPoint> cursor_position() const override { return ScreenPoint{960, 540}; }

  bool holds_keys() const {
    if (!keys_.empty())
      return true;
    for (const std::optional<Holding>& holding : modifiers_) {
      if (holding)
        return true;
    }
    return false;
  }
  bool holds_anything() const { return range_ != Range::Out || holds_keys(); }
  // The last lift failed (Windows was busy, or told to fail): it waits for the next tick.
  bool pen_stuck() const { return pen_stuck_; }

 private:
  bool fails(const char* operation) const { return world_.failing.contains(operation); }

  // Input happens only while an admitted link's frame is handled.
  std::uint64_t input_link() const {
    require(world_.acting.has_value());
    require(world_.admitted.contains(*world_.acting));
    return *world_.acting;
  }

  // Keys and clicks of one link never mix with keys another link still holds.
  std::uint64_t key_input() const {
    const std::uint64_t link = input_link();
    for (const auto& [key, holding] : keys_)
      require(holding.link == link);
    for (const std::optional<Holding>& holding : modifiers_)
      require(!holding || holding->link == link);
    return link;
  }

  // A frame from a link the host no longer knows changes nothing at all.
  void no_frame_of_a_link_gone() const {
    if (world_.acting)
      require(world_.admitted.contains(*world_.acting));
  }

  World& world_;
  InkSink windows_pen_;
  Range range_ = Range::Out;
  bool eraser_ = false;
  std::optional<std::uint64_t> pen_owner_;
  bool pen_stuck_ = false;
  std::map<std::uint16_t, Holding> keys_;
  std::array<std::optional<Holding>, 5> modifiers_{};
};

// An allow prompt as it was handed to the host.
struct QueuedPrompt {
  std::uint64_t connection = 0;
  std::uint32_t code = 0;
  std::uint64_t deadline = 0;
};

// The prompts the host should still hold, newest last: those whose connection is open and whose
// answer time has not run out, at most four.
class Prompts {
 public:
  static constexpr std::size_t kKept = 4;

  Prompts() { queued_.reserve(kKept + 1); }

  void add(QueuedPrompt prompt, std::uint64_t now) {
    expire(now);
    queued_.push_back(prompt);
    if (queued_.size() > kKept)
      queued_.erase(queued_.begin());
  }
  void closed(std::uint64_t connection) {
    std::erase_if(queued_,
                  [&](const QueuedPrompt& queued) { return queued.connection == connection; });
  }
  // The host hands out the oldest prompt still asking, or none.
  void taken(const std::optional<AllowPrompt>& prompt, std::uint64_t now) {
    expire(now);
    require(prompt.has_value() == !queued_.empty());
    if (!prompt)
      return;
    require(prompt->connection == queued_.front().connection &&
            prompt->code == queued_.front().code);
    queued_.erase(queued_.begin());
  }

 private:
  void expire(std::uint64_t now) {
    std::erase_if(queued_, [&](const QueuedPrompt& queued) { return now >= queued.deadline; });
  }

  std::vector<QueuedPrompt> queued_;
};

// Answers go only to links the host admitted (the answers to texts dropped on suspend follow the
// closes); what the host closes is gone.
class WorldLinks final : public LinkSender {
 public:
  // Only Wi-Fi sessions reach the links in this world.
  static std::uint64_t wifi_number(const LinkKey& link) {
    require(link.is_wifi());
    return *link.wifi_connection();
  }

  WorldLinks(World& world, Prompts& prompts) : world_(world), prompts_(prompts) {}

  void send_command(const LinkKey& link, Bytes) override {
    const std::uint64_t connection = wifi_number(link);
    require(connection < world_.ever_admitted.size() && world_.ever_admitted[connection]);
  }
  void try_again() override {}
  void close(const LinkKey& link, GoodbyeReason) override {
    const std::uint64_t connection = wifi_number(link);
    require(world_.admitted.erase(connection) == 1);
    world_.closed_by_host.push_back(connection);
    prompts_.closed(connection);
  }

 private:
  World& world_;
  Prompts& prompts_;
};

PeerCertificate ipad(std::uint8_t which) {
  PeerCertificate peer;
  peer.name = "iPad";
  peer.fingerprint.bytes.fill(which);
  return peer;
}

float unit(FuzzedDataProvider& input) {
  return static_cast<float>(input.ConsumeIntegral<std::uint8_t>()) / 255.0f;
}

float signed_unit(FuzzedDataProvider& input) {
  return static_cast<float>(input.ConsumeIntegral<std::int8_t>()) / 127.0f;
}

// One link slot: the connection it has now (numbers are never reused) and its counters.
struct Slot {
  std::optional<std::uint64_t> connection;
  // The host closed it; the transport may still report the close, or never.
  bool closed_by_host = false;
  std::uint8_t ipad = 1;
  std::uint32_t sample_number = 0;
  std::uint32_t scroll_sequence = 0;
};

Bytes away_watch() {
  Bytes out = test::front_app('J');
  out.push_back(1);
  out.push_back(0);
  return out;
}

Bytes key_command(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      return test::key_press(input.ConsumeBool() ? 6 : input.ConsumeIntegralInRange(0, 127),
                             input.ConsumeIntegralInRange<std::uint8_t>(0, 31));
    case 1:
      return test::modifier_change(input.ConsumeIntegralInRange<std::uint8_t>(0, 31),
                                   input.ConsumeBool());
    case 2:
      return test::space_hold(input.ConsumeBool());
    case 3:
      return test::key_group(4, {});
    default:
      return test::key_group(5, test::text_payload("zoom"));
  }
}

Bytes text(FuzzedDataProvider& input) {
  const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(1, 246);
  std::string letters;
  for (std::size_t i = 0; i < length; ++i)
    letters.push_back(static_cast<char>('a' + input.ConsumeIntegralInRange(0, 25)));
  return test::text_frame(letters, input.ConsumeIntegral<std::uint16_t>(), input.ConsumeBool());
}

Bytes geometry(FuzzedDataProvider& input) {
  test::GeometryFields fields;
  fields.form = input.ConsumeIntegralInRange<std::uint8_t>(1, 2);
  fields.relative = input.ConsumeIntegralInRange<std::uint8_t>(0, 1);
  fields.area = input.ConsumeIntegralInRange<std::uint8_t>(0, 3);
  fields.base = input.ConsumeIntegralInRange<std::uint8_t>(0, 1);
  fields.scale = 0.25f + 2.75f * unit(input);
  fields.width = 64 + 8128 * unit(input);
  fields.height = 64 + 8128 * unit(input);
  fields.options = input.ConsumeIntegralInRange<std::uint8_t>(0, 3);
  return test::display_geometry(fields);
}

Bytes scroll(FuzzedDataProvider& input, Slot& slot) {
  test::ScrollFields fields;
  fields.phase = input.ConsumeIntegralInRange<std::uint8_t>(1, 4);
  fields.gesture = input.ConsumeIntegralInRange<std::uint16_t>(0, 3);
  slot.scroll_sequence += input.ConsumeIntegralInRange<std::uint32_t>(0, 2);
  fields.sequence = slot.scroll_sequence;
  fields.dx = signed_unit(input);
  fields.dy = signed_unit(input);
  if (fields.phase == 3) {
    fields.vx = 64 * signed_unit(input);
    fields.vy = 64 * signed_unit(input);
  }
  return test::scroll_step(fields);
}

Bytes pen_sample(FuzzedDataProvider& input, Slot& slot) {
  test::SampleFields fields;
  slot.sample_number += static_cast<std::uint32_t>(input.ConsumeIntegral<std::int8_t>());
  fields.number = slot.sample_number;
  fields.phase = input.ConsumeIntegralInRange<std::uint8_t>(0, 3);
  fields.stroke = input.ConsumeIntegralInRange<std::uint8_t>(0, 3);
  fields.flags = input.ConsumeBool() ? 1 : 0;
  fields.x = unit(input);
  fields.y = unit(input);
  fields.pressure = unit(input);
  return test::sample_wire(fields);
}

const char* const kFailing[] = {"pen",    "secondary_click", "key",         "modifiers",
                                "scroll", "release_pen",     "release_keys"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The host logs through standard error; nothing of it is wanted here.
  static const bool quiet = [] {
    std::cerr.rdbuf(nullptr);
    return true;
  }();
  (void)quiet;

  FuzzedDataProvider input(data, size);
  World world;
  test::PenContract contract;
  contract.keep_accepted = false;  // the host's memory is watched, and records would add up
  auto owned_sink = std::make_unique<ModelSink>(world, contract);
  ModelSink& sink = *owned_sink;
  Prompts prompts;
  Host host(HostConfig{}, std::move(owned_sink), [&world] { return world.now; });
  host.attach_links(std::make_shared<WorldLinks>(world, prompts));
  std::array<Slot, kSlots> slots;
  std::uint64_t next_connection = 1;
  world.closed_by_host.reserve(kSlots);
  // Every step takes at least one byte, so no more connections than bytes are opened.
  world.ever_admitted.resize(size + 2);
  const std::size_t baseline = live_bytes.load();

  // Hands one frame of the slot's link to the host, as the transport would.
  const auto deliver = [&](Slot& slot, const Bytes& bytes, bool datagram) {
    if (!slot.connection)
      return;
    world.acting = *slot.connection;
    world.last_link_input = world.now;
    if (datagram)
      host.on_datagram(LinkKey::wifi(*slot.connection), bytes, world.now);
    else
      host.on_control_frame(LinkKey::wifi(*slot.connection), bytes, world.now);
    world.acting.reset();
  };
  const auto close = [&](Slot& slot) {
    if (!slot.connection)
      return;
    host.on_closed(LinkKey::wifi(*slot.connection),
                   LinkEnd{LinkEnd::PeerGoodbye{GoodbyeReason::UserDisconnect}});
    world.admitted.erase(*slot.connection);
    prompts.closed(*slot.connection);
    slot.connection.reset();
    slot.closed_by_host = false;
  };

  while (input.remaining_bytes() > 0) {
    Slot& slot = slots[input.ConsumeIntegralInRange<std::size_t>(0, kSlots - 1)];
    bool ticked = false;
    switch (input.ConsumeIntegralInRange(0, 18)) {
      case 0: {
        // The link reconnects, possibly as the other iPad.
        close(slot);
        slot.connection = next_connection++;
        slot.ipad = input.ConsumeBool() ? 1 : 2;
        bool another_ipad = false;
        for (const auto& [connection, which] : world.admitted)
          another_ipad = another_ipad || which != slot.ipad;
        const bool admitted = host.on_connected(LinkKey::wifi(*slot.connection), ipad(slot.ipad));
        // One iPad at a time; nothing but that and the desktop keeps a link out.
        require(admitted == (!world.suspended && !another_ipad));
        if (admitted) {
          world.admitted[*slot.connection] = slot.ipad;
          world.ever_admitted[*slot.connection] = true;
        }
        break;
      }
      case 1:
        close(slot);
        break;
      case 2:
      case 3:
        deliver(slot, pen_sample(input, slot), true);
        break;
      case 4:
        deliver(slot, key_command(input), false);
        break;
      case 5:
        deliver(slot, scroll(input, slot), false);
        break;
      case 6:
        deliver(slot, geometry(input), false);
        break;
      case 7:
        deliver(slot, text(input), false);
        break;
      case 8:
        deliver(slot, input.ConsumeBool() ? away_watch() : test::display_watch(input.ConsumeBool()),
                false);
        break;
      case 9: {
        const bool datagram = input.ConsumeBool();
        deliver(slot, input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 64)),
                datagram);
        break;
      }
      case 10:
        world.now += input.ConsumeIntegral<std::uint16_t>() * kMs;
        break;
      case 11:
        world.now += 100 * kMs;
        host.tick();
        ticked = true;
        break;
      case 12:
        world.now += input.ConsumeIntegralInRange<std::uint64_t>(0, 20) * kMs;
        (void)host.momentum_tick();
        break;
      case 13:
        if (input.ConsumeBool()) {
          const auto away = static_cast<AwayState>(input.ConsumeIntegralInRange(1, 3));
          // A lock or a switch of user takes the desktop before the watch notices.
          if (away != AwayState::Asleep)
            contract.set_locked(true);
          host.suspend(away);
          world.suspended = true;
          require(world.admitted.empty());
        } else {
          contract.set_locked(false);
          host.resume();
          world.suspended = false;
        }
        break;
      case 14: {
        world.failing.clear();
        const auto mask = input.ConsumeIntegral<std::uint8_t>();
        for (std::size_t bit = 0; bit < std::size(kFailing); ++bit) {
          if ((mask & (1u << bit)) != 0)
            world.failing.insert(kFailing[bit]);
        }
        break;
      }
      case 15: {
        // The link asks to be allowed; it need not be admitted yet.
        if (!slot.connection || slot.closed_by_host) {
          slot.connection = next_connection++;
          slot.closed_by_host = false;
        }
        const auto code = input.ConsumeIntegral<std::uint32_t>();
        host.on_allow_request(LinkKey::wifi(*slot.connection), "iPad", code, ipad(slot.ipad));
        prompts.add({*slot.connection, code, world.now + AllowState::kAnswerTime}, world.now);
        break;
      }
      case 17: {
        // A monitor comes or goes left of the primary one; Windows cancels the pen first.
        contract.cancel_contacts();
        contract.desktop = input.ConsumeBool() ? VirtualScreen{-1920, 0, 3840, 1080}
                                               : VirtualScreen{0, 0, 1920, 1080};
        host.display_changed(ScreenSize{1920, 1080});
        break;
      }
      case 18: {
        // Windows refuses or is busy for reasons of its own.
        constexpr std::uint32_t kErrors[] = {kErrorInvalidParameter, kErrorNotReady, 5};
        contract.refuse_next(kErrors[input.ConsumeIntegralInRange<std::size_t>(0, 2)],
                             input.ConsumeIntegralInRange(1, 4));
        break;
      }
      default: {
        // A prompt shown to the user belongs to a request that is still there.
        prompts.taken(host.take_allow_request(), world.now);
        break;
      }
    }

    for (Slot& each : slots) {
      each.closed_by_host =
          each.closed_by_host ||
          (each.connection && std::find(world.closed_by_host.begin(), world.closed_by_host.end(),
                                        *each.connection) != world.closed_by_host.end());
    }
    world.closed_by_host.clear();

    // Once every link is gone and a tick has come after the input timeout, nothing is held.
    if (ticked && world.admitted.empty() && !world.failing.contains("release_pen") &&
        !sink.pen_stuck() && !world.failing.contains("release_keys") &&
        world.now - world.last_link_input > host.config().input_timeout)
      require(!sink.holds_anything());
    require(live_bytes.load() <= baseline + kHostMemoryCeiling);
    if (!contract.faults().empty()) {
      std::cout << contract.fault_text() << std::flush;
      __builtin_trap();
    }
  }
  return 0;
}

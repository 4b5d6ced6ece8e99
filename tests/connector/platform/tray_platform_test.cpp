// The platform-neutral rules behind the tray's platform calls: the display name, the DNS-SD
// instance name, the desktop state from a probe, and how the tray's handler slot shows replies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "connector/platform/desktop_probe.hpp"
#include "connector/platform/message_box_style.hpp"
#include "connector/platform/service_advertiser.hpp"
#include "connector/platform/tray_platform.hpp"
#include "connector/platform/tray_ui.hpp"

namespace tamrin {
namespace {

TEST(TrayPlatformTest, DisplayNameIsTheCleanedComputerNameOrTheFallback) {
  struct Case {
    std::optional<std::string> computer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"STUDIO-PC", "STUDIO-PC"},
      {std::nullopt, "Windows PC"},
      {"", "Windows PC"},
      // Nothing is left once the control characters are gone.
      {"\x01\x02", "Windows PC"},
      {"desk\x07top", "desktop"},
      {std::string(70, 'a'), std::string(64, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.computer.value_or("(none)"));
    EXPECT_EQ(computer_display_name(c.computer), c.expected);
  }
}

TEST(TrayPlatformTest, InstanceLabelIsTrimmedAndMustFitOneDnsLabel) {
  struct Case {
    std::string display_name;
    std::optional<std::string> label;
  };
  const std::vector<Case> cases = {
      {"Studio PC", "Studio PC"},
      {"  Studio PC\t", "Studio PC"},
      // Unicode white space (the ideographic space) is trimmed too.
      {"\u3000Studio\u3000", "Studio"},
      {std::string(63, 'a'), std::string(63, 'a')},
      {std::string(64, 'a'), std::nullopt},
      {"  " + std::string(63, 'a') + "  ", std::string(63, 'a')},
      {"studio.example", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display_name);
    const auto label = service_instance_label(c.display_name);
    if (c.label) {
      ASSERT_TRUE(label.ok());
      EXPECT_EQ(*label, *c.label);
    } else {
      ASSERT_FALSE(label.ok());
      EXPECT_EQ(label.error(), AdvertiseError::bad_name());
    }
  }
  EXPECT_EQ(service_instance_name("Studio PC"), "Studio PC._lintra._udp.local");
  EXPECT_EQ(debug_text(AdvertiseError::with_status(9002)), "Status(9002)");
  EXPECT_EQ(debug_text(AdvertiseError::timeout()), "Timeout");
  EXPECT_EQ(debug_text(AdvertiseError::bad_name()), "BadName");
}

// Only an address that came or went makes the advertisement anew: lifetime and flag changes
// would otherwise withdraw it every time an IPv6 privacy address renews.
TEST(TrayPlatformTest, OnlyAddressesThatComeOrGoRenewTheAdvertisement) {
  struct Case {
    AddressChange change;
    bool renews;
  };
  const Case cases[] = {
      {AddressChange::Added, true},
      {AddressChange::Deleted, true},
      {AddressChange::Parameters, false},
      {AddressChange::Initial, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.change));
    EXPECT_EQ(changes_address_set(c.change), c.renews);
  }
}

TEST(TrayPlatformTest, AwayStateFromTheProbe) {
  struct Case {
    DesktopProbeResult probe;
    bool asleep;
    AwayState expected;
  };
  const std::vector<Case> cases = {
      {{0, 1}, false, AwayState::Present},
      {{1, 1}, false, AwayState::Locked},
      {{1, 0}, false, AwayState::Locked},
      {{0, 0}, false, AwayState::SwitchedAway},
      // What the probe cannot tell counts as present.
      {{2, 1}, false, AwayState::Present},
      {{0, 2}, false, AwayState::Present},
      {{2, 0}, false, AwayState::SwitchedAway},
      {{0, 1}, true, AwayState::Asleep},
      {{1, 0}, true, AwayState::Asleep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.probe.input_desktop) << "/"
                                    << int(c.probe.console_session) << " asleep=" << c.asleep);
    EXPECT_EQ(away_state_from_probe(c.probe, c.asleep), c.expected);
  }
}

TEST(TrayPlatformTest, MessageBoxStyles) {
  struct Case {
    TrayBox box;
    bool in_front;
    std::uint32_t style;
  };
  const Case cases[] = {
      // MB_SETFOREGROUND | MB_ICONINFORMATION, and MB_TOPMOST in front.
      {TrayBox::Info, false, 0x10040},
      {TrayBox::Info, true, 0x50040},
      // MB_SETFOREGROUND | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_YESNO: Enter answers No.
      {TrayBox::Question, false, 0x10124},
      {TrayBox::Question, true, 0x50124},
      // MB_SETFOREGROUND | MB_ICONERROR | MB_TOPMOST, always.
      {TrayBox::StartFailure, false, 0x50010},
      {TrayBox::StartFailure, true, 0x50010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.box) << " in front=" << c.in_front);
    EXPECT_EQ(message_box_style(c.box, c.in_front), c.style);
  }
}

// Dialogs that answer from a script and record what they showed; `inside` runs while a box is
// open, as a window's message loop would dispatch there.
class ScriptedDialogs final : public TrayDialogs {
 public:
  void show_info(std::string_view text, const std::optional<std::string>& qr,
                 bool in_front) override {
    shown.push_back("info:" + std::string(text) + (qr ? " qr:" + *qr : "") +
                    (in_front ? " in front" : ""));
    open_box();
  }
  bool ask_yes_no(std::string_view question, bool in_front) override {
    shown.push_back("ask:" + std::string(question) + (in_front ? " in front" : ""));
    open_box();
    return answer_yes;
  }

  std::vector<std::string> shown;
  bool answer_yes = false;
  std::function<void()> inside;

 private:
  void open_box() {
    if (auto run = std::exchange(inside, {}))
      run();
  }
};

TEST(TrayPlatformTest, HandlerSlotShowsEachKindOfReply) {
  TrayHandlerSlot slot;
  ScriptedDialogs dialogs;
  std::vector<std::string> ran;
  slot.install([&](TrayCommand command) -> TrayReply {
    switch (command) {
      case TrayCommand::PairWithCode: {
        TrayReply reply = TrayReply::info("code");
        reply.qr = "LINTRA-PAIR:x";
        return reply;
      }
      case TrayCommand::AllowAsker:
        return TrayReply::info_then("waiting", [&] { ran.push_back("stop waiting"); });
      case TrayCommand::ForgetAll:
        return TrayReply::ask("forget?", [&](bool yes) -> std::optional<std::string> {
          ran.push_back(yes ? "yes" : "no");
          if (yes)
            return std::string("failed");
          return std::nullopt;
        });
      default:
        return TrayReply::none();
    }
  });

  slot.dispatch(TrayCommand::Quit, dialogs);
  slot.dispatch(TrayCommand::PairWithCode, dialogs);
  slot.dispatch(TrayCommand::AllowAsker, dialogs);
  slot.dispatch(TrayCommand::ForgetAll, dialogs);
  dialogs.answer_yes = true;
  slot.dispatch(TrayCommand::ForgetAll, dialogs);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"info:code qr:LINTRA-PAIR:x", "info:waiting",
                                                     "ask:forget?", "ask:forget?", "info:failed"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"stop waiting", "no", "yes"}));
}

TEST(TrayPlatformTest, CommandsWhileABoxIsOpenAreHandledButNotFromInsideTheHandler) {
  TrayHandlerSlot slot;
  ScriptedDialogs dialogs;
  std::vector<TrayCommand> handled;
  slot.install([&](TrayCommand command) -> TrayReply {
    handled.push_back(command);
    // A command arriving while the handler runs (a re-entered message loop) is dropped.
    if (command == TrayCommand::AllowAsker)
      slot.dispatch(TrayCommand::DisplayChanged, dialogs);
    if (command == TrayCommand::Wake)
      return TrayReply::ask("allow?", [](bool) { return std::nullopt; });
    return TrayReply::info_then("waiting", [] {});
  });
  // While the waiting box is open, an iPad asks.
  dialogs.inside = [&] { slot.dispatch(TrayCommand::Wake, dialogs); };
  slot.dispatch(TrayCommand::AllowAsker, dialogs);
  EXPECT_EQ(handled, (std::vector<TrayCommand>{TrayCommand::AllowAsker, TrayCommand::Wake}));
  // The question of the wake comes in front; the box the user opened does not.
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"info:waiting", "ask:allow? in front"}));
}

}  // namespace
}  // namespace tamrin

/*
 * Turns each tray command into the reply the tray shows, working only through the shared
 * TrayContext. Trust changes run inside trust->with, which runs the given step on the state and
 * returns that step's result; cable steps go through the host. Questions come back as
 * TrayReply::ask with a callback that gets the user's yes or no and returns optional text, nullopt
 * when there is nothing more to say. The callbacks hold the context by reference, so the context
 * must outlive any reply that is still open.
 */
#include "connector/tray/tray_commands.hpp"

#include <fmt/format.h>

#include <utility>

#include "connector/log.hpp"
#include "core/pairing/allow_code.hpp"

namespace tamrin {
namespace {

// Opens a new offer under the trust lock, stamped with the clock. The text carries the short code
// and reply.qr carries the full offer text, and pairing_shown restarts the firewall-hint minute.
TrayReply pair_with_code(const TrayContext& context) {
  const OfferOpened offer = context.trust->with([&](TrustState& state) {
    return state.open_offer(context.identity->fingerprint, context.display_name, context.clock());
  });
  // The texts are string_view constants, so fmt::runtime formats them without compile-time checks
  // of their placeholders.
  TrayReply reply = TrayReply::info(
      fmt::format(fmt::runtime(kPairWithCodeText), context.display_name, offer.code_text));
  if (context.pairing_shown)
    context.pairing_shown();
  reply.qr = offer.offer_text;
  return reply;
}

TrayReply allow_asker(const TrayContext& context) {
  // Turns listening on and counts as a shown wait for the firewall hint; the step passed to
  // info_then turns listening off again.
  context.trust->with([](TrustState& state) { return state.set_listening(true); });
  if (context.pairing_shown)
    context.pairing_shown();
  return TrayReply::info_then(
      fmt::format(fmt::runtime(kAllowWaitingText), context.display_name), [&context] {
        // set_listening(false) returns the connection it dropped, if any, and that iPad is then
        // refused with not_listening.
        const std::optional<std::uint64_t> dropped =
            context.trust->with([](TrustState& state) { return state.set_listening(false); });
        if (dropped) {
          context.send_allow_verdict(
              *dropped, AllowVerdict{AllowVerdict::Refused{AllowOutcome::not_listening()}});
        }
      });
}

// Runs on the Wake command: it takes the pending allow request from the host, or shows nothing
// when none is pending.
TrayReply answer_allow_request(const TrayContext& context) {
  const std::optional<AllowPrompt> prompt = context.host->take_allow_request();
  if (!prompt)
    return TrayReply::none();
  const AllowCode code{prompt->code};
  // The shown connection, fingerprint and code travel into the callback, so decide judges exactly
  // the request the user saw.
  return TrayReply::ask(
      fmt::format(fmt::runtime(kAllowQuestion), prompt->name, display_text(code)),
      [&context, shown = ShownAllowRequest{prompt->connection, prompt->fingerprint, code}](
          bool yes) -> std::optional<std::string> {
        const std::optional<AllowPromptAnswer> answer = context.trust->with(
            [&](TrustState& state) { return state.decide(shown, yes, context.clock()); });
        // Nothing when the request ended while the question was open; the iPad was told then.
        if (!answer)
          return std::nullopt;
        // A refusal outcome goes to the iPad as Refused; any other answer is sent as Accepted.
        if (const std::optional<AllowOutcome> refusal = answer->refusal())
          context.send_allow_verdict(answer->connection,
                                     AllowVerdict{AllowVerdict::Refused{*refusal}});
        else
          context.send_allow_verdict(answer->connection, AllowVerdict{AllowVerdict::Accepted{}});
        return std::nullopt;
      });
}

// Maps a commit outcome to the line shown after Yes; StorageFailed also logs the store's error
// when one is given.
std::optional<std::string> cable_answer_text(const CablePrompt& shown,
                                             const std::optional<CablePairOutcome>& outcome) {
  // Taken by now, expired, or another iPad's request.
  if (!outcome)
    return std::string(kCableGoneText);
  const std::string& name = shown.request.name;
  switch (outcome->kind) {
    case CablePairOutcome::Kind::Paired:
      return fmt::format(fmt::runtime(kCablePairedText), name);
    case CablePairOutcome::Kind::AlreadyPaired:
      return fmt::format(fmt::runtime(kCableAlreadyPairedText), name);
    case CablePairOutcome::Kind::BookFull:
      return fmt::format(fmt::runtime(kCableBookFullText), name);
    case CablePairOutcome::Kind::StorageFailed:
      if (outcome->error)
        log_write(LogLevel::Warning,
                  fmt::format("cable pairing not saved: {}", display_text(*outcome->error)));
      return std::string(kCableSaveFailedText);
    case CablePairOutcome::Kind::IdentityChanged:
      // Names are not compared for the cable, so the book cannot object to one.
      break;
  }
  // IdentityChanged, and any value outside the enum, end here with the save-failed text.
  return std::string(kCableSaveFailedText);
}

// With no cable request waiting, the user gets a notice instead of a question. The prompt is
// copied into the callback so that the commit names the request that was shown.
TrayReply pair_on_cable(const TrayContext& context) {
  const std::optional<CablePrompt> prompt = context.host->cable_prompt();
  if (!prompt)
    return TrayReply::info(std::string(kNoCableRequestText));
  return TrayReply::ask(
      fmt::format(fmt::runtime(kCableQuestion), prompt->request.name, prompt->code),
      [&context, shown = *prompt](bool yes) -> std::optional<std::string> {
        // No leaves the request waiting until its deadline.
        if (!yes)
          return std::nullopt;
        return cable_answer_text(shown, context.host->commit_cable_request(shown));
      });
}

// Forgets every pairing only after Yes; a failed forget_all returns kForgetFailedText, and success
// returns nothing more.
TrayReply forget_all(const TrayContext& context) {
  return TrayReply::ask(
      std::string(kForgetQuestion), [&context](bool yes) -> std::optional<std::string> {
        if (!yes)
          return std::nullopt;
        const bool forgotten =
            context.trust->with([](TrustState& state) { return state.forget_all().ok(); });
        if (!forgotten)
          return std::string(kForgetFailedText);
        return std::nullopt;
      });
}

void display_changed(const TrayContext& context) {
  // A size below 1 on either side, such as 1920 by 0, is dropped, so the host never gets an empty
  // screen.
  const ScreenSize screen = context.ink->primary_screen_size();
  if (screen.width < 1 || screen.height < 1)
    return;
  context.host->display_changed(screen);
}

}  // namespace

// The handler runs on the tray's thread, so each case only takes short steps or posts work
// elsewhere.
TrayReply handle_tray_command(const TrayContext& context, TrayCommand command) {
  switch (command) {
    case TrayCommand::PairWithCode:
      return pair_with_code(context);
    case TrayCommand::AllowAsker:
      return allow_asker(context);
    case TrayCommand::PairOnCable:
      return pair_on_cable(context);
    case TrayCommand::ForgetAll:
      return forget_all(context);
    case TrayCommand::Quit:
      // Quit only releases every link with kStoppingReason and shows nothing.
      context.host->release_all(kStoppingReason);
      return TrayReply::none();
    case TrayCommand::Wake:
      return answer_allow_request(context);
    case TrayCommand::DisplayChanged:
      display_changed(context);
      return TrayReply::none();
    case TrayCommand::Suspended:
      // The flag is set at once for the desktop watch, while the host's suspend is posted to the
      // executor so that it runs off the tray's thread.
      context.asleep->store(true);
      asio::post(context.executor, [host = context.host] { host->suspend(AwayState::Asleep); });
      return TrayReply::none();
    case TrayCommand::Resumed:
      // The watch reports the desktop as it finds it on its next look.
      context.asleep->store(false);
      // network_changed may be empty, so it is checked first; when present it makes the
      // advertisement anew after the resume.
      if (context.network_changed)
        context.network_changed();
      return TrayReply::none();
  }
  // Reached only for a value outside TrayCommand's named cases.
  return TrayReply::none();
}

}  // namespace tamrin

#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/input/input_sink.hpp"
#include "core/log_level.hpp"
#include "core/receiver/link_key.hpp"

namespace tamrin {

// One front-app frame for a link (a T, F or R answer, or a B notice).
struct LinkAnswer {
  LinkKey link;
  Bytes payload;

  friend bool operator==(const LinkAnswer&, const LinkAnswer&) = default;
};

struct LogNote {
  LogLevel level = LogLevel::Info;
  std::string text;
};

// A release of held input, logged as a warning only when something failed to let go.
struct ReleaseNote {
  std::string_view reason;  // one of the fixed release reasons
  ReleaseResult result;
};

// What handling input under the host lock asks the host to do once the lock is let go: nothing
// may wait, send or take the logger's lock while the host lock is held.
struct HostNotes {
  std::vector<LinkAnswer> answers;
  // Log lines and release results, in the order they happened.
  std::vector<std::variant<LogNote, ReleaseNote>> logs;

  void answer(const LinkKey& link, Bytes payload) { answers.push_back({link, std::move(payload)}); }
  void log(LogLevel level, std::string text) { logs.emplace_back(LogNote{level, std::move(text)}); }
  void release(std::string_view reason, ReleaseResult result) {
    logs.emplace_back(ReleaseNote{reason, std::move(result)});
  }
};

// Fixed release reasons of the routing.
inline constexpr std::string_view kControllerChanged = "controller changed";
inline constexpr std::string_view kKeysHandedOver = "keys handed over";
inline constexpr std::string_view kPenStepFailed = "pen step failed";

}  // namespace tamrin

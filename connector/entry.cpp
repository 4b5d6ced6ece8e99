#include "connector/entry.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "connector/entry_ink.hpp"
#include "connector/headless/counting_sinks.hpp"
#include "connector/headless/headless.hpp"
#include "connector/headless/headless_strokes.hpp"
#include "connector/host/host.hpp"
#include "connector/log.hpp"
#include "connector/platform/entry_platform.hpp"
#include "connector/platform/tray_platform.hpp"
#include "connector/runtime.hpp"
#include "connector/tray/tray_app.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/trust/memory_trust_store.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "core/trust/trust_state.hpp"

namespace tamrin {
namespace {

// A start-up step failed: the report names the step and its cause, and nothing is cleaned up.
[[noreturn]] void fatal(std::string_view word, std::string_view cause) {
  log_fatal(fmt::format("{}: {}", word, cause));
}

// Where the picture of the received strokes goes, when a tester asked for one.
std::optional<std::filesystem::path> pen_picture_path() {
  const char* path = std::getenv("TAMRIN_PEN_SVG");
  if (path == nullptr || *path == '\0')
    return std::nullopt;
  return std::filesystem::path(path);
}

void write_pen_picture(const HeadlessStrokes& strokes, const std::filesystem::path& path) {
  const auto written = write_text_file(path, strokes.svg());
  if (!written.ok()) {
    log_write(LogLevel::Warning, fmt::format("pen picture: {}", written.error()));
    return;
  }
  log_write(LogLevel::Info, fmt::format("pen picture written to {}", path.string()));
}

}  // namespace

int run_tray_application() {
  return run_tray_app(*system_tray_platform());
}

int run_headless_entry(Arguments arguments, InkPlatform& ink_platform) {
  if (!has_flag(arguments, "--headless")) {
    std::cerr << kUsageText;
    return 2;
  }
  log_init(std::nullopt);

  std::unique_ptr<InputSink> windows_sink;
  if (has_flag(arguments, "--ink")) {
    auto ink = start_ink(ink_platform);
    if (!ink.ok()) {
      std::cerr << ink.error().text << '\n';
      return 1;
    }
    std::cout << screen_line(ink->screen) << '\n' << std::flush;
    windows_sink = std::move(ink->sink);
  }

  const HeadlessOptions options = read_headless_options(arguments);

  auto identity = fresh_identity(options.name);
  if (!identity.ok())
    fatal("identity", display_text(identity.error()));
  auto shared_identity = std::make_shared<const LinkIdentity>(std::move(identity).value());

  auto trust_state = TrustState::open(std::make_shared<MemoryTrustStore>());
  if (!trust_state.ok())
    fatal("trust", display_text(trust_state.error()));
  auto trust = std::make_shared<SharedTrustState>(std::move(trust_state).value());

  auto runtime = Runtime::start();
  if (!runtime.ok())
    fatal("runtime", runtime.error().text);

  const std::optional<std::filesystem::path> picture = pen_picture_path();
  std::shared_ptr<HeadlessStrokes> strokes;
  if (picture) {
    strokes = std::make_shared<HeadlessStrokes>(windows_sink ? windows_sink->screen_size()
                                                             : CountingSinks::kScreen);
  }
  auto host = std::make_shared<Host>(
      HostConfig{},
      std::make_unique<CountingSinks>(std::cout, headless_totals(), std::move(windows_sink),
                                      strokes, input_record_from_environment()));

  const auto run = run_headless(**runtime, options, shared_identity, trust, host, std::cout);
  if (!run.ok())
    fatal(run.error().word, run.error().cause);
  (*runtime)->stop();

  if (picture)
    write_pen_picture(*strokes, *picture);
  std::cout << '\n' << totals_line(headless_totals()) << '\n' << std::flush;
  return 0;
}

}  // namespace tamrin

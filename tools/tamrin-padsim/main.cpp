// tamrin-padsim: the simulated iPad. See usage_text() for the command line.
#include <fmt/format.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/tamrin-padsim/exit_status.hpp"
#include "tools/tamrin-padsim/foreign_key.hpp"
#include "tools/tamrin-padsim/garbage_flood.hpp"
#include "tools/tamrin-padsim/identity_file.hpp"
#include "tools/tamrin-padsim/options.hpp"
#include "tools/tamrin-padsim/pad_link.hpp"
#include "tools/tamrin-padsim/usb_run.hpp"

using namespace tamrin::padsim;

namespace {

// Flushed line by line: tests and scripts read the output while the run goes on.
void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The same plan on one connection after another until the time is up; the last outcome is the
// run's.
ExitStatus retry_until(asio::io_context& io, const Options& options, const PadIdentity& identity) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(options.retry_seconds));
  ExitStatus last = ExitStatus::ConnectFailed;
  for (std::uint64_t attempt = 1; std::chrono::steady_clock::now() < until; ++attempt) {
    PadLink link(io, options, identity, "try=" + std::to_string(attempt) + " ", print_line, {},
                 [&last](ExitStatus status) { last = status; });
    link.start();
    io.restart();
    io.run();
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_options(args);
  if (!options) {
    std::fprintf(stderr, "tamrin-padsim: %s\nsee tamrin-padsim --help\n", options.error().c_str());
    return static_cast<int>(ExitStatus::Usage);
  }
  if (options->help) {
    std::fputs(usage_text().c_str(), stdout);
    return static_cast<int>(ExitStatus::Success);
  }
  if (options->garbage_udp_seconds > 0) {
    auto flood = flood_garbage_udp(options->host, options->port, options->garbage_udp_seconds,
                                   options->shaper.seed);
    if (!flood) {
      std::fprintf(stderr, "tamrin-padsim: %s\n", flood.error().c_str());
      return static_cast<int>(ExitStatus::ConnectFailed);
    }
    print_line(fmt::format("sent garbage-udp={} seconds={:.3f}", flood->packets, flood->seconds));
    return static_cast<int>(ExitStatus::Success);
  }

  auto identity = options->key_type ? foreign_pad_identity(*options->key_type, options->name)
                  : options->identity_path
                      ? load_or_create_identity_file(*options->identity_path, options->name)
                      : fresh_pad_identity(options->name);
  if (!identity) {
    std::fprintf(stderr, "tamrin-padsim: identity: %s\n", identity.error().c_str());
    return static_cast<int>(ExitStatus::Usage);
  }

  if (options->usb)
    return static_cast<int>(run_usb(*options, *identity, print_line));

  asio::io_context io;
  if (options->retry_seconds > 0)
    return static_cast<int>(retry_until(io, *options, *identity));
  const std::uint32_t count = options->connections;
  std::vector<std::optional<ExitStatus>> outcomes(count);
  std::vector<std::unique_ptr<PadLink>> links;
  // Each connection starts once the one before it is established or has ended, so the
  // connector numbers and admits them in order.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string label = count > 1 ? "conn=" + std::to_string(i + 1) + " " : "";
    auto start_next = [&links, &io, i] {
      if (i + 1 < links.size())
        asio::post(io, [&links, i] { links[i + 1]->start(); });
    };
    links.push_back(
        std::make_unique<PadLink>(io, *options, *identity, label, print_line, start_next,
                                  [&outcomes, i](ExitStatus status) { outcomes[i] = status; }));
  }
  links.front()->start();
  io.run();

  for (const auto& outcome : outcomes)
    if (outcome.value_or(ExitStatus::ConnectFailed) != ExitStatus::Success)
      return static_cast<int>(outcome.value_or(ExitStatus::ConnectFailed));
  return static_cast<int>(ExitStatus::Success);
}

// tamrin-padsim: the simulated iPad. See usage_text() for the command line.
#include <asio.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/tamrin-padsim/exit_status.hpp"
#include "tools/tamrin-padsim/foreign_key.hpp"
#include "tools/tamrin-padsim/identity_file.hpp"
#include "tools/tamrin-padsim/options.hpp"
#include "tools/tamrin-padsim/pad_link.hpp"

using namespace tamrin::padsim;

namespace {

// Flushed line by line: tests and scripts read the output while the run goes on.
void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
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

  auto identity = options->key_type ? foreign_pad_identity(*options->key_type, options->name)
                  : options->identity_path
                      ? load_or_create_identity_file(*options->identity_path, options->name)
                      : fresh_pad_identity(options->name);
  if (!identity) {
    std::fprintf(stderr, "tamrin-padsim: identity: %s\n", identity.error().c_str());
    return static_cast<int>(ExitStatus::Usage);
  }

  asio::io_context io;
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

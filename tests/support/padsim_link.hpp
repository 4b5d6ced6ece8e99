#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/peer_fingerprint.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listener_fixture.hpp"

namespace tamrin::test {

inline bool has_line(const std::string& out, const std::string& start) {
  return out.rfind(start, 0) == 0 || out.find("\n" + start) != std::string::npos ||
         out.find(" " + start) != std::string::npos;
}

// The listener with the simulated iPad as its client (tests whose name starts with quic_).
class PadsimLink : public ListenerFixture {
 protected:
  std::string padsim() const {
#ifdef TAMRIN_PADSIM
    return TAMRIN_PADSIM;
#else
    ADD_FAILURE() << "the simulated iPad was not built; these tests need it";
    return "/nonexistent/tamrin-padsim";
#endif
  }

  std::vector<std::string> args_for(const std::string& key, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--connect",     address(),
                                     "--identity",    key,
                                     "--fingerprint", full_text(identity->fingerprint)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Runs the simulated iPad to its end; it must run.
  ChildProcess::Outcome run_pad(const std::string& key, std::vector<std::string> extra,
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto outcome = run_program(padsim(), args_for(key, std::move(extra)), limit);
    EXPECT_TRUE(outcome.status) << "the simulated iPad did not run to its end\n"
                                << outcome.out << outcome.err;
    return outcome;
  }

  std::unique_ptr<ChildProcess> start_pad(const std::string& key, std::vector<std::string> extra) {
    return std::make_unique<ChildProcess>(padsim(), args_for(key, std::move(extra)));
  }

  std::vector<LinkEnd> ends() const {
    std::vector<LinkEnd> out;
    for (const auto& [connection, end] : host->closed()) {
      out.push_back(end);
    }
    return out;
  }
};

}  // namespace tamrin::test

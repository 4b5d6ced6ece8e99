#include "tests/support/headless_connector.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <regex>

namespace tamrin::test {
namespace {

std::optional<std::string> value_after(PipedProgram& connector, const std::string& prefix,
                                       std::chrono::milliseconds timeout) {
  const std::optional<std::string> line = connector.read_line(timeout);
  if (!line) {
    ADD_FAILURE() << "no \"" << prefix << "\" line; standard error:\n" << connector.err();
    return std::nullopt;
  }
  if (line->rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "expected a \"" << prefix << "\" line, got \"" << *line << "\"";
    return std::nullopt;
  }
  return line->substr(prefix.size());
}

}  // namespace

std::optional<PipedProgram> start_with(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return PipedProgram::start(argv, environment);
}

std::optional<StartLines> read_start_lines(PipedProgram& connector,
                                           std::chrono::milliseconds timeout) {
  StartLines lines;
  const auto port = value_after(connector, "port=", timeout);
  if (!port)
    return std::nullopt;
  const auto parsed = std::from_chars(port->data(), port->data() + port->size(), lines.port);
  if (parsed.ec != std::errc() || parsed.ptr != port->data() + port->size()) {
    ADD_FAILURE() << "port=" << *port;
    return std::nullopt;
  }
  const auto fingerprint = value_after(connector, "fingerprint=", timeout);
  const auto code = fingerprint ? value_after(connector, "code=", timeout) : std::nullopt;
  const auto qr = code ? value_after(connector, "qr=", timeout) : std::nullopt;
  if (!qr)
    return std::nullopt;
  lines.fingerprint = *fingerprint;
  lines.code = *code;
  lines.qr = *qr;
  EXPECT_TRUE(std::regex_match(lines.fingerprint, std::regex("[0-9A-F]{64}"))) << lines.fingerprint;
  EXPECT_TRUE(
      std::regex_match(lines.code, std::regex("[0-9A-HJKMNP-TV-Z]{5}-[0-9A-HJKMNP-TV-Z]{5}")))
      << lines.code;
  EXPECT_TRUE(std::regex_match(lines.qr, std::regex("LINTRA-PAIR:[A-Za-z0-9_-]+"))) << lines.qr;
  return lines;
}

std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no free UDP port";
  }
  if (fd >= 0)
    ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace tamrin::test

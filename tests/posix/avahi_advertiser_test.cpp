// The advertisement through the real Avahi daemon, seen by avahi-browse as an iPad's browser
// would see it: type, instance name, port and (no) TXT data; withdrawn when dropped.
#include "posix/avahi_advertiser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/avahi_daemon.hpp"
#include "tests/support/piped_program.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;
using test::PipedProgram;

// One resolved service as avahi-browse -p prints it: "=;iface;proto;name;type;domain;host;
// address;port;txt".
struct Resolved {
  std::string name;
  std::string type;
  std::string domain;
  std::string port;
  std::string txt;
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ';'))
    fields.push_back(field);
  if (!line.empty() && line.back() == ';')
    fields.emplace_back();
  return fields;
}

// Every resolved _lintra._udp service of this name the daemon knows now (other programs, such
// as a tray started by another test, may advertise beside it).
std::vector<Resolved> browse(const std::string& name) {
  auto browser = PipedProgram::start({"/usr/bin/avahi-browse", "-rtp", "_lintra._udp"});
  if (!browser)
    return {};
  std::vector<Resolved> found;
  while (const std::optional<std::string> line = browser->read_line(10s)) {
    const std::vector<std::string> fields = split(*line);
    if (fields.size() == 10 && fields[0] == "=" && fields[3] == name)
      found.push_back({fields[3], fields[4], fields[5], fields[8], fields[9]});
  }
  const PipedProgram::Exit exit = browser->finish(10s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  return found;
}

// avahi-browse writes a space in a name as its decimal escape.
constexpr const char* kBrowsedName = "Studio\\032PC";

TEST(AvahiAdvertiserTest, RegisteredServiceIsSeenAndWithdrawnWhenDropped) {
  auto daemon = test::AvahiDaemon::start();
  ASSERT_TRUE(daemon);

  AvahiAdvertiser advertiser;
  // Blanks around the name are not part of the instance.
  auto advertised = advertiser.advertise("  Studio PC \t", 47999);
  ASSERT_TRUE(advertised.ok()) << debug_text(advertised.error());
  EXPECT_EQ((*advertised)->instance_name(), "Studio PC._lintra._udp.local");

  const std::vector<Resolved> found = browse(kBrowsedName);
  ASSERT_FALSE(found.empty());
  for (const Resolved& service : found) {
    EXPECT_EQ(service.type, "_lintra._udp");
    EXPECT_EQ(service.domain, "local");
    EXPECT_EQ(service.port, "47999");
    EXPECT_EQ(service.txt, "") << "the service carries no TXT data";
  }

  advertised = Err{AdvertiseError::timeout()};
  // The daemon also hears its own announcements on the loopback and keeps them until the
  // goodbye has gone round; the withdrawal has to show within a few browses.
  bool withdrawn = false;
  for (int browses = 0; browses < 10 && !withdrawn; ++browses)
    withdrawn = browse(kBrowsedName).empty();
  EXPECT_TRUE(withdrawn) << "still seen after the registration was dropped";
}

TEST(AvahiAdvertiserTest, NamesThatCannotBeAnInstanceAreRefusedBeforeTheDaemonIsAsked) {
  AvahiAdvertiser advertiser;
  // A DNS label holds at most 63 bytes.
  for (const std::string& name :
       {std::string(), std::string("  \t "), std::string("host.example"), std::string(64, 'a')}) {
    SCOPED_TRACE(name);
    const auto advertised = advertiser.advertise(name, 47999);
    ASSERT_FALSE(advertised.ok());
    EXPECT_EQ(advertised.error(), AdvertiseError::bad_name());
  }
}

TEST(AvahiAdvertiserTest, WithoutTheDaemonTheStatusSaysSo) {
  auto daemon = test::AvahiDaemon::start();
  ASSERT_TRUE(daemon);
  daemon->stop_avahi();

  AvahiAdvertiser advertiser;
  const auto advertised = advertiser.advertise("Studio PC", 47999);
  ASSERT_FALSE(advertised.ok());
  // AVAHI_ERR_NO_DAEMON, with its sign turned.
  EXPECT_EQ(debug_text(advertised.error()), "Status(26)");
}

}  // namespace
}  // namespace tamrin

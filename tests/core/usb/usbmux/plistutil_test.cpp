// libplist's plistutil as an independent judge of the property lists we write and read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/usb/usbmux/plist_reader.hpp"
#include "core/usb/usbmux/plist_writer.hpp"
#include "core/usb/usbmux/usbmux_request.hpp"

namespace tamrin {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets its own directory from mkdtemp, and TearDown removes it with everything plistutil
// wrote.
class Plistutil : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamrin-plistutil-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the buffer in place, so pattern then holds the real directory
    // name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Converts `input` with plistutil to `format` ("bin" or "xml"). plistutil exits with 0 even
  // when it cannot read its input, so success is judged by the output it leaves.
  std::string convert(const std::string& input, const std::string& format) {
    const fs::path in = dir_ / "in";
    const fs::path out = dir_ / "out";
    std::ofstream(in, std::ios::binary) << input;
    // Removing the old output first keeps a file left from the previous conversion from passing
    // for this one.
    fs::remove(out);
    const std::string command =
        "plistutil -i '" + in.string() + "' -o '" + out.string() + "' -f " + format + " 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so the exit code is read only when WIFEXITED says the
    // shell exited normally.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "plistutil did not run (status " << status << "); it comes with libplist-utils";
    EXPECT_TRUE(fs::exists(out)) << "plistutil could not convert:\n" << input;
    return fs::exists(out) ? read_file(out) : std::string();
  }

  fs::path dir_;
};

// Builds the value the reader should produce for written entries, wrapping whichever alternative
// each entry holds. insert_or_assign lets a repeated key keep its last value.
PlistValue as_value(const std::vector<PlistEntry>& entries) {
  PlistDict dict;
  for (const PlistEntry& entry : entries) {
    std::visit([&](const auto& value) { dict.insert_or_assign(entry.key, PlistValue{value}); },
               entry.value);
  }
  return PlistValue{std::move(dict)};
}

// Each document goes from our writer to plistutil's binary form, then back to plistutil's XML,
// then through our reader, and must equal the entries it started from.
TEST_F(Plistutil, ReadsWhatWeWriteAsTheSameValuesAndWritesWhatWeRead) {
  const std::vector<std::vector<PlistEntry>> documents = {
      {{"ClientVersionString", std::string(kUsbClientVersion)},
       {"MessageType", std::string("Listen")},
       {"ProgName", std::string(kUsbProgName)}},
      {{"ClientVersionString", std::string(kUsbClientVersion)},
       {"DeviceID", std::int64_t{2147483647}},
       {"MessageType", std::string("Connect")},
       {"PortNumber", std::int64_t{45496}},
       {"ProgName", std::string(kUsbProgName)}},
      {{"escapes", std::string("<&> &amp; &lt; \"double\" 'single'")},
       {"a<b&c>d", std::string("key escaped too")},
       {"unicode", std::string("Stift \xC3\xA9\xE2\x80\x94\xF0\x9F\x96\x8A")},
       {"white space", std::string("  two\tlines\n ")},
       {"empty", std::string()},
       {"", std::string("empty key")}},
      {{"zero", std::int64_t{0}},
       {"minus one", std::int64_t{-1}},
       {"smallest", std::numeric_limits<std::int64_t>::min()},
       {"largest", std::numeric_limits<std::int64_t>::max()}},
      {},
  };
  // The list ends with an empty entry set, so an empty dict must survive the trip too.
  for (const auto& entries : documents) {
    const std::string ours = write_plist(entries);
    SCOPED_TRACE(ours);
    const std::string binary = convert(ours, "bin");
    // Binary property lists begin with bplist00, so this confirms that plistutil really produced
    // the binary form before converting it back.
    ASSERT_TRUE(binary.starts_with("bplist00"));
    const std::string theirs = convert(binary, "xml");
    const auto read = read_plist(theirs);
    ASSERT_TRUE(read.has_value()) << "our reader refused plistutil's output:\n" << theirs;
    EXPECT_EQ(*read, as_value(entries)) << theirs;
  }
}

// Both sides go through read_plist, because plistutil's XML layout can differ from the input even
// when the values match.
TEST_F(Plistutil, OurReaderAgreesWithPlistutilOnOtherValueTypes) {
  // Values we never write but must read as libplist means them.
  const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>hex</key><integer>0x10</integer>
	<key>references</key><string>&#x41;&#233;&#x1F58A;</string>
	<key>flags</key><array><true/><false/></array>
	<key>nested</key><dict><key>inner</key><dict/></dict>
	<key>bytes</key><data>AAEC/w==</data>
	<key>real</key><real>1.5</real>
</dict>
</plist>
)";
  const auto ours = read_plist(document);
  ASSERT_TRUE(ours.has_value());
  // Hexadecimal, references, booleans, nesting, data and reals must mean the same to plistutil as
  // to our reader.
  const auto theirs = read_plist(convert(convert(document, "bin"), "xml"));
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(*theirs, *ours);
}

}  // namespace
}  // namespace tamrin

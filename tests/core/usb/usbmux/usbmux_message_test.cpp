/*
 * Tests decode_usbmux_body, which parses a plist body into a UsbmuxMessage. A Result maps its
 * Number to a UsbmuxReply kind. An Attached message needs a DeviceID and a Properties dict, which
 * is read into a UsbDevice. A Detached message needs a DeviceID, and any other MessageType string
 * becomes Other. Failures carry a UsbmuxError whose display text names the missing or bad key, and
 * bodies above 64 KiB are refused. The display and debug text of replies and messages are pinned
 * too.
 */
#include "core/usb/usbmux/usbmux_message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/usbmux_bytes.hpp"

namespace tamrin {
namespace {

Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// A Result keeps both the mapped reply and the raw number; for example, 5 gives kind Other
// together with 5.
UsbmuxMessage result(UsbmuxReply::Kind kind, std::int64_t number) {
  return {UsbmuxMessage::Result{{kind, number}, number}};
}

UsbmuxMessage attached(UsbDevice device) {
  return {UsbmuxMessage::Attached{std::move(device)}};
}

const UsbDevice kIpad{3, "USB", 4779, "00008103-001"};

// Numbers 0, 1, 2, 3 and 6 have names, and 4, 5 and negatives fall to Other. Optional property
// fields that are missing or of the wrong type become absent rather than failing. DeviceID is
// accepted up to 2147483647.
TEST(UsbmuxBody, DecodesRepliesAndNotifications) {
  using Kind = UsbmuxReply::Kind;
  const struct {
    const char* what;
    std::string body;
    UsbmuxMessage expected;
  } cases[] = {
      {"Result 0", result_body("0"), result(Kind::Ok, 0)},
      {"Result 1", result_body("1"), result(Kind::BadCommand, 1)},
      {"Result 2", result_body("2"), result(Kind::BadDevice, 2)},
      {"Result 3", result_body("3"), result(Kind::ConnectionRefused, 3)},
      {"Result 4", result_body("4"), result(Kind::Other, 4)},
      {"Result 5", result_body("5"), result(Kind::Other, 5)},
      {"Result 6", result_body("6"), result(Kind::BadVersion, 6)},
      {"negative Result", result_body("-1"), result(Kind::Other, -1)},
      {"Attached iPad", attached_body("3", ipad_properties("3")), attached(kIpad)},
      {"Attached without an inner DeviceID",
       attached_body("3",
                     "<key>ConnectionType</key>"
                     "<string>USB</string>"),
       attached({3, "USB", std::nullopt, std::nullopt})},
      {"Attached without ConnectionType",
       attached_body("9",
                     "<key>ProductID</key>"
                     "<integer>4779</integer>"),
       attached({9, std::nullopt, 4779, std::nullopt})},
      {"ProductID given as a string",
       attached_body("3",
                     "<key>ConnectionType</key>"
                     "<string>USB</string><key>ProductID"
                     "</key><string>4779</string>"),
       attached({3, "USB", std::nullopt, std::nullopt})},
      {"ConnectionType of another type",
       attached_body("3",
                     "<key>ConnectionType</key>"
                     "<integer>1</integer>"),
       attached({3, std::nullopt, std::nullopt, std::nullopt})},
      {"largest DeviceID", attached_body("2147483647", ""),
       attached({2147483647, std::nullopt, std::nullopt, std::nullopt})},
      {"Detached", detached_body("5"), {UsbmuxMessage::Detached{5}}},
      {"other MessageType",
       plist_dict("<key>MessageType</key><string>Paired</string>"),
       {UsbmuxMessage::Other{"Paired"}}},
      {"empty MessageType",
       plist_dict("<key>MessageType</key><string></string>"),
       {UsbmuxMessage::Other{""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decode_usbmux_body(bytes(c.body));
    ASSERT_TRUE(decoded.ok()) << display_text(decoded.error());
    // debug_text shows the decoded message when it differs from the expected one.
    EXPECT_EQ(*decoded, c.expected) << debug_text(*decoded);
  }
}

// A MessageType or Properties of the wrong type counts as missing. A Number or DeviceID of the
// wrong type is a BadValue. DeviceID must lie from 1 to 2147483647, and an inner DeviceID, when
// present, must equal the outer one.
TEST(UsbmuxBody, RefusesBodiesMissingWhatTheirTypeNeeds) {
  const struct {
    const char* what;
    std::string body;
    std::string error;
  } cases[] = {
      {"not XML", "hello", "NotAPlist"},
      {"array root", "<plist><array/></plist>", "NotAPlist"},
      {"no MessageType", plist_dict("<key>Number</key><integer>0</integer>"),
       "MissingKey(\"MessageType\")"},
      {"MessageType not a string", plist_dict("<key>MessageType</key><integer>1</integer>"),
       "MissingKey(\"MessageType\")"},
      {"Result without Number", plist_dict("<key>MessageType</key><string>Result</string>"),
       "MissingKey(\"Number\")"},
      {"Result with a string Number",
       plist_dict("<key>MessageType</key><string>Result</string>"
                  "<key>Number</key><string>0</string>"),
       "BadValue(\"Number\")"},
      {"Attached without DeviceID", plist_dict("<key>MessageType</key><string>Attached</string>"),
       "MissingKey(\"DeviceID\")"},
      {"DeviceID 0", attached_body("0", ""), "BadValue(\"DeviceID\")"},
      {"DeviceID 2147483648", attached_body("2147483648", ""), "BadValue(\"DeviceID\")"},
      {"negative DeviceID", attached_body("-3", ""), "BadValue(\"DeviceID\")"},
      {"DeviceID as a string",
       plist_dict("<key>DeviceID</key><string>3</string><key>"
                  "MessageType</key><string>Attached</string>"),
       "BadValue(\"DeviceID\")"},
      {"Attached without Properties",
       plist_dict("<key>DeviceID</key><integer>3</integer>"
                  "<key>MessageType</key><string>Attached"
                  "</string>"),
       "MissingKey(\"Properties\")"},
      {"Properties not a dict",
       plist_dict("<key>DeviceID</key><integer>3</integer><key>"
                  "MessageType</key><string>Attached</string><key>"
                  "Properties</key><array/>"),
       "MissingKey(\"Properties\")"},
      {"inner DeviceID differs", attached_body("3", ipad_properties("4")),
       "BadValue(\"Properties.DeviceID\")"},
      {"inner DeviceID as a string", attached_body("3", "<key>DeviceID</key><string>3</string>"),
       "BadValue(\"Properties.DeviceID\")"},
      {"Detached without DeviceID", plist_dict("<key>MessageType</key><string>Detached</string>"),
       "MissingKey(\"DeviceID\")"},
      {"Detached DeviceID 0", detached_body("0"), "BadValue(\"DeviceID\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decode_usbmux_body(bytes(c.body));
    // If a body decodes when it should not, the message printed is the one it was decoded to.
    ASSERT_FALSE(decoded.ok()) << debug_text(*decoded);
    EXPECT_EQ(display_text(decoded.error()), c.error);
  }
}

TEST(UsbmuxBody, RefusesBodiesOver64KiB) {
  const std::string frame = result_body("0");
  // The Result plist padded with trailing spaces to exactly 65536 bytes still decodes, since the
  // padding is white space after the root.
  std::string body = frame + std::string(65536 - frame.size(), ' ');
  EXPECT_TRUE(decode_usbmux_body(bytes(body)).ok());
  // One more byte, 65537 in all, must be refused.
  body += ' ';
  ASSERT_FALSE(decode_usbmux_body(bytes(body)).ok());
}

TEST(UsbmuxBody, PrintsRepliesAndMessages) {
  // Named replies print their name, and any other number prints as Other(n), negatives included.
  EXPECT_EQ(display_text(UsbmuxReply::from_number(0)), "Ok");
  EXPECT_EQ(display_text(UsbmuxReply::from_number(3)), "ConnectionRefused");
  EXPECT_EQ(display_text(UsbmuxReply::from_number(6)), "BadVersion");
  EXPECT_EQ(display_text(UsbmuxReply::from_number(4)), "Other(4)");
  EXPECT_EQ(display_text(UsbmuxReply::from_number(-7)), "Other(-7)");
  EXPECT_EQ(debug_text(attached(kIpad)),
            "Attached(UsbDevice { device_id: 3, connection_type: \"USB\", product_id: 4779, "
            "serial_number: \"00008103-001\" })");
  // Absent optional fields print as the word absent, not as empty values.
  EXPECT_EQ(debug_text(attached({3, std::nullopt, std::nullopt, std::nullopt})),
            "Attached(UsbDevice { device_id: 3, connection_type: absent, product_id: absent, "
            "serial_number: absent })");
  EXPECT_EQ(debug_text(UsbmuxMessage{UsbmuxMessage::Detached{5}}), "Detached { device_id: 5 }");
  EXPECT_EQ(debug_text(UsbmuxMessage{UsbmuxMessage::Other{"Paired"}}), "Other(\"Paired\")");
}

}  // namespace
}  // namespace tamrin

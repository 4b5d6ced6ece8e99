#pragma once

#include <cstdint>
#include <string>

namespace tamrin {

// Why a usbmuxd message could not be decoded: three header faults and three body faults.
struct UsbmuxError {
  enum class Kind : std::uint8_t {
    BadLength,
    BadVersion,
    BadMessageType,
    NotAPlist,
    MissingKey,
    BadValue,
  };

  Kind kind = Kind::NotAPlist;
  // BadLength: the length field; BadVersion: the version; BadMessageType: the type.
  std::uint64_t number = 0;
  // MissingKey, BadValue: the key's name.
  std::string key;

  static UsbmuxError bad_length(std::uint64_t length) { return {Kind::BadLength, length, {}}; }
  static UsbmuxError bad_version(std::uint32_t version) { return {Kind::BadVersion, version, {}}; }
  static UsbmuxError bad_message_type(std::uint32_t type) {
    return {Kind::BadMessageType, type, {}};
  }
  static UsbmuxError not_a_plist() { return {Kind::NotAPlist, 0, {}}; }
  static UsbmuxError missing_key(std::string key) { return {Kind::MissingKey, 0, std::move(key)}; }
  static UsbmuxError bad_value(std::string key) { return {Kind::BadValue, 0, std::move(key)}; }

  friend bool operator==(const UsbmuxError&, const UsbmuxError&) = default;
};

// The printed form used inside failure texts: "BadLength(16)", "NotAPlist",
// "MissingKey(\"Number\")".
std::string display_text(const UsbmuxError& error);

}  // namespace tamrin

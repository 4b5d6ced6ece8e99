#include "core/usb/usbmux/usbmux_message.hpp"

#include <fmt/format.h>

#include <string_view>

#include "core/overloaded.hpp"
#include "core/usb/usbmux/plist_reader.hpp"

namespace tamrin {

namespace {

constexpr std::int64_t kLargestDeviceId = 2147483647;

// DeviceID, 1 to 2147483647, as Attached and Detached both require it.
tamrin::Result<std::uint32_t, UsbmuxError> device_id_of(const PlistDict& dict) {
  const PlistValue* entry = find_entry(dict, "DeviceID");
  if (entry == nullptr)
    return Err{UsbmuxError::missing_key("DeviceID")};
  const auto* id = std::get_if<std::int64_t>(&entry->value);
  if (id == nullptr || *id < 1 || *id > kLargestDeviceId)
    return Err{UsbmuxError::bad_value("DeviceID")};
  return static_cast<std::uint32_t>(*id);
}

tamrin::Result<UsbmuxMessage, UsbmuxError> attached(const PlistDict& dict) {
  auto id = device_id_of(dict);
  if (!id)
    return Err{id.error()};
  const PlistValue* properties_entry = find_entry(dict, "Properties");
  const auto* properties =
      properties_entry == nullptr ? nullptr : std::get_if<PlistDict>(&properties_entry->value);
  if (properties == nullptr)
    return Err{UsbmuxError::missing_key("Properties")};
  if (const PlistValue* inner = find_entry(*properties, "DeviceID")) {
    const auto* inner_id = std::get_if<std::int64_t>(&inner->value);
    if (inner_id == nullptr || *inner_id != static_cast<std::int64_t>(*id))
      return Err{UsbmuxError::bad_value("Properties.DeviceID")};
  }

  UsbDevice device;
  device.device_id = *id;
  // Fields of another type than expected are left out rather than refused.
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const PlistValue* entry = find_entry(*properties, key);
    const auto* value = entry == nullptr ? nullptr : std::get_if<std::string>(&entry->value);
    return value == nullptr ? std::nullopt : std::optional<std::string>(*value);
  };
  device.connection_type = text("ConnectionType");
  device.serial_number = text("SerialNumber");
  if (const PlistValue* product = find_entry(*properties, "ProductID")) {
    if (const auto* number = std::get_if<std::int64_t>(&product->value))
      device.product_id = *number;
  }
  return UsbmuxMessage{UsbmuxMessage::Attached{std::move(device)}};
}

std::string optional_text(const std::optional<std::string>& value) {
  return value ? fmt::format("\"{}\"", *value) : "absent";
}

}  // namespace

UsbmuxReply UsbmuxReply::from_number(std::int64_t number) {
  switch (number) {
    case 0:
      return {Kind::Ok, number};
    case 1:
      return {Kind::BadCommand, number};
    case 2:
      return {Kind::BadDevice, number};
    case 3:
      return {Kind::ConnectionRefused, number};
    case 6:
      return {Kind::BadVersion, number};
    default:
      return {Kind::Other, number};
  }
}

std::string display_text(const UsbmuxReply& reply) {
  using Kind = UsbmuxReply::Kind;
  switch (reply.kind) {
    case Kind::Ok:
      return "Ok";
    case Kind::BadCommand:
      return "BadCommand";
    case Kind::BadDevice:
      return "BadDevice";
    case Kind::ConnectionRefused:
      return "ConnectionRefused";
    case Kind::BadVersion:
      return "BadVersion";
    case Kind::Other:
      return fmt::format("Other({})", reply.number);
  }
  return "Ok";
}

std::string debug_text(const UsbDevice& device) {
  return fmt::format(
      "UsbDevice {{ device_id: {}, connection_type: {}, product_id: {}, serial_number: {} }}",
      device.device_id, optional_text(device.connection_type),
      device.product_id ? fmt::format("{}", *device.product_id) : "absent",
      optional_text(device.serial_number));
}

std::string debug_text(const UsbmuxMessage& message) {
  return std::visit(Overloaded{
                        [](const UsbmuxMessage::Result& result) {
                          return fmt::format("Result {{ reply: {}, number: {} }}",
                                             display_text(result.reply), result.number);
                        },
                        [](const UsbmuxMessage::Attached& attached) {
                          return fmt::format("Attached({})", debug_text(attached.device));
                        },
                        [](const UsbmuxMessage::Detached& detached) {
                          return fmt::format("Detached {{ device_id: {} }}", detached.device_id);
                        },
                        [](const UsbmuxMessage::Other& other) {
                          return fmt::format("Other(\"{}\")", other.message_type);
                        },
                    },
                    message.value);
}

tamrin::Result<UsbmuxMessage, UsbmuxError> decode_usbmux_body(ByteView body) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  const auto plist = read_plist(text);
  const auto* dict = plist ? std::get_if<PlistDict>(&plist->value) : nullptr;
  if (dict == nullptr)
    return Err{UsbmuxError::not_a_plist()};

  const PlistValue* type_entry = find_entry(*dict, "MessageType");
  const auto* type = type_entry ? std::get_if<std::string>(&type_entry->value) : nullptr;
  if (type == nullptr)
    return Err{UsbmuxError::missing_key("MessageType")};

  if (*type == "Result") {
    const PlistValue* entry = find_entry(*dict, "Number");
    if (entry == nullptr)
      return Err{UsbmuxError::missing_key("Number")};
    const auto* number = std::get_if<std::int64_t>(&entry->value);
    if (number == nullptr)
      return Err{UsbmuxError::bad_value("Number")};
    return UsbmuxMessage{UsbmuxMessage::Result{UsbmuxReply::from_number(*number), *number}};
  }
  if (*type == "Attached")
    return attached(*dict);
  if (*type == "Detached") {
    auto id = device_id_of(*dict);
    if (!id)
      return Err{id.error()};
    return UsbmuxMessage{UsbmuxMessage::Detached{*id}};
  }
  return UsbmuxMessage{UsbmuxMessage::Other{*type}};
}

}  // namespace tamrin

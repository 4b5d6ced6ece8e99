#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamrin {

// The DNS-SD service type the iPads browse for.
inline constexpr std::string_view kServiceType = "_lintra._udp";

// Why the advertisement could not be made.
struct AdvertiseError {
  enum class Kind : std::uint8_t {
    // The name service answered with this status code (0 when it gave no code).
    Status,
    // No answer within the wait.
    Timeout,
    // The display name cannot name a service instance.
    BadName,
  };

  Kind kind = Kind::Status;
  std::uint32_t status = 0;

  static AdvertiseError with_status(std::uint32_t status) { return {Kind::Status, status}; }
  static AdvertiseError timeout() { return {Kind::Timeout, 0}; }
  static AdvertiseError bad_name() { return {Kind::BadName, 0}; }

  friend bool operator==(const AdvertiseError&, const AdvertiseError&) = default;
};

// "Status(9002)", "Timeout", "BadName": the form the log shows.
std::string debug_text(const AdvertiseError& error);

// The instance label made from the display name: trimmed of white space at both ends, 1 to 63
// bytes, without a full stop (it would split the DNS label). Otherwise BadName.
Result<std::string, AdvertiseError> service_instance_label(std::string_view display_name);

// "Studio PC._lintra._udp.local" for the label "Studio PC".
std::string service_instance_name(std::string_view label);

// A live registration; destroying it withdraws the service.
class Advertisement {
 public:
  virtual ~Advertisement() = default;
  // The full instance name, for the log.
  virtual const std::string& instance_name() const = 0;
};

// Registers this computer's service on the local network. advertise blocks until the name
// service has answered (at most about 5 s), so callers run it on a blocking worker.
class ServiceAdvertiser {
 public:
  virtual ~ServiceAdvertiser() = default;
  virtual Result<std::unique_ptr<Advertisement>, AdvertiseError> advertise(
      std::string_view display_name, std::uint16_t port) = 0;
};

}  // namespace tamrin

#pragma once

#include <optional>
#include <string>

namespace tamrin {

// The computer's physical DNS host name as Windows gives it, in UTF-8 and not cleaned. Nothing
// when Windows has none, reports an unlikely size (over 1024 units), fails, or gives broken
// UTF-16.
std::optional<std::string> computer_dns_host_name();

}  // namespace tamrin

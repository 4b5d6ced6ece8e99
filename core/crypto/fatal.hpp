#pragma once

#include <string_view>

namespace tamrin {

// Ends the process after writing `message` on standard error. Reserved for faults that leave no
// safe way on: a broken system random generator, or a cryptographic call that cannot fail
// failing anyway.
[[noreturn]] void stop_process(std::string_view message);

}  // namespace tamrin

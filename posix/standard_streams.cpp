#include "connector/platform/entry_platform.hpp"

namespace tamrin {

// POSIX streams write line feeds as they are.
void prepare_standard_streams() {}

}  // namespace tamrin

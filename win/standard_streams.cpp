#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "connector/platform/entry_platform.hpp"

namespace tamrin {

void prepare_standard_streams() {
  for (std::FILE* stream : {stdout, stderr}) {
    // A windowed program started without redirection has no stream there (a negative number).
    const int descriptor = _fileno(stream);
    if (descriptor >= 0)
      (void)_setmode(descriptor, _O_BINARY);
  }
}

}  // namespace tamrin

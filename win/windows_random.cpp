#include <windows.h>
// Needs the types of windows.h.
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>

#include "core/crypto/system_random.hpp"

// advapi32 exports RtlGenRandom under this name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace tamrin {
namespace {

// Both calls take 32-bit lengths.
constexpr std::size_t kMaxRequest = 0xFFFFFFFF;

bool fill_piece(std::uint8_t* out, ULONG length) {
  if (BCryptGenRandom(nullptr, out, length, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
    return true;
  return SystemFunction036(out, length) != FALSE;
}

}  // namespace

bool fill_system_random(std::span<std::uint8_t> out) {
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t piece = std::min(out.size() - done, kMaxRequest);
    if (!fill_piece(out.data() + done, static_cast<ULONG>(piece)))
      return false;
    done += piece;
  }
  return true;
}

}  // namespace tamrin

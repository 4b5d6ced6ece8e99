#include "win/windows_text.hpp"

#include "core/winput/utf16_text.hpp"
#include "core/winput/windows_error.hpp"

namespace tamrin {

std::optional<std::wstring> wide_text(std::string_view text) {
  const std::optional<std::u16string> units = utf16_from_utf8(text);
  if (!units)
    return std::nullopt;
  // wchar_t is one UTF-16 unit on Windows.
  return std::wstring(units->begin(), units->end());
}

std::uint32_t last_error_code() {
  return static_cast<std::uint32_t>(GetLastError());
}

std::string last_error_text() {
  return hresult_text(last_error_code());
}

}  // namespace tamrin

#include "win/windows_desktop_probe.hpp"

#include <windows.h>

#include <string>

#include "core/winput/desktop_name.hpp"

namespace tamrin {
namespace {

std::uint8_t input_desktop() {
  // On a locked workstation the secure desktop cannot be opened by the user's process.
  const HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (desktop == nullptr || desktop == reinterpret_cast<HDESK>(INVALID_HANDLE_VALUE))
    return 1;
  wchar_t name[64] = {};
  DWORD needed = 0;
  const BOOL read = GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof(name), &needed);
  CloseDesktop(desktop);
  if (read == FALSE)
    return 2;
  std::u16string units;
  for (wchar_t unit : name) {
    if (unit == L'\0')
      break;
    units.push_back(static_cast<char16_t>(unit));
  }
  return is_default_desktop_name(units) ? 0 : 1;
}

std::uint8_t console_session() {
  DWORD ours = 0;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &ours) == FALSE)
    return 2;
  const DWORD console = WTSGetActiveConsoleSessionId();
  if (console == 0xFFFFFFFF)
    return 2;
  return console == ours ? 1 : 0;
}

}  // namespace

DesktopProbeResult WindowsDesktopProbe::probe_desktop() {
  return {input_desktop(), console_session()};
}

}  // namespace tamrin

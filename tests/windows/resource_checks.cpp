// The program's resources as Windows reads them: this program carries the connector's icon,
// manifest and version, so what the manifest does shows here before anything else runs.
#include <windows.h>

#include <cwctype>
#include <string>

#include "tests/windows/checks.hpp"

namespace tamrin::wincheck {
namespace {

template <class Function>
Function user32_function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The manifest made the process per-monitor DPI aware before its first instruction.
void dpi_awareness_from_the_manifest() {
  using ThreadContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using AwarenessOf = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto thread_context = user32_function<ThreadContext>("GetThreadDpiAwarenessContext");
  const auto awareness_of = user32_function<AwarenessOf>("GetAwarenessFromDpiAwarenessContext");
  WIN_CHECK(thread_context != nullptr && awareness_of != nullptr);
  if (thread_context == nullptr || awareness_of == nullptr)
    return;
  WIN_CHECK_EQ(static_cast<int>(awareness_of(thread_context())),
               static_cast<int>(DPI_AWARENESS_PER_MONITOR_AWARE));
}

// The manifest's dependency gives Common Controls 6, the side-by-side assembly, rather than the
// system folder's version 5. (Wine's copy of 6 reports version 5.81 in DllGetVersion, so the
// check reads where the library came from.)
void common_controls_six() {
  const HMODULE controls = LoadLibraryW(L"comctl32.dll");
  WIN_CHECK(controls != nullptr);
  wchar_t path[MAX_PATH] = {};
  WIN_CHECK(controls != nullptr && GetModuleFileNameW(controls, path, MAX_PATH) > 0);
  std::wstring lower(path);
  for (wchar_t& c : lower)
    c = static_cast<wchar_t>(towlower(c));
  WIN_CHECK(lower.find(L"\\winsxs\\") != std::wstring::npos &&
            lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.") !=
                std::wstring::npos);
}

}  // namespace

void resource_checks() {
  group("program resources");
  dpi_awareness_from_the_manifest();
  common_controls_six();
}

}  // namespace tamrin::wincheck

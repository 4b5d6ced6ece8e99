// Drives the tray program under Wine from outside, as a user would through its windows, for the
// whole-tray test:
//   box SECONDS        waits for a message box captioned "Vellamo", prints "box=" and its text,
//                      and presses its first button (OK)
//   quit SECONDS       waits for the tray's window and chooses "Quit Vellamo" from its menu
//                      (the menu's WM_COMMAND, as a click on the item sends it)
//   resources PROGRAM  prints the program's version strings and its application manifest, as
//                      Windows reads them: "FileDescription=..." lines, the version's four
//                      numbers ("FileVersionNumber=1.2.3.0"), then "manifest=" lines
// Each ends with status 0 when it found what it looked for, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty())
    return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring wide(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  out.resize(out.size() - 1);
  return out;
}

std::wstring window_text(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

// Polls for `find` to give a window, ten times a second, for at most `seconds`.
template <class Find>
HWND wait_for_window(double seconds, Find find) {
  for (double waited = 0; waited <= seconds; waited += 0.1) {
    if (const HWND window = find())
      return window;
    Sleep(100);
  }
  return nullptr;
}

BOOL CALLBACK find_box(HWND window, LPARAM found) {
  wchar_t class_name[16] = {};
  GetClassNameW(window, class_name, 16);
  if (std::wstring(class_name) == L"#32770" && window_text(window) == L"Vellamo") {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// The box's message: its longest static text (the others are empty or hold the icon).
BOOL CALLBACK longest_static(HWND child, LPARAM longest) {
  wchar_t class_name[16] = {};
  GetClassNameW(child, class_name, 16);
  auto& text = *reinterpret_cast<std::wstring*>(longest);
  if (_wcsicmp(class_name, L"Static") == 0) {
    const std::wstring candidate = window_text(child);
    if (candidate.size() > text.size())
      text = candidate;
  }
  return TRUE;
}

int box(double seconds) {
  const HWND found = wait_for_window(seconds, [] {
    HWND box = nullptr;
    EnumWindows(&find_box, reinterpret_cast<LPARAM>(&box));
    return box;
  });
  if (found == nullptr) {
    std::fprintf(stderr, "tray_remote: no box captioned Vellamo\n");
    return 1;
  }
  std::wstring text;
  EnumChildWindows(found, &longest_static, reinterpret_cast<LPARAM>(&text));
  std::printf("box=%s\n", utf8(text).c_str());
  PostMessageW(found, WM_COMMAND, IDOK, 0);
  return 0;
}

int quit(double seconds) {
  const HWND tray = wait_for_window(seconds, [] { return FindWindowW(L"TamrinTray", L"Vellamo"); });
  if (tray == nullptr) {
    std::fprintf(stderr, "tray_remote: no tray window\n");
    return 1;
  }
  // The id of "Quit Vellamo".
  return PostMessageW(tray, WM_COMMAND, 9, 0) ? 0 : 1;
}

std::wstring version_string(const std::vector<BYTE>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
    return L"(none)";
  return static_cast<const wchar_t*>(value);
}

int resources(const char* program) {
  const std::wstring path = wide(program);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  int status = 0;
  if (size == 0) {
    std::printf("version=(none)\n");
    status = 1;
  } else {
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
      return 1;
    for (const wchar_t* name : {L"FileDescription", L"ProductName", L"FileVersion"})
      std::printf("%s=%s\n", utf8(name).c_str(), utf8(version_string(block, name)).c_str());
    // The four numbers, as the manifest's identity writes its version.
    void* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\", &fixed, &length) &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
      const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
      std::printf("FileVersionNumber=%u.%u.%u.%u\n", HIWORD(info->dwFileVersionMS),
                  LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
                  LOWORD(info->dwFileVersionLS));
    }
  }
  const HMODULE image = LoadLibraryExW(path.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  const HRSRC found =
      image == nullptr ? nullptr : FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
  if (found == nullptr) {
    std::printf("manifest=(none)\n");
    return 1;
  }
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
  const std::string manifest(bytes, SizeofResource(image, found));
  std::size_t start = 0;
  while (start < manifest.size()) {
    std::size_t end = manifest.find('\n', start);
    if (end == std::string::npos)
      end = manifest.size();
    std::printf("manifest=%s\n", manifest.substr(start, end - start).c_str());
    start = end + 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "box" && argc > 2)
    return box(std::atof(argv[2]));
  if (command == "quit" && argc > 2)
    return quit(std::atof(argv[2]));
  if (command == "resources" && argc > 2)
    return resources(argv[2]);
  std::fprintf(stderr, "usage: tray_remote box SECONDS | quit SECONDS | resources PROGRAM\n");
  return 2;
}

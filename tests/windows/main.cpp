#include <cstdio>
#include <string>

#include "tests/windows/checks.hpp"

namespace tamrin::wincheck {
namespace {

int passed = 0;
int failed = 0;

}  // namespace

void record(bool ok, const std::string& what, const char* file, int line) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  std::printf("FAILED %s:%d: %s\n", file, line, what.c_str());
}

void group(const char* name) {
  std::printf("checking %s\n", name);
  std::fflush(stdout);
}

}  // namespace tamrin::wincheck

int main() {
  using namespace tamrin::wincheck;
  resource_checks();
  windows_error_checks();
  credential_vault_checks();
  random_checks();
  desktop_probe_checks();
  computer_name_checks();
  input_record_checks();
  pen_device_checks();
  tray_checks();
  dns_service_checks();
  log_file_checks();
  pace_timer_checks();
#ifdef TAMRIN_TRAY_PLATFORM_CHECKS
  tray_platform_checks();
#endif
  std::printf("windows checks: %d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}

#!/usr/bin/env bash
# The connector must start on a bare Windows: every DLL it imports has to be one that Windows
# itself ships, never a GCC runtime, winpthread or a third-party library left dynamic.
# Usage: imports_check.sh PROGRAM.exe
set -euo pipefail
program=${1:?usage: imports_check.sh PROGRAM.exe}

system_dlls=(
  advapi32.dll bcrypt.dll crypt32.dll dnsapi.dll gdi32.dll iphlpapi.dll kernel32.dll msvcrt.dll
  mswsock.dll ncrypt.dll ole32.dll shell32.dll user32.dll ws2_32.dll wtsapi32.dll
)

mapfile -t imported < <(x86_64-w64-mingw32-objdump -p "$program" |
  sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | tr -d '\r' | sort -u)
if [ "${#imported[@]}" -eq 0 ]; then
  echo "imports_check: no import table read from $program" >&2
  exit 1
fi
echo "imports: ${imported[*]}"
status=0
for dll in "${imported[@]}"; do
  known=no
  for system in "${system_dlls[@]}"; do
    [ "$dll" = "$system" ] && known=yes
  done
  if [ "$known" = no ]; then
    echo "imports_check: $program imports $dll, which is not a Windows system DLL" >&2
    status=1
  fi
done
exit "$status"

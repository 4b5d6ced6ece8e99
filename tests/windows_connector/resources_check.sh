#!/usr/bin/env bash
# The connector's version resource and application manifest, read through the Windows calls
# (GetFileVersionInfoW, FindResourceW) under Wine: Task Manager and the firewall's prompt name
# the program from the first, and Windows sets the process up from the second; the two must name
# the same version.
# Usage: resources_check.sh WINE_RUN TRAY_REMOTE.exe CONNECTOR.exe
set -euo pipefail
wine_run=${1:?usage: resources_check.sh WINE_RUN TRAY_REMOTE.exe CONNECTOR.exe}
remote_exe=${2:?}
exe=${3:?}

out=$("$wine_run" "$remote_exe" resources "$exe" | tr -d '\r') || {
  echo "$out"
  echo "resources_check: the version resource or the manifest is missing" >&2
  exit 1
}
echo "$out" | grep -v '^manifest='
failed=0
expect() {
  if ! echo "$out" | grep -q "$1"; then
    echo "resources_check: no $2" >&2
    failed=1
  fi
}
expect '^FileDescription=Vellamo$' 'FileDescription "Vellamo"'
expect '^ProductName=Vellamo$' 'ProductName "Vellamo"'
expect '^FileVersion=[0-9]*\.[0-9]*\.[0-9]*$' 'FileVersion'
expect '^manifest=.*<dpiAwareness[^>]*>PerMonitorV2' 'per-monitor v2 DPI awareness in the manifest'
expect '^manifest=.*name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
  'Common Controls 6 in the manifest'
expect '^manifest=.*<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
  'Windows 10/11 among the supported systems'
expect '^manifest=.*requestedExecutionLevel level="asInvoker"' 'asInvoker in the manifest'

# The manifest names the program with the version its version resource gives: both come from the
# project's version, so neither falls behind when it changes.
file_text=$(echo "$out" | sed -n 's/^FileVersion=//p')
file_number=$(echo "$out" | sed -n 's/^FileVersionNumber=//p')
manifest_version=$(echo "$out" | sed -n 's/^manifest=//p' | tr '\n' ' ' |
  grep -o '<assemblyIdentity[^>]*name="Vellamo.Connector"[^>]*>' |
  sed -n 's/.* version="\([^"]*\)".*/\1/p' || true)
echo "manifest version=${manifest_version:-(none)}"
if [ -z "$file_number" ] || [ "$manifest_version" != "$file_number" ] ||
  [ "$file_text.0" != "$file_number" ]; then
  echo "resources_check: the manifest's version (${manifest_version:-none}) is not the version" \
    "resource's (${file_number:-none}, \"$file_text\")" >&2
  failed=1
fi
exit "$failed"

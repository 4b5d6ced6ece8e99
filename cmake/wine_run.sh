#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix (TAMRIN_WINEPREFIX, else build/wine next
# to this checkout), made once with wineboot. Any failure to start Wine fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${TAMRIN_WINEPREFIX:-$root/build/wine}
export WINEDEBUG=-all
# Headless: no display, and no prompts to install Mono or Gecko.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="mscoree,mshtml="
if ! command -v wine >/dev/null; then
  echo "wine_run: wine is not installed" >&2
  exit 1
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  if ! wineboot -i >"$WINEPREFIX.boot.log" 2>&1; then
    cat "$WINEPREFIX.boot.log" >&2
    echo "wine_run: wineboot failed for $WINEPREFIX" >&2
    exit 1
  fi
  wineserver -w
fi
status=0
wine "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "wine_run: $1 ended with status $status" >&2
fi
exit "$status"

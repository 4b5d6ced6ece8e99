#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix (TAMRIN_WINEPREFIX, else build/wine in
# this checkout). Any failure to prepare or start Wine fails the run. Wine's own messages are off
# unless TAMRIN_WINEDEBUG chooses some (as WINEDEBUG does; a test reads the netsh stub's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${TAMRIN_WINEPREFIX:-$root/build/wine}
export WINEDEBUG=${TAMRIN_WINEDEBUG:--all}
# Headless: no display, and no prompts to install Mono or Gecko.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="mscoree,mshtml="
if ! command -v wine >/dev/null; then
  echo "wine_run: wine is not installed" >&2
  exit 1
fi
# Made once: the prefix itself, then Wine's null display driver, so that windows (the tray's
# hidden one) can be created without an X server.
if [ ! -f "$WINEPREFIX/.tamrin-ready" ]; then
  mkdir -p "$WINEPREFIX"
  if ! { wineboot -i && wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f &&
    wineserver -w; } >"$WINEPREFIX.boot.log" 2>&1; then
    cat "$WINEPREFIX.boot.log" >&2
    echo "wine_run: could not prepare the Wine prefix $WINEPREFIX" >&2
    exit 1
  fi
  touch "$WINEPREFIX/.tamrin-ready"
fi
status=0
wine "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "wine_run: $1 ended with status $status" >&2
fi
exit "$status"

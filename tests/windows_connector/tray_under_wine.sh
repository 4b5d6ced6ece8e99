#!/usr/bin/env bash
# tamrin-connector.exe in tray mode under Wine. Wine has no synthetic pen, so every start ends at
# the pen step with status 1; before it, the connector has read its key and its trust book from
# Wine's Credential Manager and written what it had to. Checked through the credentials themselves
# and the log under %LOCALAPPDATA%:
#   1. a trust book that cannot be read is logged, deleted, and the start goes on to the pen;
#   2. the first start stores a new key; a second start uses that key, not another one;
#   3. a sound trust book is read and left as it was.
# Usage: tray_under_wine.sh WINE_RUN CONNECTOR.exe CREDENTIAL_PROBE.exe WORK_DIR
set -euo pipefail
wine_run=${1:?usage: tray_under_wine.sh WINE_RUN CONNECTOR.exe CREDENTIAL_PROBE.exe WORK_DIR}
exe=${2:?}
probe_exe=${3:?}
work=${4:?}

mkdir -p "$work"
export TAMRIN_WINEPREFIX=$work/prefix
prefix=$TAMRIN_WINEPREFIX
failed=0
fail() {
  echo "tray_under_wine: $*" >&2
  failed=1
}

probe() { "$wine_run" "$probe_exe" "$@" | tr -d '\r'; }

# The log of the last start: every run begins with no log file.
log_file() { find "$prefix/drive_c/users" -path '*/AppData/Local/Vellamo/connector.log' 2>/dev/null; }

# One tray start with no arguments; it must end with status 1 at the pen step.
start_tray() {
  local label=$1 status=0 log
  rm -f "$(log_file)"
  # A Wine with a synthetic pen would go on into the message loop: end it and fail, not hang.
  timeout 120 "$wine_run" "$exe" >"$work/$label.out" 2>"$work/$label.err" || status=$?
  log=$(log_file)
  if [ -z "$log" ]; then
    fail "$label: no connector.log under %LOCALAPPDATA%\\Vellamo"
    cat "$work/$label.err" >&2
    return
  fi
  tr -d '\r' <"$log" >"$work/$label.log"
  if [ "$status" -ne 1 ]; then
    fail "$label: the connector ended with status $status, not 1"
  fi
  if ! grep -q '^warning Windows Ink pen unavailable: pen device 0x8007007f$' "$work/$label.log"; then
    fail "$label: the log has no \"Windows Ink pen unavailable: \" line for the missing pen"
  fi
}

probe reset

# 1. An unreadable book never blocks the start: it is reported and removed.
probe seed-garbage-book
start_tray first
if ! grep -q '^warning paired iPads unreadable (.*); starting with none$' "$work/first.log"; then
  fail "first start: the unreadable trust book was not reported"
fi
probe show >"$work/first.show"
first_identity=$(sed -n 's/^identity=//p' "$work/first.show")
if [[ ! "$first_identity" =~ ^[0-9A-F]{64}$ ]]; then
  fail "first start stored no usable key (identity=$first_identity)"
fi
if ! grep -qx 'book=none' "$work/first.show"; then
  fail "first start: the unreadable trust book is still stored ($(grep '^book=' "$work/first.show"))"
fi

# 2 and 3. The stored key is used again, and a sound book stays as it is.
probe seed-book "Studio iPad"
start_tray second
if grep -q 'paired iPads unreadable' "$work/second.log"; then
  fail "second start: a sound trust book was reported unreadable"
fi
probe show >"$work/second.show"
second_identity=$(sed -n 's/^identity=//p' "$work/second.show")
if [ "$second_identity" != "$first_identity" ]; then
  fail "second start: the key changed from $first_identity to $second_identity"
fi
if [ "$(grep -E '^(book|entry)=' "$work/second.show")" != $'book=1\nentry=Studio iPad' ]; then
  fail "second start: the trust book changed: $(tr '\n' ' ' <"$work/second.show")"
fi

echo "identity $first_identity kept across two starts"
if [ "$failed" -ne 0 ]; then
  for file in "$work"/first.* "$work"/second.*; do
    echo "== $file" >&2
    cat "$file" >&2
  done
fi
exit "$failed"

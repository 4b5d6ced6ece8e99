#!/usr/bin/env bash
# tamrin-connector.exe in tray mode under Wine, the whole program with the Linux simulated iPad.
# Wine has no synthetic pen:
#   1. Without the test switch the start stops at the pen: a message box says so (pressed OK by
#      tray_remote), the log keeps the line, the status is 1. Before it, the connector has read its
#      key and trust book from Wine's Credential Manager: an unreadable book is reported and
#      deleted, a new key is stored.
#   2. With TAMRIN_TEST_RECORDING_PEN the tray runs on a pen that injects nothing and records what
#      it gets; everything else is the Windows code. An iPad seeded as paired (credential_probe)
#      connects to 127.0.0.1:47282 and to [::1]:47282, says Hello and draws: the tray counts every
#      sample the iPad sent.
#   3. A second copy says in a box that Vellamo is already running and ends with status 1; the
#      first goes on.
#   4. An iPad draws with a modifier held; "Quit Vellamo" (the menu's message, sent by
#      tray_remote) ends the tray with status 0 after lifting the pen and releasing the key.
#   The key stays the same across the starts, and the seeded book as it was.
# Usage: tray_under_wine.sh WINE_RUN CONNECTOR.exe CREDENTIAL_PROBE.exe TRAY_REMOTE.exe
#        LINUX_TOOLS_DIR WORK_DIR
set -euo pipefail
usage="usage: tray_under_wine.sh WINE_RUN CONNECTOR.exe CREDENTIAL_PROBE.exe TRAY_REMOTE.exe"
usage+=" LINUX_TOOLS_DIR WORK_DIR"
wine_run=${1:?$usage}
exe=${2:?$usage}
probe_exe=${3:?$usage}
remote_exe=${4:?$usage}
linux=${5:?$usage}
work=${6:?$usage}

# Start-up guard only: a first Wine start in a new prefix boots it first.
start_wait_tenths=1800
port=47282
pad_name="Studio iPad"

if [ ! -x "$linux/tamrin-padsim" ]; then
  echo "tray_under_wine: $linux/tamrin-padsim is missing; build the default preset first" >&2
  exit 1
fi

mkdir -p "$work"
export TAMRIN_WINEPREFIX=$work/prefix
prefix=$TAMRIN_WINEPREFIX
failed=0
fail() {
  echo "tray_under_wine: $*" >&2
  failed=1
}
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

probe() { "$wine_run" "$probe_exe" "$@" | tr -d '\r'; }
remote() { "$wine_run" "$remote_exe" "$@" | tr -d '\r'; }

# The log under %LOCALAPPDATA%\Vellamo, with Wine's line ends as they are.
log_file() { find "$prefix/drive_c/users" -path '*/AppData/Local/Vellamo/connector.log' 2>/dev/null; }
log_text() { tr -d '\r' <"$(log_file)"; }

# Waits until the log has a line matching the pattern.
wait_for_log() {
  local pattern=$1 waited=0
  until [ -n "$(log_file)" ] && log_text | grep -q "$pattern"; do
    [ "$waited" -ge "$start_wait_tenths" ] && return 1
    sleep 0.1
    waited=$((waited + 1))
  done
}

# A start that must stop with a box: the box's text goes to LABEL.box, the status must be 1.
start_stopping() {
  local label=$1 pid status=0
  shift
  env "$@" "$wine_run" "$exe" >"$work/$label.out" 2>"$work/$label.err" &
  pid=$!
  pids+=("$pid")
  remote box 180 >"$work/$label.box" || fail "$label: no message box"
  wait "$pid" || status=$?
  [ "$status" -eq 1 ] || fail "$label: the connector ended with status $status, not 1"
}

# The simulated iPad with the seeded key, connecting to ADDRESS.
pad() {
  local address=$1
  shift
  "$linux/tamrin-padsim" --connect "$address" --identity "$work/pad.key" --name "$pad_name" "$@"
}

# The last "pens=" line the tray printed.
pens_printed() { tr -d '\r' <"$work/tray.out" | sed -n 's/^pens=//p' | tail -1; }

rm -rf "$work/record" "$work"/*.box
probe reset
rm -f "$(log_file)"

# 1. No pen: the start stops at it, and says so in a box.
probe seed-garbage-book
start_stopping first
if [ "$(cat "$work/first.box")" != "box=Windows Ink pen unavailable: pen device 0x8007007f" ]; then
  fail "first start: the box said \"$(cat "$work/first.box")\""
fi
log_text >"$work/first.log"
grep -q '^warning Windows Ink pen unavailable: pen device 0x8007007f$' "$work/first.log" ||
  fail "first start: the log has no \"Windows Ink pen unavailable: \" line"
grep -q '^warning paired iPads unreadable (.*); starting with none$' "$work/first.log" ||
  fail "first start: the unreadable trust book was not reported"
probe show >"$work/first.show"
first_identity=$(sed -n 's/^identity=//p' "$work/first.show")
[[ "$first_identity" =~ ^[0-9A-F]{64}$ ]] || fail "first start stored no usable key ($first_identity)"
grep -qx 'book=none' "$work/first.show" || fail "first start: the unreadable trust book is still stored"

# 2. The iPad's key, paired through the Credential Manager as a pairing would have left it.
rm -f "$work/pad.key"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out "$work/pad.key"
# The fingerprint: SHA-256 of the uncompressed public point, the last 65 bytes of its SPKI form.
pad_fingerprint=$(openssl pkey -inform DER -in "$work/pad.key" -pubout -outform DER | tail -c 65 |
  sha256sum | cut -c1-64 | tr 'a-f' 'A-F')
probe seed-book "$pad_name" "$pad_fingerprint"

rm -f "$(log_file)"
TAMRIN_TEST_RECORDING_PEN='C:\tamrin-record' "$wine_run" "$exe" >"$work/tray.out" \
  2>"$work/tray.err" &
tray_pid=$!
pids+=("$tray_pid")
record=$prefix/drive_c/tamrin-record
if ! wait_for_log "^info listening on UDP $port as "; then
  fail "the tray did not start listening"
  cat "$work/tray.err" >&2
  exit 1
fi
log_text | grep -q '^warning Windows Ink pen unavailable: pen device 0x8007007f; for tests, the pen is recorded to C:\\tamrin-record$' ||
  fail "the log does not say that the pen is recorded"

# Two strokes of 47 samples in contact, each with a hover sample before and a lift and a leave
# after: 100 samples, so the tray's progress line for the 100th is its total.
drawn=0
for address in "127.0.0.1:$port" "[::1]:$port"; do
  status=0
  pad "$address" --draw line --samples 47 --strokes 2 --linger 300 >"$work/pad.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^hello-ack result=0' "$work/pad.out"; then
    fail "the iPad at $address was not admitted (status $status)"
    cat "$work/pad.out" >&2
    continue
  fi
  sent=$(sed -n 's/^sent samples=\([0-9]*\) .*/\1/p' "$work/pad.out")
  drawn=$((drawn + sent))
  # Up to 30 s: a busy machine runs Wine slowly, and the loop ends as soon as the count is there.
  for _ in $(seq 300); do
    [ "$(pens_printed)" = "$drawn" ] && break
    sleep 0.1
  done
  [ "$(pens_printed)" = "$drawn" ] ||
    fail "over $address the iPad sent $sent samples; the tray's count is $(pens_printed), not $drawn"
done
[ "$drawn" -eq 200 ] || fail "the iPads sent $drawn samples, not 200"
echo "two iPad runs over IPv4 and IPv6: $drawn pen samples sent, $(pens_printed) counted"

# 3. A second copy.
start_stopping second
[ "$(cat "$work/second.box")" = "box=Vellamo is already running." ] ||
  fail "second copy: the box said \"$(cat "$work/second.box")\""
log_text | grep -q '^warning Vellamo is already running\.$' || fail "second copy: not in the log"
kill -0 "$tray_pid" 2>/dev/null || fail "the first copy ended with the second"

# 4. Drawing with a modifier held, then Quit from the menu.
pad "127.0.0.1:$port" --draw line --samples 4800 --rate 240 --hold-modifiers 1 \
  >"$work/holding.out" 2>&1 &
holding_pid=$!
pids+=("$holding_pid")
held=no
for _ in $(seq 200); do
  if [ -f "$record" ] && tr -d '\r' <"$record" | grep -qE ' pen (Down|Drag) ' &&
    tr -d '\r' <"$record" | grep -q ' key$'; then
    held=yes
    break
  fi
  sleep 0.1
done
[ "$held" = yes ] || fail "the holding iPad's pen and key never reached the tray"
remote quit 30 || fail "no tray window to quit"
status=0
wait "$tray_pid" || status=$?
[ "$status" -eq 0 ] || fail "Quit ended the tray with status $status, not 0"
wait "$holding_pid" 2>/dev/null || true

# The last pen step was in contact, and both releases came after the last pen and key events.
tr -d '\r' <"$record" >"$work/record.txt"
last_line() { grep -n "$1" "$work/record.txt" | tail -1 | cut -d: -f1; }
last_pen=$(last_line ' pen ')
last_key=$(last_line ' key$')
release_pen=$(last_line ' release-pen$')
release_keys=$(last_line ' release-keys$')
sed -n "${last_pen:-1}p" "$work/record.txt" | grep -qE ' pen (Down|Drag) ' ||
  fail "the pen was not down when Quit came"
[ -n "$release_pen" ] && [ "$release_pen" -gt "${last_pen:-0}" ] || fail "Quit did not lift the pen"
[ -n "$release_keys" ] && [ "$release_keys" -gt "${last_key:-0}" ] ||
  fail "Quit did not release the held key"
if grep -q $'\r' "$work/tray.out"; then
  fail "the tray's standard output has CR LF line ends"
fi

probe show >"$work/last.show"
[ "$(sed -n 's/^identity=//p' "$work/last.show")" = "$first_identity" ] ||
  fail "the key changed across the starts"
[ "$(grep -E '^(book|entry)=' "$work/last.show")" = $'book=1\nentry='"$pad_name" ] ||
  fail "the trust book changed: $(tr '\n' ' ' <"$work/last.show")"

echo "identity $first_identity kept across the starts"
if [ "$failed" -ne 0 ]; then
  for file in "$work"/*.box "$work"/*.log "$work"/tray.* "$work"/*.out "$work"/*.show; do
    [ -f "$file" ] || continue
    echo "== $file" >&2
    tr -d '\r' <"$file" >&2
  done
  [ -f "$(log_file)" ] && { echo "== connector.log" >&2; log_text >&2; }
fi
exit "$failed"

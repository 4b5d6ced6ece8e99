#!/usr/bin/env bash
# CPU, wake-ups and memory of the tray application, read from /proc, per thread and in all: idle
# with no iPad and no usbmuxd, idle with usbmuxd listening and nothing on the cable, and while one
# paired simulated iPad draws at 240 Hz over Wi-Fi, then over the cable. Each case is a tray of
# its own, started on this script's own folders (credentials, log, runtime), so the user's files
# are never touched; the iPad paired once over Wi-Fi at the start stays paired in those folders.
# usbmuxd is the simulated iPad's stand-in, found by the tray through USBMUXD_SOCKET_ADDRESS.
# Usage: connector/tray/tray_load.sh BUILD_FOLDER [SECONDS]
# The tray listens on the fixed UDP port 47282, so nothing else may hold it: no other tray, and
# not the tray tests.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: connector/tray/tray_load.sh BUILD_FOLDER [SECONDS]" >&2
  exit 2
fi
build=$1
window=${2:-10}
connector=$build/tamrin-connector
padsim=$build/tamrin-padsim
port=47282
pad_name="Load iPad"
work=$(mktemp -d /tmp/tamrin-tray-load-XXXXXX)
mkdir -p "$work/data" "$work/state" "$work/runtime"
key=$work/ipad.key
tray_pid=
tray_in=
pad_pids=()

cleanup() {
  local pid
  for pid in "${pad_pids[@]}" $tray_pid; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "tray_load: $*" >&2
  exit 1
}

port_taken() {
  awk -v port="$(printf ':%04X' "$port")" '$2 ~ port "$" { found = 1 } END { exit !found }' \
    /proc/net/udp /proc/net/udp6
}

# Waits up to 20 s for TEXT in FILE.
wait_for() {
  local file=$1 text=$2 tenths=0
  until grep -qF -- "$text" "$file" 2>/dev/null; do
    [ "$tenths" -ge 200 ] && return 1
    sleep 0.1
    tenths=$((tenths + 1))
  done
}

# A tray named NAME with the environment VAR=VALUE ... added, up to its menu. Its input is a FIFO
# held open here, so that it reads the menu choices typed into it and never sees an end of input;
# its output (the terminal's, log lines included) goes to NAME.out.
start_tray() {
  local name=$1
  shift
  port_taken && fail "UDP port $port is in use (another tray, or the tray tests): try later"
  mkfifo "$work/$name.in"
  exec {tray_in}<>"$work/$name.in"
  env XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" \
    "$@" "$connector" <&"$tray_in" >"$work/$name.out" 2>&1 &
  tray_pid=$!
  wait_for "$work/$name.out" "Choose: " || fail "the tray did not start: $(cat "$work/$name.out")"
}

# Quit from the menu, as the user would.
stop_tray() {
  echo 9 >&"$tray_in"
  wait "$tray_pid" || fail "the tray ended with status $?"
  exec {tray_in}>&-
  tray_pid=
}

# The simulated iPad with the paired key, in the background; its output goes to NAME.out.
start_pad() {
  local name=$1
  shift
  "$padsim" --identity "$key" --name "$pad_name" "$@" >"$work/$name.out" 2>&1 &
  pad_pids+=($!)
}

# The stand-in's port, once the simulated iPad has printed it.
usbmuxd_port() {
  wait_for "$work/$1.out" "usbmuxd port=" || fail "no usbmuxd stand-in: $(cat "$work/$1.out")"
  sed -n 's/^usbmuxd port=//p' "$work/$1.out"
}

# Every thread of PID, one line each: id, CPU time in nanoseconds (schedstat is finer than the
# clock ticks of /proc/PID/stat), voluntary context switches (the wake-ups; the involuntary ones
# count other processes taking the core, which is the machine's load, not ours) and name.
threads() {
  local task cpu woke name
  for task in /proc/"$1"/task/*; do
    # A thread may end between the listing and the reading.
    cpu=$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null) || continue
    woke=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null) || continue
    name=$(cat "$task/comm" 2>/dev/null) || continue
    echo "${task##*/} $cpu $woke $name"
  done
}

kib() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"; }

# Percent of one core and wake-ups a second over `window` seconds, for each thread and in all,
# the largest RSS seen (sampled every second) and the process's high-water mark since it started.
# A thread that ends within the window is left out.
measure() {
  local pid=$1 label=$2 before after peak=0 rss
  before=$(threads "$pid")
  for _ in $(seq "$window"); do
    sleep 1
    rss=$(kib "$pid" VmRSS)
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  after=$(threads "$pid")
  awk -v w="$window" -v label="$label" -v rss="$peak" -v hwm="$(kib "$pid" VmHWM)" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
    NR == FNR { cpu[$1] = $2; woke[$1] = $3; next }
    {
      name = $4
      for (i = 5; i <= NF; i++) name = name " " $i
      dc = $2 - cpu[$1]; dw = $3 - woke[$1]
      lines = lines sprintf("  %-16s %7d: cpu %.3f %%, %.1f wake-ups/s\n", name, $1,
                            100 * dc / 1e9 / w, dw / w)
      total_cpu += dc; total_woke += dw
    }
    END {
      printf "%s: cpu %.3f %% of one core over %d s, %.1f wake-ups/s, peak rss %.1f MB (%.1f MB since start), load %s\n%s",
             label, 100 * total_cpu / 1e9 / w, w, total_woke / w, rss / 1024, hwm / 1024, load, lines
    }' <(echo "$before") <(echo "$after")
}

# What the iPad of PAD sent and the tray of TRAY counted (its progress line comes for the first
# sample and every 50th).
samples_line() {
  local sent counted
  sent=$(sed -n 's/^sent samples=\([0-9]*\).*/\1/p' "$work/$1.out")
  counted=$(tr -d '\r' <"$work/$2.out" | sed -n 's/^pens=//p' | tail -n 1)
  echo "  the iPad sent $sent samples; the tray's last progress line counted $counted"
}

samples=$((240 * (window + 6)))
no_usbmuxd=UNIX:$work/runtime/no-usbmuxd

# Pairing, as a user would: the tray's code typed into the iPad.
start_tray pairing "USBMUXD_SOCKET_ADDRESS=$no_usbmuxd"
echo 1 >&"$tray_in"
wait_for "$work/pairing.out" "[Enter: OK] " || fail "no pairing code: $(cat "$work/pairing.out")"
code=$(sed -n '/enter this code:/{n;n;p;q}' "$work/pairing.out" | tr -d '\r ')
"$padsim" --connect "127.0.0.1:$port" --identity "$key" --name "$pad_name" --code "$code" \
  --linger 100 >"$work/pair.out" 2>&1 || fail "pairing failed: $(cat "$work/pair.out")"
echo >&"$tray_in"
stop_tray

# Each case lets start-up settle (or the stroke begin) before its window.
start_tray idle "USBMUXD_SOCKET_ADDRESS=$no_usbmuxd"
sleep 2
measure "$tray_pid" "idle, no iPad, no usbmuxd"
stop_tray

start_pad standin --usb --no-device --usb-wait 3600
standin_pid=${pad_pids[-1]}
standin_port=$(usbmuxd_port standin)
start_tray listening "USBMUXD_SOCKET_ADDRESS=127.0.0.1:$standin_port"
wait_for "$work/standin.out" "usbmuxd listen" || fail "the tray did not listen to usbmuxd"
sleep 2
measure "$tray_pid" "idle, no iPad, usbmuxd listening"

start_pad wifi --connect "127.0.0.1:$port" --draw line --samples "$samples" --rate 240
wait_for "$work/listening.out" "pens=" || fail "no pen sample over Wi-Fi: $(cat "$work/wifi.out")"
sleep 1
measure "$tray_pid" "one iPad drawing at 240 Hz over Wi-Fi, usbmuxd listening"
wait "${pad_pids[-1]}" || fail "the Wi-Fi iPad failed: $(cat "$work/wifi.out")"
samples_line wifi listening
stop_tray
kill "$standin_pid"

start_pad cable --usb --usb-wait 30 --draw line --samples "$samples" --rate 240
cable_port=$(usbmuxd_port cable)
start_tray cable-tray "USBMUXD_SOCKET_ADDRESS=127.0.0.1:$cable_port"
wait_for "$work/cable-tray.out" "pens=" || fail "no pen sample on the cable: $(cat "$work/cable.out")"
sleep 1
measure "$tray_pid" "one iPad drawing at 240 Hz on the cable"
wait "${pad_pids[-1]}" || fail "the cable iPad failed: $(cat "$work/cable.out")"
samples_line cable cable-tray
stop_tray

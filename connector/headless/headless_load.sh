#!/usr/bin/env bash
# CPU and memory of the headless connector, read from /proc: idle with no link, then while one
# simulated iPad draws at 240 Hz. Usage: connector/headless/headless_load.sh BUILD_FOLDER [SECONDS]
set -euo pipefail

build=${1:?usage: connector/headless/headless_load.sh BUILD_FOLDER [SECONDS]}
window=${2:-10}
connector=$build/tamrin-connector
padsim=$build/tamrin-padsim
out=$(mktemp)
trap 'rm -f "$out"; kill "${connector_pid:-}" 2>/dev/null || true' EXIT

# CPU time of all the process's threads in nanoseconds (schedstat is finer than the clock ticks
# of /proc/PID/stat), and their voluntary context switches, which count the wake-ups (the
# involuntary ones count other processes taking the core, which is the machine's load, not ours).
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum }'; }
switches() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { sum += $2 } END { print sum }'; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# Percent of one core over `window` seconds, and the largest RSS seen, sampled every second.
measure() {
  local pid=$1 label=$2 before after woke peak=0 rss
  before=$(cpu_ns "$pid")
  woke=$(switches "$pid")
  for _ in $(seq "$window"); do
    sleep 1
    rss=$(rss_kib "$pid")
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  after=$(cpu_ns "$pid")
  woke=$(($(switches "$pid") - woke))
  awk -v t=$((after - before)) -v w="$window" -v rss="$peak" -v l="$label" -v s="$woke" \
    'BEGIN { printf "%s: cpu %.2f %% of one core over %d s, %.0f wake-ups/s, peak rss %.1f MB\n",
             l, 100 * t / 1e9 / w, w, s / w, rss / 1024 }'
}

"$connector" --headless --loopback --port 0 --seconds $((3 * window + 10)) >"$out" 2>/dev/null &
connector_pid=$!
for _ in $(seq 100); do grep -q '^qr=' "$out" && break; sleep 0.1; done
port=$(sed -n 's/^port=//p' "$out")
fingerprint=$(sed -n 's/^fingerprint=//p' "$out")
code=$(sed -n 's/^code=//p' "$out")

# Let start-up settle before the idle window.
sleep 2
measure "$connector_pid" "idle, no link"

"$padsim" --connect "127.0.0.1:$port" --fingerprint "$fingerprint" --code "$code" \
  --draw spiral --samples $((240 * (window + 4))) --rate 240 --datagram v2 >/dev/null 2>&1 &
padsim_pid=$!
# Past pairing and into the stroke.
sleep 2
measure "$connector_pid" "one iPad drawing at 240 Hz"
wait "$padsim_pid" || true
grep '^pens=' "$out" | tail -n 1

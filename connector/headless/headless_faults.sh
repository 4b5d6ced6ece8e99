#!/usr/bin/env bash
# The longer fault runs: the headless connector on loopback against simulated iPads that lose
# datagrams, send them in bursts, vanish, flood it with garbage and guess pairing codes. Each run states what it
# expects, prints its figures and checks them from the connector's output and its input record.
# Usage: connector/headless/headless_faults.sh BUILD_FOLDER [loss|burst|vanish|flood|brute_force ...]
set -euo pipefail

build=${1:?usage: connector/headless/headless_faults.sh BUILD_FOLDER [loss|burst|vanish|flood|brute_force ...]}
shift
runs=("$@")
[ "${#runs[@]}" -gt 0 ] || runs=(loss burst vanish flood brute_force)
connector=$build/tamrin-connector
padsim=$build/tamrin-padsim
work=$(mktemp -d)
connector_pid=
trap 'kill "$connector_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0

check() {
  local what=$1
  shift
  if "$@"; then
    echo "  ok: $what"
  else
    echo "  FAILED: $what"
    failures=$((failures + 1))
  fi
}

# start_connector SECONDS: a connector recording its input; sets port, fingerprint, code and
# connector_pid, and its output goes to $work/out and $work/err.
start_connector() {
  rm -f "$work/out" "$work/err" "$work/record"
  TAMRIN_INPUT_RECORD=$work/record "$connector" --headless --loopback --port 0 --seconds "$1" \
    >"$work/out" 2>"$work/err" &
  connector_pid=$!
  for _ in $(seq 100); do grep -q '^qr=' "$work/out" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/^port=//p' "$work/out")
  fingerprint=$(sed -n 's/^fingerprint=//p' "$work/out")
  code=$(sed -n 's/^code=//p' "$work/out")
  [ -n "$code" ] || { echo "the connector did not start:"; cat "$work/err"; exit 1; }
}

finish_connector() {
  wait "$connector_pid"
  connector_pid=
}

pad() { "$padsim" --connect "127.0.0.1:$port" --fingerprint "$fingerprint" "$@"; }
# The same in the background, with padsim's own process id in $! (not a subshell's).
pad_bg() {
  local out=$1
  shift
  "$padsim" --connect "127.0.0.1:$port" --fingerprint "$fingerprint" "$@" >"$out" &
}

done_pens() { sed -n 's/^done pens=\([0-9]*\) .*/\1/p' "$work/out"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
field() { grep -o " $1=[0-9]*" | head -n 1 | cut -d= -f2; }

# Contact positions in record order must rise strictly along a left-to-right line: a repeated or
# earlier position is a sample that came twice or out of order.
contact_in_order() {
  awk '$2 == "pen" && ($3 == "Down" || $3 == "Drag") {
         if ($3 == "Drag" && $4 + 0 <= last + 0) bad++
         last = $4
       }
       END { exit bad > 0 }' "$work/record"
}

loss_run() {
  echo "20 % datagram loss with history: every sample the history could carry arrives"
  start_connector 20
  pad --code "$code" --identity "$work/ipad.key" --draw line --samples 2400 --rate 240 \
    --datagram v2 --loss 0.2 --seed 11 >"$work/pad.out"
  finish_connector
  local loss samples lost carried uncovered reliable dropped pens expected
  loss=$(grep '^loss ' "$work/pad.out")
  samples=$(field samples <<<"$loss")
  lost=$(field lost <<<"$loss")
  carried=$(field carried <<<"$loss")
  uncovered=$(field uncovered <<<"$loss")
  reliable=$(field reliable <<<"$loss")
  dropped=$(field dropped <<<"$loss")
  pens=$(done_pens)
  expected=$((samples - uncovered + reliable))
  echo "  samples $samples, datagrams lost $lost: $carried carried by a later datagram's history," \
    "$uncovered beyond its reach ($reliable of them sent again as a PenTransition);" \
    "the connector counted $pens of the $expected it could have"
  check "the QUIC stack dropped no datagram itself (dropped=$dropped)" [ "$dropped" -eq 0 ]
  check "pens $pens = samples - uncovered + reliable = $expected" [ "$pens" -eq "$expected" ]
  check "no contact sample twice or out of order" contact_in_order
}

burst_run() {
  echo "bursts of 256 pen datagrams back to back, one sample each and no history: every sample" \
    "arrives, in order"
  start_connector 8
  pad --code "$code" --identity "$work/ipad.key" --draw line --samples 4096 --rate 960 \
    --burst "${BURST:-256}" --datagram v1 >"$work/pad.out"
  finish_connector
  local sent steps lost
  sent=$(sed -n 's/^sent samples=\([0-9]*\) .*/\1/p' "$work/pad.out")
  # One pen step per sample in the input record; the pens total may count a release that came
  # both ways (datagram and PenTransition) differently.
  steps=$(awk '$2 == "pen"' "$work/record" | wc -l)
  lost=$(grep -o 'lost on arrival: .*' "$work/err" || echo "lost on arrival: none")
  echo "  sent $sent samples in bursts of ${BURST:-256}, the connector's sink got $steps pen" \
    "steps; $lost; $(grep -o 'UDP receive buffer [0-9]* bytes' "$work/err")"
  check "pen steps $steps = samples sent $sent" [ "$steps" -eq "$sent" ]
  check "no UDP datagram lost on arrival" [ "$lost" = "lost on arrival: none" ]
  check "no contact sample twice or out of order" contact_in_order
}

vanish_run() {
  echo "an iPad killed mid-stroke: pen lifted within 350 ms plus one 100 ms tick, keys released"
  start_connector 8
  pad_bg "$work/pad.out" --code "$code" --identity "$work/ipad.key" --draw line --samples 2400 \
    --rate 240 --hold-modifiers 1
  local pid=$! pen keys
  sleep 2
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  finish_connector
  # From the last pen frame (or key event) to the release after it, in milliseconds.
  pen=$(awk '$2 == "pen" { last = $1 } $2 == "release-pen" && last { d = $1 - last }
             END { printf "%d", d / 1e6 }' "$work/record")
  keys=$(awk '$2 == "key" { last = $1 } $2 == "release-keys" && last { d = $1 - last }
              END { printf "%d", d / 1e6 }' "$work/record")
  echo "  pen lifted $pen ms after the last pen frame, keys released $keys ms after the last key"
  # 350 ms, one 100 ms tick, and 50 ms for a tick timer that fires late on a busy machine.
  check "pen lifted within 500 ms" [ "$pen" -gt 0 -a "$pen" -le 500 ]
  check "keys released within 500 ms" [ "$keys" -gt 0 -a "$keys" -le 500 ]
}

flood_run() {
  echo "malformed datagrams and garbage UDP at full speed while a trusted iPad draws:" \
    "the link keeps drawing, memory stays flat"
  start_connector 34
  pad --code "$code" --identity "$work/ipad.key" --no-hello >/dev/null
  pad_bg "$work/pad.out" --identity "$work/ipad.key" --draw line --samples 6000 --rate 240
  local drawer=$! before after flood_pid garbage_pid pens
  sleep 3
  before=$(rss_kib "$connector_pid")
  pad_bg "$work/malformed.out" --identity "$work/ipad.key" --load 3000000 --malformed --seed 3
  flood_pid=$!
  pad_bg "$work/garbage.out" --garbage-udp 15 --seed 4
  garbage_pid=$!
  wait "$garbage_pid"
  kill "$flood_pid" 2>/dev/null || true
  wait "$flood_pid" 2>/dev/null || true
  sleep 1
  after=$(rss_kib "$connector_pid")
  local drawer_status=0
  wait "$drawer" || drawer_status=$?
  finish_connector
  pens=$(awk '$2 == "pen" && ($3 == "Down" || $3 == "Drag")' "$work/record" | wc -l)
  echo "  $(cat "$work/garbage.out"); malformed datagrams:" \
    "$(grep -c . "$work/malformed.out" || true) output lines"
  echo "  connector VmRSS before the flood $before KiB, after $after KiB"
  echo "  the drawing iPad's 6000 contact samples: $pens reached the sink"
  grep -E '^(goodbye|closed|fault)' "$work/pad.out" | sed 's/^/  drawing iPad: /'
  check "the drawing iPad ended well (status $drawer_status)" [ "$drawer_status" -eq 0 ]
  check "its link was never closed by the connector" bash -c "! grep -q goodbye '$work/pad.out'"
  check "most of its samples arrived ($pens of 6000, at least 90 %)" [ "$pens" -ge 5400 ]
  check "no contact sample twice or out of order" contact_in_order
  check "VmRSS grew by less than 4 MiB ($((after - before)) KiB)" [ $((after - before)) -lt 4096 ]
}

brute_force_run() {
  echo "wrong pairing codes at full speed: the lock-out ladder holds, at most 5 guesses reach" \
    "the proof check, and the offer is gone after the fifth"
  start_connector 24
  local wrong
  # Right check half, wrong random half: the iPad's own check passes, the connector refuses.
  wrong=$([ "${code:0:1}" = 0 ] && echo 1 || echo 0)${code:1}
  pad --code "$wrong" --no-hello --retry-for 18 >"$work/pad.out" || true
  local right_status=0
  pad --code "$code" --no-hello >"$work/right.out" || right_status=$?
  finish_connector
  local tries wrong_codes locked refused checked ladder
  tries=$(grep -c 'pair-result\|handshake-failed' "$work/pad.out" || true)
  wrong_codes=$(grep -c 'WrongCode' "$work/pad.out" || true)
  locked=$(grep -c 'LockedOut' "$work/pad.out" || true)
  refused=$(grep -c 'handshake-failed' "$work/pad.out" || true)
  checked=$(grep -c 'pairing with .*: refused' "$work/err" || true)
  ladder=$(grep -o 'attempts_left=[0-9]' "$work/pad.out" | tr '\n' ' ')
  echo "  $tries tries in 18 s: $wrong_codes WrongCode ($ladder), $locked LockedOut," \
    "$refused refused in TLS once the offer was gone; $checked proofs checked by the connector"
  check "five wrong codes, attempts left 4 to 0" \
    [ "$ladder" = "attempts_left=4 attempts_left=3 attempts_left=2 attempts_left=1 attempts_left=0 " ]
  check "at most 5 proofs reached the check" [ "$checked" -le 5 ]
  check "every other try was locked out or refused" [ $((wrong_codes + locked + refused)) -eq "$tries" ]
  check "lock-outs never longer than 8 s" \
    bash -c "! grep -o 'LockedOut seconds=[0-9]*' '$work/pad.out' | grep -qv 'seconds=[1-8]$'"
  check "the right code no longer pairs (status $right_status)" [ "$right_status" -ne 0 ]
}

start=$(date +%s)
for run in "${runs[@]}"; do
  "${run}_run"
done
echo "fault runs took $(($(date +%s) - start)) s; $failures failed checks"
[ "$failures" -eq 0 ]

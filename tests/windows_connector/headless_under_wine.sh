#!/usr/bin/env bash
# tamrin-connector.exe --headless under Wine with the Linux simulated iPad pairing by code,
# drawing, scrolling and pressing undo over loopback QUIC. The same iPad plan runs first against
# the Linux connector: the Windows pens and keys totals must equal those, and the pens total what
# the iPad sent. The scrolls total is not compared exactly: how many wheel steps a gesture and its
# momentum make depends on when the frames arrive and when the momentum ticker runs, so it varies
# from run to run on Linux too; both connectors must count some.
# Usage: headless_under_wine.sh WINE_RUN CONNECTOR.exe LINUX_TOOLS_DIR WORK_DIR
set -euo pipefail
wine_run=${1:?usage: headless_under_wine.sh WINE_RUN CONNECTOR.exe LINUX_TOOLS_DIR WORK_DIR}
exe=${2:?}
linux=${3:?}
work=${4:?}

# Long enough for the whole plan; the connector has no early stop.
seconds=15
# Start-up guard only: a first Wine start in a new prefix boots it first.
start_wait_tenths=1800
plan=(--demo)

for program in "$linux/tamrin-connector" "$linux/tamrin-padsim"; do
  if [ ! -x "$program" ]; then
    echo "headless_under_wine: $program is missing; build the default preset first" \
      "(./run test does, or cmake --build build/default --target tamrin-connector tamrin-padsim)" >&2
    exit 1
  fi
done

mkdir -p "$work"
export TAMRIN_WINEPREFIX=$work/prefix
connector_pid=
cleanup() {
  if [ -n "$connector_pid" ] && kill -0 "$connector_pid" 2>/dev/null; then
    kill "$connector_pid" 2>/dev/null || true
    WINEPREFIX=$TAMRIN_WINEPREFIX wineserver -k 2>/dev/null || true
  fi
}
trap cleanup EXIT

# One connector run with the iPad plan against it; leaves LABEL.out (the connector's standard
# output), LABEL.err and LABEL.padsim.
run_connector() {
  local label=$1
  shift
  local out=$work/$label.out
  rm -f "$out" "$work/$label.raw" "$work/$label.err" "$work/$label.padsim"
  "$@" --headless --loopback --port 0 --seconds "$seconds" >"$work/$label.raw" \
    2>"$work/$label.err" &
  connector_pid=$!
  local waited=0
  until grep -q '^qr=' "$work/$label.raw" 2>/dev/null; do
    if ! kill -0 "$connector_pid" 2>/dev/null || [ "$waited" -ge "$start_wait_tenths" ]; then
      echo "headless_under_wine: the $label connector printed no start lines" >&2
      cat "$work/$label.raw" "$work/$label.err" >&2
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  cp "$work/$label.raw" "$out"
  local port fingerprint code
  port=$(sed -n 's/^port=//p' "$out")
  fingerprint=$(sed -n 's/^fingerprint=//p' "$out")
  code=$(sed -n 's/^code=//p' "$out")

  local pad_status=0
  "$linux/tamrin-padsim" --connect "127.0.0.1:$port" --fingerprint "$fingerprint" --code "$code" \
    "${plan[@]}" >"$work/$label.padsim" 2>&1 || pad_status=$?
  local status=0
  wait "$connector_pid" || status=$?
  connector_pid=
  cp "$work/$label.raw" "$out"
  if [ "$pad_status" -ne 0 ] || [ "$status" -ne 0 ]; then
    echo "headless_under_wine: $label: iPad status $pad_status, connector status $status" >&2
    cat "$work/$label.padsim" "$out" "$work/$label.err" >&2
    exit 1
  fi
}

totals() { grep '^done pens=' "$work/$1.out" || echo "no totals line"; }

run_connector linux "$linux/tamrin-connector"
run_connector wine "$wine_run" "$exe"

linux_totals=$(totals linux)
wine_totals=$(totals wine)
sent=$(sed -n 's/^sent samples=\([0-9]*\) .*/\1/p' "$work/wine.padsim")
echo "Linux connector:   $linux_totals"
echo "Windows connector: $wine_totals (the iPad sent $sent pen samples)"

# "pens=N keys=N" of a totals line that counted some scrolls, else nothing.
pens_and_keys() {
  [[ "$1" =~ ^done\ (pens=[0-9]+\ keys=[0-9]+)\ scrolls=[1-9][0-9]*$ ]] && echo "${BASH_REMATCH[1]}"
}

failed=0
# Lines end in a line feed alone on Windows too, so that tools can take the values as they are.
if grep -q $'\r' "$work/wine.out" "$work/wine.err"; then
  echo "headless_under_wine: the Windows connector's lines end in CR LF" >&2
  failed=1
fi
linux_counts=$(pens_and_keys "$linux_totals") || true
wine_counts=$(pens_and_keys "$wine_totals") || true
if [ -z "$linux_counts" ] || [ -z "$wine_counts" ]; then
  echo "headless_under_wine: a connector counted no scrolls or printed no totals" >&2
  failed=1
elif [ "$wine_counts" != "$linux_counts" ]; then
  echo "headless_under_wine: the Windows pens and keys differ from the Linux ones" >&2
  failed=1
elif [[ ! "$wine_counts" =~ ^pens=$sent\ keys=[1-9] ]]; then
  echo "headless_under_wine: the Windows connector counted $wine_counts, the iPad sent" \
    "$sent pen samples and an undo" >&2
  failed=1
fi
if ! grep -q '^pair-result code=0 Accepted' "$work/wine.padsim"; then
  echo "headless_under_wine: the iPad did not pair with the Windows connector" >&2
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  cat "$work/wine.padsim" "$work/wine.out" "$work/wine.err" >&2
fi
exit "$failed"

#!/usr/bin/env bash
# The headless demo: a connector on loopback, and the simulated iPad pairing with its code and
# drawing, scrolling and typing on it. Usage: connector/headless/headless_demo.sh BUILD_FOLDER
set -euo pipefail

build=${1:?usage: connector/headless/headless_demo.sh BUILD_FOLDER}
connector=$build/tamrin-connector
padsim=$build/tamrin-padsim
demo=$(cd "$(dirname "$0")/../.." && pwd)/build/demo
# Long enough for the iPad's whole session; the connector has no early stop.
seconds=${DEMO_SECONDS:-12}

mkdir -p "$demo"
picture=$demo/strokes.svg
rm -f "$picture" "$demo/connector.out" "$demo/connector.err" "$demo/padsim.out"

echo "== connector: $connector --headless --loopback --port 0 --seconds $seconds"
TAMRIN_PEN_SVG=$picture "$connector" --headless --loopback --port 0 --seconds "$seconds" \
  >"$demo/connector.out" 2>"$demo/connector.err" &
connector_pid=$!
trap 'kill "$connector_pid" 2>/dev/null || true' EXIT

# The four start lines come at once, before any iPad can connect.
for _ in $(seq 100); do
  grep -q '^qr=' "$demo/connector.out" && break
  if ! kill -0 "$connector_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
start_value() { sed -n "s/^$1=//p" "$demo/connector.out" | head -n 1; }
port=$(start_value port)
fingerprint=$(start_value fingerprint)
code=$(start_value code)
if [ -z "$port" ] || [ -z "$fingerprint" ] || [ -z "$code" ]; then
  echo "demo: the connector did not print its start lines" >&2
  cat "$demo/connector.err" >&2
  exit 1
fi
echo "   listening on 127.0.0.1:$port, pairing code $code"

padsim_args=(
  --connect "127.0.0.1:$port" --fingerprint "$fingerprint" --code "$code"
  --geometry
  --draw spiral --strokes 3 --samples 300 --rate 240 --datagram v2
  --scroll
  --text "Hello from the iPad" --undo
)
# Quoted as a shell would need it, so that the line can be pasted to run the iPad again.
echo "== simulated iPad: $(printf '%q ' "$padsim" "${padsim_args[@]}")"
padsim_status=0
"$padsim" "${padsim_args[@]}" 2>&1 | tee "$demo/padsim.out" | sed 's/^/   /' || padsim_status=$?

echo "== waiting for the connector's $seconds seconds to end"
status=0
wait "$connector_pid" || status=$?
trap - EXIT
echo "== connector output (standard output)"
sed 's/^/   /' "$demo/connector.out"
echo "== connector log (standard error)"
sed 's/^/   /' "$demo/connector.err"
if [ "$status" -ne 0 ]; then
  echo "demo: the connector ended with status $status" >&2
  exit 1
fi
if [ "$padsim_status" -ne 0 ]; then
  echo "demo: the simulated iPad ended with status $padsim_status" >&2
  exit 1
fi
if [ ! -s "$picture" ]; then
  echo "demo: the connector left no picture of the strokes at $picture" >&2
  exit 1
fi
echo "== the strokes the connector received: $picture"

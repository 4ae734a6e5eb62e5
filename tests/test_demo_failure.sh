#!/usr/bin/env bash
# The demo's failure path: told to serve on a port another listener holds, it
# builds nothing, ends well within its deadline with a non-zero status, names
# the reason on the first line of its summary, and leaves the listener alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
work=$1
rm -rf "$work"
mkdir -p "$work"
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# A listener that accepts nothing: connections to it wait, as behind a busy
# server, so a demo that went on regardless would wait too.
python3 -c 'import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(600)' > "$work/listener.port" &
listener=$!
trap 'kill "$listener" 2>/dev/null || true' EXIT
# Read once the line is whole: its last byte is the line's end.
for _ in $(seq 50); do [ -s "$work/listener.port" ] && [ -z "$(tail -c1 "$work/listener.port")" ] && break; sleep 0.1; done
port=$(cat "$work/listener.port")
[ -n "$port" ] || { echo "the listener did not start"; exit 1; }

deadline=60
started=$SECONDS
status=0
# The outer limit only keeps a broken demo from holding up the suite.
timeout 150 "$root/tools/demo.sh" --headless --port "$port" --deadline "$deadline" \
  --state "$work/state" --build-dir "$work/build" > "$work/demo.out" 2>&1 || status=$?
elapsed=$((SECONDS - started))
cat "$work/demo.out"
echo "---- status $status after ${elapsed}s"

verdict=$(sed -n '/^== What happened$/{n;p;q}' "$work/demo.out")
check "non-zero status, not cut by the outer limit" test "$status" = 1
check "ended within its deadline" test "$elapsed" -lt "$deadline"
check "the first line of the summary names the reason" \
  test "$verdict" = "The demo failed: the update server could not start: cannot listen on 127.0.0.1:$port: Address already in use."
check "never claimed to serve" bash -c "! grep -q '^serving on' '$work/demo.out'"
check "built nothing for a port it does not have" test ! -e "$work/build"
check "the other listener still holds the port" bash -c "kill -0 $listener && ! { . '$root/tools/lib.sh'; port_is_free $port; }"

echo "demo failure path: $failures failed"
[ "$failures" = 0 ]

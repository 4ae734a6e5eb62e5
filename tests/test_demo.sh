#!/usr/bin/env bash
# The README's demo command, run three times on one state and build:
#   works        --headless: the demo installer started, status 0, the three requests
#   port taken   as a new user runs it, without a display, while another listener
#                holds last time's port: it serves on another, builds for it, works
#   deadline     a download slower than its deadline: it stops at the deadline,
#                non-zero, says so first, and leaves nothing of its own running
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
work=$1
# What the program keeps for a next run goes into the test's own cache, not
# the user's.
mkdir -p -m 700 "$work/cache"
export XDG_CACHE_HOME="$work/cache"
failures=0
listener=""
trap '[ -n "$listener" ] && kill "$listener" 2>/dev/null; true' EXIT

demo() {
  out="$work/$1.out"
  shift
  status=0
  started=$SECONDS
  "$@" --state "$work/state" --build-dir "$work/build" > "$out" 2>&1 || status=$?
  elapsed=$((SECONDS - started))
  echo "---- $(basename "$out" .out): status $status after ${elapsed}s"
  cat "$out"
}
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
verdict() { sed -n '/^== What happened$/{n;p;q}' "$out"; }
summary_has() { grep -qx -- "$1" "$out"; }
served_port() { sed -n 's|^serving on http://127.0.0.1:\([0-9]*\) .*|\1|p' "$out"; }
requests_are_the_programs() {
  local log="$work/state/served/requests.log"
  [ "$(wc -l < "$log")" = 3 ] &&
    sed -n 1p "$log" | grep -qx 'GET /onlineinstaller_list HTTP/1.0' &&
    sed -n 2p "$log" | grep -qx 'GET /?a=OnlineInstaller-Master&b=000.000.000.001&o=win&tz=UTC+-\{0,1\}[0-9]*&brand=QTX HTTP/1.0' &&
    sed -n 3p "$log" | grep -qx 'GET /files/ReruruvDriver.exe HTTP/1.0'
}
worked() {
  check "status 0" test "$status" = 0
  check "the summary starts with the verdict that it worked" \
    test "$(verdict)" = "The demo worked: the program downloaded the demo installer, verified it and started it."
  check "installer started" summary_has 'installer started:   yes'
  check "program exit status 0" summary_has 'exit status:         0'
  check "screenshot saved" grep -q '^screenshot:' "$out"
  check "no message box" bash -c "! grep -q '^message box:' '$out'"
  check "the server saw the program's three requests, nothing else" requests_are_the_programs
}
# Processes of this state's runs still alive: by their arguments or, for the
# display and the window manager, by the environment the demo gave them.
leftovers() {
  local pid found=""
  for pid in $(ls /proc | grep -x '[0-9]*'); do
    [ "$pid" = $$ ] && continue
    if tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline" | grep -qF "$work/" ||
       tr '\0' '\n' 2>/dev/null < "/proc/$pid/environ" | grep -qxF "DEMO_STATE=$work/state"; then
      found+="$pid: $(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline")"$'\n'
    fi
  done
  printf '%s' "$found"
}
nothing_left() { local left; left=$(leftovers); [ -z "$left" ] || { echo "$left"; false; }; }

demo works "$root/tools/demo.sh" --headless
worked
first_port=$(cat "$work/state/port")

# Like any server it ignores the last run's connections in TIME_WAIT.
python3 -c 'import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
print("listening", flush=True)
time.sleep(600)' "$first_port" > "$work/listener.out" 2>&1 &
listener=$!
for _ in $(seq 50); do grep -qx listening "$work/listener.out" && break; sleep 0.1; done
check "another listener holds port $first_port" grep -qx listening "$work/listener.out"
demo port-taken env -u DISPLAY "$root/tools/demo.sh"
worked
check "serves on another port" bash -c "[ -n '$(served_port)' ] && [ '$(served_port)' != '$first_port' ]"
check "the program was built for that port" summary_has "installer URL:       http://127.0.0.1:$(served_port)/files/ReruruvDriver.exe"
kill "$listener" 2>/dev/null || true
wait "$listener" 2>/dev/null || true
listener=""

# 24 MB at 100 kB/s: four minutes unless the deadline stops it.
demo deadline "$root/tools/demo.sh" --headless --deadline 5 --rate 100000
check "status 1" test "$status" = 1
check "the summary starts with the deadline" \
  test "$(verdict)" = "The demo failed: it ran into its deadline of 5 s (the build not counted) and stopped the program, its display and the server."
check "ended soon after its deadline (${elapsed}s, the build included)" test "$elapsed" -lt 60
check "nothing it started still runs" nothing_left

echo "demo: $failures failed"
[ "$failures" = 0 ]

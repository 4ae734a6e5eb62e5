#!/usr/bin/env bash
# The installer's whole run against the bundled demo update server:
# publishes a signed demo driver installer, starts the server, builds a demo
# variant for the port that server holds (a demo key pair made on first run),
# gives the program a Reruruv (a fake one through umockdev unless a real one is
# attached), runs it, and says what happened: the first line of the summary
# says whether the demo worked and if not why; a failed demo exits with 1.
#
#   tools/demo.sh                  on your display (or a private one if none)
#   tools/demo.sh --headless       always on a private display; saves a screenshot
#   --screenshot FILE              where to save the progress window picture
#   --state DIR / --build-dir DIR  demo state (keys, server files) and build
#   --port PORT                    serve on this port or fail (default: last
#                                  time's if it is free, else any free one)
#   --deadline SECONDS             for the whole run, the build not counted
#                                  (default 120); then it stops all it started
#   --rate BYTES                   the demo server's download speed a second
#
# Nobody can answer a message box on a private display, so there the demo
# answers each with OK, as a user would, and lists it in the summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
state="$root/.demo"
build="$root/build-demo"
headless=0
screenshot=""
wanted_port=""
deadline=120
rate=12000000
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --screenshot) screenshot=$2; shift ;;
    --state) state=$2; shift ;;
    --build-dir) build=$2; shift ;;
    --port) wanted_port=$2; shift ;;
    --deadline) deadline=$2; shift ;;
    --rate) rate=$2; shift ;;
    --inner) shift; exec "$root/tools/demo-run.sh" "$@" ;;
    *) echo "unknown option $1 (see the top of $0)" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$state"
state=$(cd "$state" && pwd)

"$root/tools/install-deps.sh"

step() { printf '\n== %s\n' "$*"; }
# The build is left out of the deadline: it always ends, and a first one may
# take minutes. Its duration moves the deadline on.
deadline_at=$((SECONDS + deadline))

# What this script starts, ended on every way out. The run has a process
# group of its own (setsid: as a background job of a script it keeps its pid),
# so the program, the installer it starts, the display and its window manager
# all end with it.
server_pid=""
run_pid=""
# True while a process of the given group lives; zombies, waiting for a
# parent to collect them, do not count.
group_alive() {
  local f line fields
  for f in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null < "$f" || continue
    # pid (name) state ppid pgrp ...; the name may hold anything but ") ".
    read -r -a fields <<< "${line##*) }"
    [ "${fields[2]}" = "$1" ] && [ "${fields[0]}" != Z ] && return 0
  done
  return 1
}
stop_run() {
  [ -n "$run_pid" ] || return 0
  kill -TERM -- "-$run_pid" 2>/dev/null || true
  # Xvfb removes its lock file on TERM; give the group a moment before KILL.
  for _ in $(seq 30); do group_alive "$run_pid" || break; sleep 0.1; done
  kill -KILL -- "-$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  run_pid=""
}
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
trap 'stop_run; stop_server' EXIT
trap 'exit 130' INT TERM

port=""
device=""
installer="$state/ReruruvDriver.exe"
# The installer file of the run: each run has a directory of its own in the
# per-user one.
run_file() {
  local f
  for f in "$state/tmp/OnlineInstaller-$(id -u)"/run-*/online.exe; do
    [ -e "$f" ] && { echo "$f"; return; }
  done
  echo "$state/tmp/no-run-directory/online.exe"
}
rm -f "$state/program-status" "$state/program.stderr" "$state/screenshot-taken"

# Stops everything, prints what happened, the verdict first, and exits: 0 when
# the demo worked, 1 with the reason when not.
finish() {
  local reason=$1
  stop_run
  stop_server
  step "What happened"
  local file
  file=$(run_file)
  if [ -z "$reason" ]; then
    echo "The demo worked: the program downloaded the demo installer, verified it and started it."
  else
    echo "The demo failed: $reason."
  fi
  [ -n "$device" ] && echo "device:              $device Reruruv (VID 0x1234, PID 0x5678)"
  if [ -s "$state/served/requests.log" ]; then
    echo "server requests:"
    sed 's/^/                     /' "$state/served/requests.log"
  fi
  if [ -n "$port" ] && [ -f "$state/served/manifest.json" ]; then
    echo "installer URL:       http://127.0.0.1:$port/files/$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["release"]["file"])' "$state/served/manifest.json")"
  fi
  [ -f "$state/program.stderr" ] && echo "bytes downloaded:    $(stat -c %s "$file" 2>/dev/null || echo 0) of $(stat -c %s "$installer")"
  grep '^MESSAGEBOX ' "$state/program.stderr" 2>/dev/null | sed 's/^MESSAGEBOX /message box:        /' || true
  if [ -f "$state/program.stderr" ]; then
    if [ -f "$file.started" ]; then
      echo "signature verified:  yes (the program starts nothing else)"
      echo "installer started:   yes"
    else
      echo "installer started:   no"
    fi
  fi
  [ -f "$state/screenshot-taken" ] && echo "screenshot:          $screenshot"
  [ -f "$state/program-status" ] && echo "exit status:         $(cat "$state/program-status")"
  [ -z "$reason" ] && exit 0
  exit 1
}

step "Demo key pair"
if [ -f "$state/keys/demo.key" ]; then
  echo "using $state/keys/demo.pub"
else
  ensure_key_pair "$state/keys" demo
  echo "made a new one in $state/keys (kept out of git)"
fi

step "Publishing a signed demo driver installer"
{
  cat <<'SCRIPT'
#!/bin/sh
# Demo driver installer: says that it was started, and nothing else.
echo "Reruruv demo driver installer: started as $0 in $(pwd)"
echo "started" > "$0.started.$$" && mv "$0.started.$$" "$0.started"
if [ -n "${DISPLAY:-}" ] && command -v xmessage >/dev/null 2>&1; then
  xmessage -center -timeout 5 "The Reruruv demo driver installer was started." >/dev/null 2>&1 &
fi
exit 0
SCRIPT
  # Some weight, so the progress window has something to show.
  head -c 24000000 /dev/urandom
} > "$installer"
rm -rf "$state/served"
python3 "$root/tools/publish-release.py" --dir "$state/served" --devices "VID=4660&PID=22136"
python3 "$root/tools/publish-release.py" --dir "$state/served" --key "$state/keys/demo.key" "$installer"

# Starts the server on the given port (0: one the kernel picks) and waits
# until it holds it; then $port is that port. The program is built for the
# port only after this, so nobody can take it in between.
start_server() {
  rm -f "$state/server-port"
  python3 "$root/tools/update-server.py" "$state/served" --port "$1" --port-file "$state/server-port" \
    --rate "$rate" >"$state/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    if [ -s "$state/server-port" ]; then
      port=$(cat "$state/server-port")
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$server_pid" 2>/dev/null && echo "it did not hold port $1 within 10 s" >> "$state/server.log"
  stop_server
  return 1
}

step "Starting the demo update server"
if [ -n "$wanted_port" ]; then
  start_server "$wanted_port" || finish "the update server could not start: $(tail -1 "$state/server.log")"
else
  # The same port as last time keeps the demo build from being redone.
  saved=$(cat "$state/port" 2>/dev/null || true)
  if [ -z "$saved" ] || ! start_server "$saved"; then
    [ -n "$saved" ] && echo "port $saved of the last demo is taken now ($(tail -1 "$state/server.log")); taking another"
    start_server 0 || finish "the update server could not start: $(tail -1 "$state/server.log")"
  fi
  echo "$port" > "$state/port"
fi
echo "the update server holds port $port"

step "Building the demo variant (update server 127.0.0.1:$port)"
build_started=$SECONDS
mkdir -p "$build"
cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF \
  -DUPDATE_SERVER_HOST=127.0.0.1 -DUPDATE_SERVER_PORT="$port" \
  -DINSTALLER_PUBLIC_KEY="$(sed -n 2p "$state/keys/demo.pub")" \
  -DONLINEINSTALLER_TRACE_DIALOGS=ON >"$build/cmake.log" 2>&1 ||
  { cat "$build/cmake.log"; finish "the demo variant did not configure (log: $build/cmake.log)"; }
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 ||
  { tail -40 "$build/build.log"; finish "the demo variant did not build (log: $build/build.log)"; }
echo "built $build/app/OnlineInstaller"
deadline_at=$((deadline_at + SECONDS - build_started))

# Our server, alive, answering the program's first request with the list it
# was given. The request's own log line is dropped again, so the summary shows
# the program's requests only.
server_answers() {
  kill -0 "$server_pid" 2>/dev/null && python3 - "$port" "$state/served/onlineinstaller_list" 2>/dev/null <<'PY'
import http.client, sys
with open(sys.argv[2], "rb") as f:
    expected = f.read().strip(b"\r\n")
connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=5)
connection.request("GET", "/onlineinstaller_list")
answer = connection.getresponse()
sys.exit(0 if answer.status == 200 and answer.read() == expected else 1)
PY
}
server_answers || finish "the update server on port $port does not answer /onlineinstaller_list (log: $state/server.log)"
: > "$state/served/requests.log"
echo "serving on http://127.0.0.1:$port (log: $state/served/requests.log)"

device="fake"
for dir in /sys/bus/usb/devices/*; do
  if [ "$(cat "$dir/idVendor" 2>/dev/null)" = "1234" ] && [ "$(cat "$dir/idProduct" 2>/dev/null)" = "5678" ]; then
    device="real"
  fi
done
if [ "$device" = "fake" ]; then
  step "No Reruruv attached: the program gets a fake one through umockdev"
  # A Reruruv (VID 0x1234, PID 0x5678) for umockdev.
  cp "$root/tools/reruruv.umockdev" "$state/reruruv.umockdev"
else
  step "A Reruruv is attached: the program uses it"
fi

rm -rf "$state/tmp"
mkdir -p "$state/tmp"
private=0
[ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ] && private=1
[ -z "$screenshot" ] && [ "$private" = 1 ] && screenshot="$state/progress-window.png"
export DEMO_STATE="$state" DEMO_BUILD="$build" DEMO_DEVICE="$device" DEMO_ANSWER_BOXES="$private" DEMO_SCREENSHOT="$screenshot"
runner=("$root/tools/demo-run.sh")
stopped="the program and the server"
if [ "$private" = 1 ]; then
  runner=("$root/tools/with-display.sh" "${runner[@]}")
  stopped="the program, its display and the server"
fi
[ "$SECONDS" -lt "$deadline_at" ] || finish "it ran into its deadline of $deadline s before the program started"
step "Running the installer"
setsid "${runner[@]}" &
run_pid=$!
timed_out=0
while kill -0 "$run_pid" 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline_at" ]; then
    timed_out=1
    break
  fi
  sleep 0.2
done
if [ "$timed_out" = 1 ]; then
  stop_run
else
  wait "$run_pid" || true
  run_pid=""
fi

box=$(grep -m1 '^MESSAGEBOX ' "$state/program.stderr" 2>/dev/null | sed 's/^MESSAGEBOX \([^|]*\)|\(.*\)/"\2" (\1)/' || true)
program_status=$(cat "$state/program-status" 2>/dev/null || true)
if ! kill -0 "$server_pid" 2>/dev/null; then
  finish "the update server stopped during the run (log: $state/server.log)"
elif [ "$timed_out" = 1 ]; then
  finish "it ran into its deadline of $deadline s (the build not counted) and stopped $stopped${box:+; the program had shown the message box $box}"
elif [ -n "$box" ]; then
  finish "the program showed a message box: $box"
elif [ "$program_status" != 0 ]; then
  finish "the program ended with status ${program_status:-unknown}"
elif [ ! -f "$(run_file).started" ]; then
  finish "the demo installer was not started"
fi
finish ""

#!/usr/bin/env bash
# The installer's whole run against the bundled demo update server:
# builds a demo variant (local server, a demo key pair made on first run),
# publishes a signed demo driver installer, gives the program a Reruruv (a
# fake one through umockdev unless a real one is attached), runs it, and
# says what happened.
#
#   tools/demo.sh                  on your display (or a private one if none)
#   tools/demo.sh --headless       always on a private display, answering any
#                                  message box with OK; saves a screenshot
#   --screenshot FILE              where to save the progress window picture
#   --state DIR / --build-dir DIR  demo state (keys, server files) and build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
state="$root/.demo"
build="$root/build-demo"
headless=0
screenshot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --screenshot) screenshot=$2; shift ;;
    --state) state=$2; shift ;;
    --build-dir) build=$2; shift ;;
    --inner) shift; exec "$root/tools/demo-run.sh" "$@" ;;
    *) echo "unknown option $1 (see the top of $0)" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$state"
state=$(cd "$state" && pwd)

"$root/tools/install-deps.sh" --with-screenshots

step() { printf '\n== %s\n' "$*"; }

step "Demo key pair"
if [ -f "$state/keys/demo.key" ]; then
  echo "using $state/keys/demo.pub"
else
  ensure_key_pair "$state/keys" demo
  echo "made a new one in $state/keys (kept out of git)"
fi

# The same port as last time keeps the demo build from being redone.
port=$(cat "$state/port" 2>/dev/null || true)
if [ -z "$port" ] || ! port_is_free "$port"; then
  port=$(free_port)
  echo "$port" > "$state/port"
fi

step "Building the demo variant (update server 127.0.0.1:$port)"
cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF \
  -DUPDATE_SERVER_HOST=127.0.0.1 -DUPDATE_SERVER_PORT="$port" \
  -DINSTALLER_PUBLIC_KEY="$(sed -n 2p "$state/keys/demo.pub")" \
  -DONLINEINSTALLER_TRACE_DIALOGS=ON >"$state/cmake.log" 2>&1 || { cat "$state/cmake.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" >"$state/build.log" 2>&1 || { tail -40 "$state/build.log"; exit 1; }
echo "built $build/app/OnlineInstaller"

step "Publishing a signed demo driver installer"
installer="$state/ReruruvDriver.exe"
{
  cat <<'SCRIPT'
#!/bin/sh
# Demo driver installer: says that it was started, and nothing else.
echo "Reruruv demo driver installer: started as $0"
echo "started" > "$0.started"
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

step "Starting the demo update server"
python3 "$root/tools/update-server.py" "$state/served" --port "$port" --rate 12000000 >"$state/server.log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do port_is_free "$port" || break; sleep 0.1; done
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
[ -z "$screenshot" ] && [ "$headless" = 1 -o -z "${DISPLAY:-}" ] && screenshot="$state/progress-window.png"
export DEMO_STATE="$state" DEMO_BUILD="$build" DEMO_DEVICE="$device" DEMO_HEADLESS="$headless" DEMO_SCREENSHOT="$screenshot"
step "Running the installer"
status=0
if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ]; then
  "$root/tools/with-display.sh" "$root/tools/demo-run.sh" || status=$?
else
  "$root/tools/demo-run.sh" || status=$?
fi
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
trap - EXIT

step "What happened"
file="$state/tmp/OnlineInstaller-$(id -u)/online.exe"
program_status=$(cat "$state/program-status" 2>/dev/null || echo "?")
echo "device:              $device Reruruv (VID 0x1234, PID 0x5678)"
echo "server requests:"
sed 's/^/                     /' "$state/served/requests.log"
echo "installer URL:       http://127.0.0.1:$port/files/$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["release"]["file"])' "$state/served/manifest.json")"
echo "bytes downloaded:    $(stat -c %s "$file" 2>/dev/null || echo 0) of $(stat -c %s "$installer")"
grep '^MESSAGEBOX ' "$state/program.stderr" 2>/dev/null | sed 's/^MESSAGEBOX /message box:        /' || true
if [ -f "$file.started" ]; then
  echo "signature verified:  yes (the program starts nothing else)"
  echo "installer started:   yes"
else
  echo "installer started:   no"
fi
[ -n "$screenshot" ] && [ -f "$screenshot" ] && echo "screenshot:          $screenshot"
echo "exit status:         $program_status"
[ "$status" = 0 ] && [ "$program_status" = 0 ] && [ -f "$file.started" ]

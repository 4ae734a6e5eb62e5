#!/usr/bin/env bash
# The README's demo command in its non-interactive form ends with the demo
# installer started, exit status 0, and the server saw the three requests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1
"$root/tools/demo.sh" --headless --state "$work/state" --build-dir "$work/build" > "$work/demo.out" 2>&1 || {
  cat "$work/demo.out"; exit 1; }
cat "$work/demo.out"
grep -q '^installer started:   yes$' "$work/demo.out"
grep -q '^exit status:         0$' "$work/demo.out"
grep -q '^screenshot:' "$work/demo.out"
log="$work/state/served/requests.log"
[ "$(wc -l < "$log")" = 3 ]
sed -n 1p "$log" | grep -qx 'GET /onlineinstaller_list HTTP/1.0'
sed -n 2p "$log" | grep -qx 'GET /?a=OnlineInstaller-Master&b=000.000.000.001&o=win&tz=UTC+-\{0,1\}[0-9]*&brand=QTX HTTP/1.0'
sed -n 3p "$log" | grep -qx 'GET /files/ReruruvDriver.exe HTTP/1.0'
echo "demo: 1 passed, 0 failed"

#!/usr/bin/env bash
# The test command: installs what is missing, builds a test variant of the
# program (local update server, a key pair made here, short time-outs, message
# boxes echoed to stderr) and runs every test on a private X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-tests}

"$root/tools/install-deps.sh"

# A key pair of the test build's own; the secret key never leaves it.
keys="$build/keys"
mkdir -p "$keys"
if [ ! -f "$keys/installer.key" ]; then
  rm -f "$keys/installer.pub"
  minisign -G -W -p "$keys/installer.pub" -s "$keys/installer.key" >/dev/null
fi
# The program's port is fixed at build time; tests serve on it.
if [ ! -s "$build/server-port" ]; then
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' > "$build/server-port"
fi

cmake -S "$root" -B "$build" \
  -DUPDATE_SERVER_HOST=127.0.0.1 \
  -DUPDATE_SERVER_PORT="$(cat "$build/server-port")" \
  -DINSTALLER_PUBLIC_KEY="$(sed -n 2p "$keys/installer.pub")" \
  -DHTTP_TIMEOUT_SECONDS=3 \
  -DONLINEINSTALLER_TRACE_DIALOGS=ON \
  -DTEST_KEY_DIR="$keys"
cmake --build "$build" -j "$(nproc)"
"$root/tools/with-display.sh" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

#!/usr/bin/env bash
# The test command: installs what is missing, builds a test variant of the
# program (local update server, a key pair made here, short time-outs, message
# boxes echoed to stderr; a warning fails the build) and runs every test on a
# private X display.
#   tools/run-tests.sh [ctest arguments]
#   tools/run-tests.sh --sanitize address   the suite under ASan + UBSan
#   tools/run-tests.sh --sanitize thread    worker and window tests under TSan
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=$2
  shift 2
fi
build=${BUILD_DIR:-$root/build-tests${sanitize:+-$sanitize}}

"$root/tools/install-deps.sh"
# From here on nothing installs: a test that finds a package missing fails
# and names it instead of racing another test for apt's lock.
export ONLINEINSTALLER_NO_APT=1

# A key pair of the test build's own; the secret key never leaves it.
keys="$build/keys"
ensure_key_pair "$keys" installer
# The second key a build may trust: the next one of a key rotation.
ensure_key_pair "$keys" next
flags=""
case "$sanitize" in
  "") ;;
  address) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" ;;
  thread) flags="-fsanitize=thread -fno-omit-frame-pointer" ;;
  *) echo "--sanitize takes address or thread" >&2; exit 2 ;;
esac

# umockdev's preload comes before the ASan runtime (test discovery runs it too);
# that order is fine here.
[ "$sanitize" = address ] && export ASAN_OPTIONS=verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
targets=()
[ "$sanitize" = thread ] && targets=(--target test_worker test_ui test_net)

# The program's port is fixed at build time and the tests serve on it. It is
# kept from run to run to spare rebuilds, but checked before the build and
# again before the tests: when something else holds it, the test build moves
# to another. Ports below the ephemeral range are never handed to outgoing
# connections, so only a server asking for that very port can take one.
port_file="$build/server-port"
for attempt in 1 2 3; do
  port=$(kept_port "$port_file")
  cmake -S "$root" -B "$build" -DBUILD_TESTING=ON \
    -DUPDATE_SERVER_HOST=127.0.0.1 \
    -DUPDATE_SERVER_PORT="$port" \
    -DINSTALLER_PUBLIC_KEY="$(sed -n 2p "$keys/installer.pub"),$(sed -n 2p "$keys/next.pub")" \
    -DMINIMUM_INSTALLER_VERSION=1.9 \
    -DHTTP_TIMEOUT_SECONDS=3 \
    -DRETRY_SECONDS=15 \
    -DONLINEINSTALLER_TRACE_DIALOGS=ON \
    -DONLINEINSTALLER_WERROR="$([ -z "$sanitize" ] && echo ON || echo OFF)" \
    -DTEST_KEY_DIR="$keys" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
  cmake --build "$build" -j "$(nproc)" "${targets[@]}"
  port_is_free "$port" && break
  if [ "$attempt" = 3 ]; then
    echo "port $port of the test build was taken again during its build; three ports lost in a row, giving up" >&2
    exit 1
  fi
done

# ctest shows a skipped test as "Skipped" alone; the reason the test gave is
# in ctest's log: a googletest skip's message, between its "Skipped" line and
# its "[  SKIPPED ]" line.
skip_reasons() {
  local log="$build/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = ""; inside = 0; next }
    /: Skipped$/ { inside = 1; next }
    /^\[  SKIPPED \] / { if (name != "") skipped[name] = reason; inside = 0; next }
    inside && NF { reason = reason (reason == "" ? "" : " ") $0 }
    END { for (n in skipped) print "  " n ": " (skipped[n] == "" ? "(it gave no reason)" : skipped[n]) }
  ' "$log" | sort > "$build/skipped.txt"
  if [ -s "$build/skipped.txt" ]; then
    echo "Skipped, and why:"
    cat "$build/skipped.txt"
  fi
}
run() {
  local status=0
  "$root/tools/with-display.sh" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?
  skip_reasons
  return $status
}
case "$sanitize" in
  "") run "$@" ;;
  address)
    # Leaks are checked where every allocation is ours. The program and the
    # window tests run GTK, fontconfig and GLib, whose caches live until the
    # process ends and would be reported as leaks of theirs, not of ours.
    ASAN_OPTIONS+=:detect_leaks=1 run -R 'test_(net|server|signature|catalogs)\.' "$@"
    ASAN_OPTIONS+=:detect_leaks=0 run -E 'test_(net|server|signature|catalogs)\.|^tools\.' "$@" ;;
  thread)
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp
    run -R 'test_(worker|ui|net)\.' "$@" ;;
esac

#!/usr/bin/env bash
# apt_get of tools/lib.sh, which every installing script goes through, against
# a stand-in apt-get that refuses as apt does while a lock file is held:
#   let go       held for a few seconds: it waits, then runs, status 0
#   held on      held past the bound: it gives up, apt's status, names the holder
#   other error  not a lock: it fails at once, without waiting
# No real apt-get runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work/bin"
failures=0
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

lock="$work/lists-lock"
touch "$lock"
# Refuses while anyone holds the lock, as apt-get update does with the lists lock.
cat > "$work/bin/apt-get" <<EOF
#!/usr/bin/env python3
import fcntl, sys
echo = "$work/calls"
with open(echo, "a") as calls:
    print(" ".join(sys.argv[1:]), file=calls)
if "fail-otherwise" in sys.argv:
    print("E: Unable to locate package fail-otherwise")
    sys.exit(100)
with open("$lock", "w") as f:
    try:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        print("E: Could not get lock $lock. It is held by another process")
        sys.exit(100)
print("updated")
EOF
chmod +x "$work/bin/apt-get"
hold() {
  rm -f "$work/holder.out"
  python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "w")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(float(sys.argv[2]))' "$lock" "$1" > "$work/holder.out" &
  holder=$!
  for _ in $(seq 100); do [ -s "$work/holder.out" ] && return 0; sleep 0.1; done
  echo "the lock holder did not start" >&2
  exit 1
}
run_apt_get() {
  (export PATH="$work/bin:$PATH" APT_LOCK_FILES="$lock" APT_LOCK_WAIT=$1
   shift
   . "$root/tools/lib.sh"
   apt_get "$@") > "$work/out" 2>&1 || status=$?
  cat "$work/out"
}

echo "---- let go"
hold 3
: > "$work/calls"
status=0
started=$SECONDS
run_apt_get 60 update -qq
check "status 0" test "$status" = 0
check "ran once the lock was let go" grep -qx updated "$work/out"
waited=$((SECONDS - started))
check "waited for it (${waited} s)" test "$waited" -ge 2
check "said it waits, naming the holder" grep -q "^  $holder (.*python3 -c .*) holds $lock$" "$work/out"
check "tried more than once" test "$(wc -l < "$work/calls")" -ge 2
check "gave apt its own lock time-out" grep -q "^-o DPkg::Lock::Timeout=[0-9]* update -qq$" "$work/calls"
wait "$holder" 2>/dev/null || true

echo "---- held on"
hold 60
status=0
started=$SECONDS
run_apt_get 4 update -qq
check "apt's status" test "$status" = 100
check "gave up near the bound" test $((SECONDS - started)) -lt 30
check "says it gave up" grep -q "^apt-get update: gave up after waiting [0-9]* s for apt's lock; held by:$" "$work/out"
check "names the holder" grep -q "^  $holder (.*python3 -c .*) holds $lock$" "$work/out"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
holder=""

echo "---- other error"
: > "$work/calls"
status=0
run_apt_get 60 install -y fail-otherwise
check "apt's status" test "$status" = 100
check "tried once" test "$(wc -l < "$work/calls")" = 1
check "apt's message shown" grep -q "Unable to locate package" "$work/out"

echo "apt lock: $failures failed"
[ "$failures" = 0 ]

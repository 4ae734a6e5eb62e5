#!/usr/bin/env bash
# tools/with-display.sh, the display every window test runs on:
#   side by side      two copies started at the same moment each get a display
#                     of their own, answering, with openbox managing it
#   late wm           an openbox that fails once is started again; the command runs
#   no wm             an openbox that cannot start: status 1, the reason and
#                     openbox's own words, the command never runs, no Xvfb left
#   wm ends           the window manager ending during the run is reported; the
#                     display, its last client gone, still answers
#   test text         a test that answers message boxes, after the window manager
#                     ended, names that in its failure
# Usage: test_with_display.sh WORK_DIR [TEST_APP_BINARY]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1
test_app=${2:-}
rm -rf "$work"
mkdir -p "$work"
failures=0
trap 'rm -rf "$work"' EXIT
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# What the command sees: its display, whether the server answers, the window
# manager's name; held a moment so that both copies run at once.
probe='echo "display=$DISPLAY"; xdpyinfo >/dev/null && echo answers; wmctrl -m | sed -n "s/^Name: /wm=/p"; sleep 2'

echo "---- side by side"
"$root/tools/with-display.sh" bash -c "$probe" > "$work/a.out" 2>&1 &
a=$!
"$root/tools/with-display.sh" bash -c "$probe" > "$work/b.out" 2>&1 &
b=$!
status_a=0; wait "$a" || status_a=$?
status_b=0; wait "$b" || status_b=$?
cat "$work/a.out" "$work/b.out"
display_a=$(sed -n 's/^display=//p' "$work/a.out")
display_b=$(sed -n 's/^display=//p' "$work/b.out")
check "both ran and ended with status 0" test "$status_a$status_b" = 00
check "each got a display" test -n "$display_a" -a -n "$display_b"
check "not the same one" test "$display_a" != "$display_b"
check "both displays answered" test "$(cat "$work/a.out" "$work/b.out" | grep -cx answers)" = 2
check "openbox managed both" test "$(cat "$work/a.out" "$work/b.out" | grep -cx wm=Openbox)" = 2
check "both servers are gone" test ! -e "/tmp/.X${display_a#:}-lock" -a ! -e "/tmp/.X${display_b#:}-lock"

# openbox stand-ins, found first on PATH; each start is counted.
mkdir -p "$work/bin/failing" "$work/bin/late"
cat > "$work/bin/failing/openbox" <<EOF
#!/bin/sh
echo start >> "$work/failing.starts"
echo "openbox: cannot open its theme (a stand-in that never starts)" >&2
exit 1
EOF
cat > "$work/bin/late/openbox" <<EOF
#!/bin/sh
echo start >> "$work/late.starts"
[ "\$(wc -l < "$work/late.starts")" -ge 2 ] && exec "$(command -v openbox)" "\$@"
exit 1
EOF
chmod +x "$work/bin/failing/openbox" "$work/bin/late/openbox"

echo "---- late wm"
status=0
PATH="$work/bin/late:$PATH" "$root/tools/with-display.sh" bash -c "$probe" > "$work/late.out" 2>&1 || status=$?
cat "$work/late.out"
check "status 0" test "$status" = 0
check "openbox was started twice" test "$(wc -l < "$work/late.starts")" = 2
check "the command ran with openbox managing its display" grep -qx wm=Openbox "$work/late.out"

echo "---- no wm"
status=0
PATH="$work/bin/failing:$PATH" "$root/tools/with-display.sh" touch "$work/ran" > "$work/nowm.out" 2>&1 || status=$?
cat "$work/nowm.out"
check "status 1" test "$status" = 1
check "says there is no window manager and that the command did not run" \
  grep -q "^with-display: no window manager: openbox did not start on :[0-9]* (twice); not running touch$" "$work/nowm.out"
check "passes on openbox's own words" grep -q "cannot open its theme" "$work/nowm.out"
check "tried twice" test "$(wc -l < "$work/failing.starts")" = 2
check "the command never ran" test ! -e "$work/ran"
nowm_display=$(sed -n 's/.*did not start on :\([0-9]*\) .*/\1/p' "$work/nowm.out" | head -1)
check "its Xvfb is gone" test -n "$nowm_display" -a ! -e "/tmp/.X$nowm_display-lock"

# Ends the window manager of this command's display (private to the script
# that made it), found by id.
cat > "$work/end-wm.sh" <<'EOF'
#!/bin/bash
for dir in /proc/[0-9]*; do
  [ "$(cat "$dir/comm" 2>/dev/null)" = openbox ] || continue
  tr '\0' '\n' < "$dir/environ" 2>/dev/null | grep -qxF "DISPLAY=$DISPLAY" && kill "${dir#/proc/}"
done
gone=0
for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 || { gone=1; break; }; sleep 0.1; done
[ "$gone" = 1 ] || { echo "the window manager did not end" >&2; exit 1; }
# Its last client gone, the display must still take the next ones at once.
for i in $(seq 20); do xdpyinfo >/dev/null 2>&1 || { echo "the display refused client $i" >&2; exit 1; }; done
EOF
chmod +x "$work/end-wm.sh"

echo "---- wm ends"
status=0
"$root/tools/with-display.sh" "$work/end-wm.sh" > "$work/ends.out" 2>&1 || status=$?
cat "$work/ends.out"
check "the command could end it, and the display still answered after" test "$status" = 0
check "the script says it ended during the run" \
  grep -q "^with-display: the window manager on :[0-9]* ended while $work/end-wm.sh ran$" "$work/ends.out"

if [ -n "$test_app" ]; then
  echo "---- test text"
  status=0
  "$root/tools/with-display.sh" bash -c "'$work/end-wm.sh' && exec '$test_app' \
    --gtest_filter=Program.MissingDevicePromptsUntilCancelAndAsksTheServerEachTime" > "$work/text.out" 2>&1 || status=$?
  cat "$work/text.out"
  check "the test failed" test "$status" != 0
  check "its failure names the missing window manager" \
    grep -q 'could not be answered: no window manager runs on the display :[0-9]* any more' "$work/text.out"
fi

echo "with-display: $failures failed"
[ "$failures" = 0 ]

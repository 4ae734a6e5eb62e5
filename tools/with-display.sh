#!/usr/bin/env bash
# Runs a command on a private Xvfb display with the openbox window manager
# (without one, dialogs get no keyboard focus and windows cannot be closed
# from outside), then stops both. The command only starts once the display
# answers and the window manager runs on it; when either cannot be had, the
# script says why and exits 1 without running the command.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }

# How long a busy machine may take for each; far more than a quiet one needs.
START_LIMIT=${WITH_DISPLAY_START_LIMIT:-30}

work=$(mktemp -d "${TMPDIR:-/tmp}/with-display.XXXXXX")
xvfb_pid=""
wm_pid=""
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$wm_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

fail() {
  echo "with-display: $1" >&2
  if [ -s "${2:-}" ]; then
    echo "with-display: its output:" >&2
    sed 's/^/  /' "$2" >&2
  fi
  exit 1
}

# Xvfb takes the first free display number itself and writes it to the given
# descriptor once it listens: no other server can take it in between. Without
# -noreset it resets whenever its last client leaves (the probe below, a window
# manager that died), refusing connections meanwhile.
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq $((START_LIMIT * 10))); do
  # Only a whole line: read fails on one that has no end yet.
  line=""
  IFS= read -r line < "$work/display" && [[ $line =~ ^[0-9]+$ ]] && display=$line
  [ -n "$display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended before it chose a display" "$work/xvfb.log"
  sleep 0.1
done
[ -n "$display" ] || fail "Xvfb chose no display within ${START_LIMIT} s" "$work/xvfb.log"
export DISPLAY=":$display"

# Listening is not answering: wait for a client's round trip to succeed.
answered=0
for _ in $(seq $((START_LIMIT * 10))); do
  xdpyinfo >/dev/null 2>&1 && { answered=1; break; }
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb on $DISPLAY ended before it answered" "$work/xvfb.log"
  sleep 0.1
done
[ "$answered" = 1 ] || fail "Xvfb on $DISPLAY did not answer within ${START_LIMIT} s" "$work/xvfb.log"

# True once wmctrl finds openbox managing the display.
wm_runs() { wmctrl -m 2>/dev/null | grep -qx 'Name: Openbox'; }
start_wm() {
  # Its log goes with the display, not into the user's ~/.cache.
  XDG_CACHE_HOME="$work/cache" openbox --sm-disable >>"$work/wm.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq $((START_LIMIT * 10))); do
    wm_runs && return 0
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop "$wm_pid"
  wm_pid=""
  return 1
}
if ! start_wm; then
  echo "with-display: openbox did not come up on $DISPLAY; trying once more" >&2
  start_wm || fail "no window manager: openbox did not start on $DISPLAY (twice); not running $1" "$work/wm.log"
fi

status=0
"$@" || status=$?
# Told after the command's own output, for the failures it explains.
kill -0 "$wm_pid" 2>/dev/null && wm_runs ||
  echo "with-display: the window manager on $DISPLAY ended while $1 ran" >&2
exit $status

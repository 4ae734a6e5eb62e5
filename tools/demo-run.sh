#!/usr/bin/env bash
# The part of tools/demo.sh that runs on the display: starts the program,
# saves a picture of its window, and on a private display answers message
# boxes with OK (nobody else can).
set -uo pipefail
state=$DEMO_STATE
program=("$DEMO_BUILD/app/OnlineInstaller")
[ "$DEMO_DEVICE" = fake ] && program=(umockdev-run -d "$state/reruruv.umockdev" -- "${program[@]}")
title='^Reruruv Driver Installer$'

TMPDIR="$state/tmp" "${program[@]}" 2> >(tee "$state/program.stderr" >&2) &
pid=$!
shot_taken=0
answered=0
while kill -0 "$pid" 2>/dev/null; do
  if [ -n "$DEMO_SCREENSHOT" ] && [ "$shot_taken" = 0 ]; then
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1)
    if [ -n "$window" ]; then
      sleep 0.8 # let the gauge move
      import -window "$window" "$DEMO_SCREENSHOT" 2>/dev/null && shot_taken=1 && touch "$state/screenshot-taken"
    fi
  fi
  if [ "$DEMO_ANSWER_BOXES" = 1 ]; then
    boxes=$(grep -c '^MESSAGEBOX ' "$state/program.stderr" 2>/dev/null)
    if [ "${boxes:-0}" -gt "$answered" ]; then
      for caption in Warning Confirm; do
        w=$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -1)
        [ -n "$w" ] && xdotool windowactivate --sync "$w" key Return 2>/dev/null && answered=$boxes
      done
    fi
  fi
  sleep 0.1
done
wait "$pid"
status=$?
echo "$status" > "$state/program-status"
# The installer runs on by itself; give it a moment to say so.
for _ in $(seq 30); do compgen -G "$state/tmp/OnlineInstaller-$(id -u)/run-*/online.exe.started" >/dev/null && break; sleep 0.1; done
exit 0

#!/usr/bin/env bash
# What a closed window costs: the real program downloading a MIB MiB
# installer (default 128) from nginx on 127.0.0.1 at RATE MiB/s (default 16,
# a fast home line), its window closed by the window manager once half of
# the file is written, then started again: that second run, from its start to
# the started installer, against a first run from zero, and the body bytes
# nginx sent each. Medians of RUNS runs each (default 3), interleaved, on a
# private display; the kept part in a cache directory of the bench's own.
#   bash bench/next-run.sh        RUNS=5 MIB=256 RATE=8 bash bench/next-run.sh
#   BENCH_DIR=DIR   build, site and logs there (default build-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
runs=${RUNS:-3}
mib=${MIB:-128}
rate=${RATE:-16}
work=${BENCH_DIR:-$root/build-bench}/next-run

if [ "${1:-}" != --on-display ]; then
  "$root/tools/install-deps.sh"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  ensure_key_pair "$work/keys" next-run
  port_file="$work/server-port"
  for attempt in 1 2 3; do
    port=$(kept_port "$port_file")
    cmake -S "$root" -B "$work/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
      -DUPDATE_SERVER_HOST=127.0.0.1 -DUPDATE_SERVER_PORT="$port" \
      -DINSTALLER_PUBLIC_KEY="$(sed -n 2p "$work/keys/next-run.pub")" > "$work/cmake.log"
    cmake --build "$work/build" -j "$(nproc)" --target OnlineInstaller > "$work/build.log" ||
      { tail -30 "$work/build.log" >&2; exit 1; }
    port_is_free "$port" && break
    [ "$attempt" = 3 ] && { echo "port $port was taken again during the build, three times; giving up" >&2; exit 1; }
  done

  site="$work/site"
  rm -rf "$site"
  publish() { python3 "$root/tools/publish-release.py" --dir "$site" "$@" > /dev/null; }
  publish --devices "VID=4660&PID=22136" --listen "127.0.0.1:$port" --base-url "http://127.0.0.1:$port"
  { printf '#!/bin/sh\necho started > "$0.started"\nexit 0\n'; head -c $((mib * 1048576)) /dev/urandom; } \
    > "$work/ReruruvNextRun.exe"
  publish --key "$work/keys/next-run.key" --version 2.0.0 "$work/ReruruvNextRun.exe"
  mkdir -p "$work/nginx"
  printf 'limit_rate %sm;\ninclude %s/nginx-site.conf;\n' "$rate" "$site" > "$work/nginx/rated.conf"
  rm -f "$work/nginx/access.log"
  serve_with_nginx "$work/nginx" "$work/nginx/rated.conf" "$port"
  NEXT_RUN_WORK=$work "$root/tools/with-display.sh" bash ${BASH_X:-} "$0" --on-display
  exit
fi

# On the private display.
work=$NEXT_RUN_WORK
size=$(stat -c %s "$work/ReruruvNextRun.exe")
half=$((size / 2))
tmp=$(mktemp -d /tmp/oi-next-run-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# The body bytes nginx sent for the installer so far, once it has logged
# the requests expected (a request is logged when it ends).
requests=0
sent() { # requests expected by now
  for _ in $(seq 100); do
    [ "$(grep -c 'GET /files/' "$work/nginx/access.log" 2>/dev/null || true)" -ge "$1" ] && break
    sleep 0.05
  done
  awk '/GET \/files\// { s += $10 } END { print s + 0 }' "$work/nginx/access.log"
}
# One run of the program with its own TMPDIR and the given cache; prints
# the seconds from its start to the started installer's marker.
timed_run() { # cache
  rm -rf "$tmp/temp"
  mkdir -p "$tmp/temp"
  python3 "$root/bench/stopwatch.py" --until "$tmp/temp/OnlineInstaller-*/run-*/online.exe.started" -- \
    env TMPDIR="$tmp/temp" XDG_CACHE_HOME="$1" umockdev-run -d "$root/tools/reruruv.umockdev" -- \
    "$work/build/app/OnlineInstaller" 2> "$work/last.err"
}
# A first run whose window is closed once half of the file is written.
closed_halfway() { # cache
  rm -rf "$tmp/temp"
  mkdir -p "$tmp/temp"
  env TMPDIR="$tmp/temp" XDG_CACHE_HOME="$1" umockdev-run -d "$root/tools/reruruv.umockdev" -- \
    "$work/build/app/OnlineInstaller" 2> "$work/closed.err" &
  local program=$! file
  for _ in $(seq 1200); do
    file=$(ls "$tmp"/temp/OnlineInstaller-*/run-*/online.exe 2>/dev/null | head -1 || true)
    [ -n "$file" ] && [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ge "$half" ] && break
    sleep 0.05
  done
  wmctrl -c "Reruruv Driver Installer"
  wait "$program" || true
  [ -f "$1/OnlineInstaller/download.part" ] || { echo "the closed run kept nothing:" >&2; cat "$work/closed.err" >&2; exit 1; }
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: > "$work/zero.txt"
: > "$work/second.txt"
for _ in $(seq "$runs"); do
  rm -rf "$tmp/cache"
  before=$(sent "$requests")
  seconds=$(timed_run "$tmp/cache") || { echo "a run from zero did not start its installer:" >&2; cat "$work/last.err" >&2; exit 1; }
  requests=$((requests + 1))
  echo "$seconds $(( $(sent "$requests") - before ))" >> "$work/zero.txt"
  rm -rf "$tmp/cache"
  closed_halfway "$tmp/cache"
  requests=$((requests + 1))
  kept=$(stat -c %s "$tmp/cache/OnlineInstaller/download.part")
  before=$(sent "$requests")
  seconds=$(timed_run "$tmp/cache") || { echo "the second run did not start its installer:" >&2; cat "$work/last.err" >&2; exit 1; }
  requests=$((requests + 1))
  echo "$seconds $(( $(sent "$requests") - before )) $kept" >> "$work/second.txt"
done
printf '%s MiB at %s MiB/s, %s runs each (medians), start to started installer\n' "$((size / 1048576))" "$rate" "$runs"
printf '  first run from zero                %8.3f s   %10d body bytes sent\n' \
  "$(cut -d' ' -f1 "$work/zero.txt" | median)" "$(cut -d' ' -f2 "$work/zero.txt" | median)"
printf '  second run after a closed window   %8.3f s   %10d body bytes sent   (part file %d bytes)\n' \
  "$(cut -d' ' -f1 "$work/second.txt" | median)" "$(cut -d' ' -f2 "$work/second.txt" | median)" \
  "$(cut -d' ' -f3 "$work/second.txt" | median)"

#!/usr/bin/env bash
# What resuming costs: the program's worker (bench_download) fetching a
# 512 MiB installer that the server breaks off once at half, against the same
# download uncut, from the reference server on 127.0.0.1, the file on tmpfs.
# Prints the medians of RUNS runs each (default 3): the seconds of each, the
# extra time, and the body bytes the server sent beyond the file's size.
#   bash bench/resume.sh        RUNS=5 bash bench/resume.sh
#   BENCH_DIR=DIR     build and served file there (default build-bench)
#   BENCH_TMPFS=DIR   the downloaded file there (default /dev/shm)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
work=${BENCH_DIR:-$root/build-bench}
tmpfs=${BENCH_TMPFS:-/dev/shm}
runs=${RUNS:-3}

"$root/tools/install-deps.sh"
mkdir -p "$work"
work=$(cd "$work" && pwd)
ensure_key_pair "$work/keys" bench
cmake -S "$root" -B "$work/build" -DBUILD_TESTING=OFF -DONLINEINSTALLER_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
  -DINSTALLER_PUBLIC_KEY="$(sed -n 2p "$work/keys/bench.pub")" > "$work/cmake.log"
cmake --build "$work/build" -j "$(nproc)" --target bench_download > "$work/build.log" ||
  { tail -30 "$work/build.log" >&2; exit 1; }

size=$((512 * 1048576))
half=$((size / 2))
served="$work/resume-site"
mkdir -p "$served/files"
[ "$(stat -c %s "$served/files/Resume.exe" 2>/dev/null || echo 0)" = "$size" ] ||
  head -c "$size" /dev/urandom > "$served/files/Resume.exe"
echo '{}' > "$served/manifest.json"
target=$(mktemp -d "$tmpfs/oi-resume-XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  rm -rf "$target"
}
trap cleanup EXIT

# One download from a server of its own (a cut is once per server); its
# seconds, then the body bytes the server sent.
measure() { # update-server arguments
  local port
  port=$(free_port)
  python3 "$root/tools/update-server.py" "$served" --port "$port" --log "$work/resume-requests.log" "$@" \
    > "$work/resume-server.log" 2>&1 &
  server=$!
  for _ in $(seq 50); do grep -q '^serving' "$work/resume-server.log" && break; sleep 0.1; done
  local seconds
  seconds=$("$work/build/bench/bench_download" "http://127.0.0.1:$port/files/Resume.exe" "$target/online.exe" "$size")
  kill "$server"; wait "$server" 2>/dev/null || true
  server=""
  # Cut: the bytes before the cut, then the rest from where the client asked.
  local cut from
  cut=$(sed -n 's/^cut .* after \([0-9]*\) bytes$/\1/p' "$work/resume-server.log")
  from=$(sed -n 's/^206 .* bytes=\([0-9]*\)-$/\1/p' "$work/resume-server.log")
  if [ -n "$cut" ]; then
    [ -n "$from" ] || { echo "the cut download was not resumed:" >&2; cat "$work/resume-server.log" >&2; exit 1; }
    echo "$seconds $((cut + size - from))"
  else
    echo "$seconds $size"
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: > "$work/resume-uncut.txt"
: > "$work/resume-cut.txt"
for _ in $(seq "$runs"); do
  measure >> "$work/resume-uncut.txt"
  measure --cut-once "$half" >> "$work/resume-cut.txt"
done
uncut=$(cut -d' ' -f1 "$work/resume-uncut.txt" | median)
cut_s=$(cut -d' ' -f1 "$work/resume-cut.txt" | median)
sent=$(cut -d' ' -f2 "$work/resume-cut.txt" | median)
printf '512 MiB download, %s runs each (medians)\n' "$runs"
printf '  uncut                 %8.3f s\n' "$uncut"
printf '  cut once at half      %8.3f s\n' "$cut_s"
printf '  extra time            %8.3f s   (the wait before the next attempt is about 1 s)\n' \
  "$(awk -v a="$cut_s" -v b="$uncut" "BEGIN { print a - b }")"
printf '  extra body bytes sent %8d     (of %d)\n' "$((sent - size))" "$size"

#!/usr/bin/env bash
# Measures the installer against the tools a user would otherwise use, side by
# side in one run on this machine, and prints a table of ratios (medians of
# RUNS runs each, interleaved; default 5):
#   download     the program's worker writing the file vs curl -o (16, 512 MiB)
#   whole run    the real program, start to started installer, vs curl -o + minisign -Vm
#   signature    the program's check of a 512 MiB file vs minisign -Vm
#   memory       peak resident size of the whole run at 16 and at 512 MiB
# Everything is served by nginx on 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
work=${BENCH_DIR:-$root/build-bench}
export RUNS=${RUNS:-5}

"$root/tools/install-deps.sh" --with-benchmarks
mkdir -p "$work/www/files"
ensure_key_pair "$work/keys" bench
port=$(free_port)
cmake -S "$root" -B "$work/build" -DBUILD_TESTING=OFF -DONLINEINSTALLER_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
  -DUPDATE_SERVER_HOST=127.0.0.1 -DUPDATE_SERVER_PORT="$port" \
  -DINSTALLER_PUBLIC_KEY="$(sed -n 2p "$work/keys/bench.pub")" > "$work/cmake.log"
cmake --build "$work/build" -j "$(nproc)" > "$work/build.log"

for mib in 16 512; do
  file="$work/www/files/Reruruv$mib.exe"
  if [ ! -f "$file.minisig" ]; then
    { printf '#!/bin/sh\necho started > "$0.started"\nexit 0\n'; head -c $((mib * 1048576)) /dev/urandom; } > "$file"
    minisign -S -q -s "$work/keys/bench.key" -m "$file" -x "$file.minisig"
  fi
done
printf 'VID=4660&PID=22136' > "$work/www/onlineinstaller_list"
# The configuration the end-to-end test against nginx uses too.
sed -e "s|@DIR@|$work|g" -e "s|@PORT@|$port|g" "$root/tests/support/nginx.conf.in" > "$work/nginx.conf"
"$(command -v nginx || echo /usr/sbin/nginx)" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/onlineinstaller_list" && break; sleep 0.1; done

export BENCH_WORK=$work BENCH_PORT=$port BENCH_ROOT=$root
"$root/tools/with-display.sh" "$root/bench/measure.sh"

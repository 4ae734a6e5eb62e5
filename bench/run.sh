#!/usr/bin/env bash
# Measures the installer against the tools a user would otherwise use, side by
# side in one run on this machine, and prints a table of ratios (medians of
# RUNS interleaved runs each; default 5):
#   whole run    the real program, start to started installer, vs curl -o +
#                minisign -V of the same file, 512 MiB, files on tmpfs and on disk
#   download     the program's worker alone writing the file vs curl -o, 512 MiB,
#                on tmpfs and on disk
#   memory       peak resident size of the whole run at 16, 512 and 2000 MiB
# Installers are published with tools/publish-release.py and served by nginx
# on 127.0.0.1 through the site's own nginx-site.conf.
#   bash bench/run.sh        RUNS=7 bash bench/run.sh
#   bash bench/run.sh profile    where the time goes instead (bench/profile.sh)
#   BENCH_DIR=DIR            build, site and disk case there (default build-bench)
#   BENCH_TMPFS=DIR          the tmpfs case there (default /dev/shm)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
work=${BENCH_DIR:-$root/build-bench}
export RUNS=${RUNS:-5}

"$root/tools/install-deps.sh" --with-benchmarks
mkdir -p "$work"
work=$(cd "$work" && pwd)
ensure_key_pair "$work/keys" bench

# The program's port is built in. It is kept from run to run to spare
# rebuilds and checked again after the build; below the ephemeral range no
# outgoing connection is handed it, so only a server asking for it can take it.
port_file="$work/server-port"
for attempt in 1 2 3; do
  port=$(kept_port "$port_file")
  cmake -S "$root" -B "$work/build" -DBUILD_TESTING=OFF -DONLINEINSTALLER_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
    -DUPDATE_SERVER_HOST=127.0.0.1 -DUPDATE_SERVER_PORT="$port" \
    -DINSTALLER_PUBLIC_KEY="$(sed -n 2p "$work/keys/bench.pub")" > "$work/cmake.log"
  cmake --build "$work/build" -j "$(nproc)" > "$work/build.log" || { tail -30 "$work/build.log" >&2; exit 1; }
  port_is_free "$port" && break
  [ "$attempt" = 3 ] && { echo "port $port was taken again during the build, three times; giving up" >&2; exit 1; }
done

# One site holding an installer per size, each signed in place (no copy of the
# large files). Publishing points the lookup answer at the last one; the answer
# of each is kept beside it and put in place by the measurement for its size.
site="$work/site"
publish() { python3 "$root/tools/publish-release.py" --dir "$site" "$@" > /dev/null; }
publish --devices "VID=4660&PID=22136" --listen "127.0.0.1:$port" --base-url "http://127.0.0.1:$port"
mkdir -p "$site/files" "$work/answers"
for mib in 16 512 2000; do
  name="ReruruvBench-$mib.exe"
  if [ ! -f "$site/files/$name" ]; then
    # The installer the program starts leaves a marker next to itself.
    { printf '#!/bin/sh\necho started > "$0.started"\nexit 0\n'; head -c $((mib * 1048576)) /dev/urandom; } \
      > "$site/files/$name.new"
    mv "$site/files/$name.new" "$site/files/$name"
  fi
  publish --key "$work/keys/bench.key" --version "2.0.$mib" "$site/files/$name"
  cp "$site/lookup-release.txt" "$work/answers/lookup-$mib.txt"
  cp "$site/signatures/release.minisig" "$work/answers/$name.minisig"
done

# The template the end-to-end test against nginx uses too; one process, the
# one started, is enough for one client at a time.
serve_with_nginx "$work/nginx" "$site/nginx-site.conf" "$port"

export BENCH_WORK=$work BENCH_PORT=$port BENCH_ROOT=$root BENCH_SITE=$site BENCH_TMPFS=${BENCH_TMPFS:-/dev/shm}
script=measure
[ "${1:-}" = profile ] && script=profile
"$root/tools/with-display.sh" "$root/bench/$script.sh"

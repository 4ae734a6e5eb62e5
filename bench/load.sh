#!/usr/bin/env bash
# Load test of the update site: LOAD_CLIENTS concurrent clients (default 200)
# for LOAD_SECONDS (default 30) doing what the installer does (device list,
# lookup, download of a LOAD_MIB MiB installer, default 4) against stock nginx
# serving the site publish-release.py writes, through its nginx-site.conf, and
# against the reference server tools/update-server.py on the same site; prints
# a table.
#   bench/load.sh          LOAD_CLIENTS=50 LOAD_SECONDS=10 bench/load.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
work=${BENCH_DIR:-$root/build-bench}/load
clients=${LOAD_CLIENTS:-200} seconds=${LOAD_SECONDS:-30} mib=${LOAD_MIB:-4}

"$root/tools/install-deps.sh" --with-benchmarks
rm -rf "$work/site" "$work/nginx"
mkdir -p "$work/nginx"
ensure_key_pair "$work/keys" load
nginx_port=$(free_port)
reference_port=$(free_port)
{ printf '#!/bin/sh\nexit 0\n'; head -c $((mib * 1048576)) /dev/urandom; } > "$work/ReruruvDriver.exe"
publish() { python3 "$root/tools/publish-release.py" --dir "$work/site" "$@" > /dev/null; }
publish --devices "VID=4660&PID=22136" --listen "127.0.0.1:$nginx_port" --base-url "http://127.0.0.1:$nginx_port"
publish --key "$work/keys/load.key" --version 1.2.0 "$work/ReruruvDriver.exe"

# The shared configuration around the site's own server block, a worker per core.
sed -e "s|@DIR@|$work/nginx|g" -e "s|@SITE@|$work/site/nginx-site.conf|g" -e "s|@PROCESSES@|worker_processes auto;|" \
  "$root/tests/support/nginx.conf.in" > "$work/nginx/nginx.conf"

# The load before the clients start, for the table: they take every core.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

pids=()
stop() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; pids=(); }
trap stop EXIT
wait_for() { for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$1/onlineinstaller_list" && return 0; sleep 0.1; done
             echo "nothing answers on port $1" >&2; exit 1; }
load() { python3 "$root/bench/load.py" run --base-url "http://127.0.0.1:$1" --clients "$clients" --seconds "$seconds" \
           --label "$2" --out "$work/$3.json" --server-pid "${pids[0]}"; }

"$(command -v nginx || echo /usr/sbin/nginx)" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
pids+=($!)
wait_for "$nginx_port"
load "$nginx_port" "nginx, static site" nginx
stop

python3 "$root/tools/update-server.py" "$work/site" --port "$reference_port" --log "$work/reference-requests.log" \
  > "$work/reference.out" 2>&1 &
pids+=($!)
wait_for "$reference_port"
load "$reference_port" "update-server.py" reference
stop

echo
echo "machine: $(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB, $(uname -m), load $load_before before the run;" \
     "$clients clients, ${seconds} s each, $mib MiB installer"
echo
python3 "$root/bench/load.py" table "$work/nginx.json" "$work/reference.json"

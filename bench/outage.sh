#!/usr/bin/env bash
# A long outage with the shipped settings (INTERACTIVE_RETRY_SECONDS 1800,
# the bound of this interactive run, and HTTP_TIMEOUT_SECONDS 60): the real
# program downloads a 64 MiB installer from nginx (2 MiB/s) across a link
# between two network namespaces, and
# once 8 MiB are written the link drops every frame, ARP included, for
# OUTAGE seconds (default 180). Prints a timeline (the file's size, the
# neighbour entry, each request nginx saw), then whether the verified
# installer started and when. A one-off run of several minutes, not for CI;
# root only (namespaces, nftables).
#   bash bench/outage.sh        OUTAGE=240 bash bench/outage.sh   (as root)
#   BENCH_DIR=DIR   build, site and logs there (default build-bench/outage)
#   SHOTS="40 120"  screenshots of the window that many seconds into the outage
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
outage=${OUTAGE:-180}
shots=${SHOTS:-"30 150"}
work=${BENCH_DIR:-$root/build-bench}/outage

if [ "${1:-}" != --on-display ]; then
  [ "$(id -u)" = 0 ] || { echo "bench/outage.sh needs root (network namespaces, nftables)" >&2; exit 1; }
  "$root/tools/install-deps.sh"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  ensure_key_pair "$work/keys" outage
  # The shipped settings but the host (nginx across the link) and the boxes
  # echoed to stderr, so the timeline shows one.
  cmake -S "$root" -B "$work/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    -DUPDATE_SERVER_HOST=127.0.0.1 -DUPDATE_SERVER_PORT=80 -DONLINEINSTALLER_TRACE_DIALOGS=ON \
    -DINSTALLER_PUBLIC_KEY="$(sed -n 2p "$work/keys/outage.pub")" > "$work/cmake.log"
  cmake --build "$work/build" -j "$(nproc)" --target OnlineInstaller > "$work/build.log" ||
    { tail -30 "$work/build.log" >&2; exit 1; }
  grep -E '^(HTTP_TIMEOUT_SECONDS|RETRY_SECONDS|INTERACTIVE_RETRY_SECONDS):' "$work/build/CMakeCache.txt" || true

  site="$work/site"
  rm -rf "$site"
  publish() { python3 "$root/tools/publish-release.py" --dir "$site" "$@" > /dev/null; }
  publish --devices "VID=4660&PID=22136" --listen "127.0.0.1:80" --base-url "http://127.0.0.1"
  { printf '#!/bin/sh\necho started > "$0.started"\nexit 0\n'; head -c $((64 * 1048576)) /dev/urandom; } \
    > "$work/ReruruvOutage.exe"
  publish --key "$work/keys/outage.key" --version 2.0.0 "$work/ReruruvOutage.exe"
  mkdir -p "$work/nginx"
  printf 'limit_rate 2m;\ninclude %s/nginx-site.conf;\n' "$site" > "$work/nginx/rated.conf"
  sed -e "s|@DIR@|$work/nginx|g" -e "s|@SITE@|$work/nginx/rated.conf|g" -e "s|@PROCESSES@|master_process off;|" \
    "$root/tests/support/nginx.conf.in" > "$work/nginx/nginx.conf"
  rm -f "$work/nginx/access.log"

  # The program's side and nginx's, joined by a veth pair. Loopback
  # addresses on the link (route_localnet), so nothing can leave the
  # machine: nginx is 127.0.0.1 across it. The program's loopback is up
  # without an address, so the kernel can fail a connect once the neighbour
  # entry has failed, as on a real network.
  p=oi-outage-$$-p
  s=oi-outage-$$-s
  nginx_pid=""
  cleanup() {
    [ -n "$nginx_pid" ] && { kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true; }
    ip netns pids "$p" 2>/dev/null | xargs -r kill 2>/dev/null || true
    ip netns del "$p" 2>/dev/null || true
    ip netns del "$s" 2>/dev/null || true
  }
  trap cleanup EXIT
  ip netns add "$p"
  ip netns add "$s"
  ip -n "$p" link add oiP type veth peer name oiS netns "$s"
  ip netns exec "$p" sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.oiP.route_localnet=1
  ip netns exec "$s" sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.oiS.route_localnet=1
  ip -n "$p" link set lo up && ip -n "$p" addr flush dev lo
  ip -n "$s" link set lo up && ip -n "$s" addr flush dev lo
  ip -n "$p" addr add 127.0.0.2/32 dev oiP && ip -n "$p" link set oiP up
  ip -n "$s" addr add 127.0.0.1/32 dev oiS && ip -n "$s" link set oiS up
  ip -n "$p" route add 127.0.0.1/32 dev oiP src 127.0.0.2
  ip -n "$s" route add 127.0.0.2/32 dev oiS
  ip netns exec "$s" "$(command -v nginx || echo /usr/sbin/nginx)" -p "$work/nginx" -e "$work/nginx/error.log" \
    -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do ip netns exec "$p" curl -sf -o /dev/null http://127.0.0.1/onlineinstaller_list && break; sleep 0.1; done
  ip netns exec "$p" curl -sf -o /dev/null http://127.0.0.1/onlineinstaller_list ||
    { echo "nginx does not answer across the link:" >&2; cat "$work/nginx/error.log" >&2; exit 1; }

  export OUTAGE_WORK=$work OUTAGE_P=$p OUTAGE_S=$s
  "$root/tools/with-display.sh" bash "$0" --on-display
  exit
fi

# On the private display: the run and its timeline.
work=$OUTAGE_WORK
p=$OUTAGE_P
s=$OUTAGE_S
tmp=$(mktemp -d /tmp/oi-outage-XXXXXX)
# The installer's file, in the run's own directory once the run made it.
installer() { ls -d "$tmp"/OnlineInstaller-*/run-*/online.exe 2>/dev/null | head -1 || true; }
file=""
drop() { # on|off
  local ns dev ns_dev
  for ns_dev in "$p:oiP" "$s:oiS"; do
    ns=${ns_dev%%:*}
    dev=${ns_dev#*:}
    if [ "$1" = on ]; then
      ip netns exec "$ns" nft "add table netdev oioutage; add chain netdev oioutage in { type filter hook ingress device $dev priority 0; }; add rule netdev oioutage in drop"
    else
      ip netns exec "$ns" nft delete table netdev oioutage 2>/dev/null || true
    fi
  done
}
program=""
finish() {
  [ -n "$program" ] && { kill "$program" 2>/dev/null; wait "$program" 2>/dev/null || true; }
  drop off
  rm -rf "$tmp"
}
trap finish EXIT

start=$(date +%s.%N)
since() { awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%6.1f", a - b }'; }
ip netns exec "$p" env TMPDIR="$tmp" umockdev-run -d "$root/tools/reruruv.umockdev" -- \
  "$work/build/app/OnlineInstaller" 2> "$work/program.log" &
program=$!
phase=before
down_at="" up_at="" logged=0
echo "   t/s  file/MiB  neighbour of 127.0.0.1   event"
while kill -0 "$program" 2>/dev/null; do
  [ -n "$file" ] || file=$(installer)
  size=$(stat -c %s "$file" 2>/dev/null || echo 0)
  now=$(since)
  events=()
  if [ "$phase" = before ] && [ "$size" -ge $((8 * 1048576)) ]; then
    drop on
    phase=down
    down_at=$now
    events+=("link down: every frame dropped")
  elif [ "$phase" = down ] && awk -v n="$now" -v d="$down_at" -v o="$outage" 'BEGIN { exit !(n - d >= o) }'; then
    drop off
    phase=up
    up_at=$now
    events+=("link up again")
  fi
  for shot in $shots; do
    if [ "$phase" = down ] && [ ! -f "$work/outage-$shot.png" ] && command -v import > /dev/null &&
      awk -v n="$now" -v d="$down_at" -v t="$shot" 'BEGIN { exit !(n - d >= t) }'; then
      import -window root "$work/outage-$shot.png" 2>/dev/null && events+=("screenshot $work/outage-$shot.png")
    fi
  done
  # A request is logged when it ends: status and body bytes sent.
  while IFS= read -r request; do
    events+=("nginx: $(echo "$request" | awk '{ print $9, $10 }') ended")
  done < <(grep 'GET /files/' "$work/nginx/access.log" 2>/dev/null | tail -n +$((logged + 1)))
  logged=$(grep -c 'GET /files/' "$work/nginx/access.log" 2>/dev/null || true)
  box=$(grep -m1 '^MESSAGEBOX' "$work/program.log" || true)
  [ -n "$box" ] && events+=("$box")
  neighbour=$(ip -n "$p" neigh show 127.0.0.1 | awk '{ print $NF }')
  if [ ${#events[@]} -gt 0 ] || [ $(( ${now%.*} % 10 )) = 0 ]; then
    printf '%s  %8.1f  %-22s %s\n' "$now" "$(awk -v b="$size" 'BEGIN { print b / 1048576 }')" "${neighbour:--}" \
      "$(IFS=';'; echo "${events[*]:-}")"
  fi
  [ -n "$box" ] && break
  sleep 1
done
ended=$(since)
# Nobody answers a box here: the run is over once one shows.
[ -n "$box" ] && kill "$program" 2>/dev/null
wait "$program" 2>/dev/null || true
program=""
[ -n "$file" ] || file=$(installer)
for _ in $(seq 50); do [ -f "$file.started" ] && break; sleep 0.1; done
echo
echo "outage: $outage s, from t=${down_at:-never} to t=${up_at:-never} s"
echo "program ended at t=$ended s; download requests: $(grep -c 'GET /files/' "$work/nginx/access.log")"
grep 'GET /files/' "$work/nginx/access.log" | awk '{ print "  ended " substr($4, 14), "status", $9, "bytes", $10 }'
if [ -f "$file.started" ] && cmp -s "$file" "$work/ReruruvOutage.exe"; then
  echo "the verified installer started"
else
  echo "the installer did not start; boxes: $(grep '^MESSAGEBOX' "$work/program.log" || echo none)"
  exit 1
fi

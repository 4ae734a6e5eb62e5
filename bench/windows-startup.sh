#!/usr/bin/env bash
# Start-up of the Windows program under Wine: from `wine OnlineInstaller.exe`
# to its first request at the update server, against the least a toolkit
# program does (bench/wx_frame_msw.cpp: the toolkit's start, then one request
# to the same server), built by tools/build-windows.sh with the same libraries
# and started the same way on the same private display. Medians of RUNS
# (default 7) interleaved runs of each, in two cases:
#   warm  Wine's server and its services already run, as Windows does when a
#         user starts a program
#   cold  Wine's server stopped before each start, as each run of the smoke
#         test after `wineserver -w`: Wine's own start-up is paid every time
# Both programs end normally: the installer's run goes on to the started test
# installer, the toolkit program closes its frame.
#   bash bench/windows-startup.sh          RUNS=11 bash bench/windows-startup.sh
#   bash bench/windows-startup.sh trace    one traced warm run of each instead
#                                          (WINEDEBUG=+timestamp,+loaddll,+winhttp)
#   BENCH_DIR=DIR                          build, Wine prefix and logs there
#                                          (default build-windows-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
work=${BENCH_DIR:-$root/build-windows-bench}
export RUNS=${RUNS:-7}

# Wine's part, on the private display (this script again, with --measure).
if [ "${1:-}" = --measure ]; then
  mode=$2 port=$3
  exe="$work/build/app/OnlineInstaller.exe"
  frame="$work/build/staging/bench_wx_frame.exe"
  wine_desktop
  temp=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
  log="$work/requests.log"
  python3 "$root/tools/update-server.py" "$work/site" --port "$port" --log "$log" > "$work/server.log" 2>&1 &
  server=$!
  stop() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    wineserver -w || true
  }
  trap stop EXIT
  for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null && break
    sleep 0.1
  done
  # Seconds from the start to the first request line the server logged.
  first_request() { # program
    : > "$log"
    rm -rf "$temp"/OnlineInstaller-*
    python3 "$root/bench/stopwatch.py" --until-line "$log" --timeout 60 -- wine "$1" 2>> "$work/runs.err" ||
      { echo "$(basename "$1") failed:" >&2; tail -5 "$work/runs.err" >&2; exit 1; }
  }
  # One server for all runs, its services started by an untimed run of each
  # (a server still lingering after the last program is stopped first).
  warm_up() {
    wineserver -k 2>/dev/null || true
    wineserver -w
    wineserver -p > /dev/null 2>&1
    first_request "$exe" > /dev/null
    first_request "$frame" > /dev/null
  }
  if [ "$mode" = trace ]; then
    warm_up
    for program in "$exe" "$frame"; do
      name=$(basename "$program" .exe)
      : > "$work/runs.err"
      WINEDEBUG=+timestamp,+loaddll,+winhttp first_request "$program" > "$work/trace-$name.seconds"
      mv "$work/runs.err" "$work/trace-$name.log"
    done
    exit 0
  fi
  : > "$work/runs.err"
  # Cold: the server stopped and gone before each start.
  for _ in $(seq "$RUNS"); do
    for program in "$exe" "$frame"; do
      wineserver -k 2>/dev/null || true
      wineserver -w
      seconds=$(first_request "$program") || exit 1
      echo "cold $(basename "$program") $seconds"
    done
  done
  warm_up
  for _ in $(seq "$RUNS"); do
    for program in "$exe" "$frame"; do
      seconds=$(first_request "$program") || exit 1
      echo "warm $(basename "$program") $seconds"
    done
  done
  exit 0
fi
mode=${1:-measure}
case "$mode" in measure | trace) ;; *) echo "usage: $0 [trace]" >&2; exit 2 ;; esac

"$root/tools/install-deps.sh"
mapfile -t missing < <(missing_packages wine wine32:i386)
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "Run once as root: dpkg --add-architecture i386 && apt-get install ${missing[*]}" >&2; exit 1; }
  dpkg --add-architecture i386
  apt_install "${missing[@]}"
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
ensure_key_pair "$work/keys" bench

# The port is built into both programs: kept from run to run to spare
# rebuilds, checked again after the build. The libraries are those the
# archive offers now, as in the smoke test (a copy of the lock).
cp "$root/tools/windows-deps.lock" "$work/deps.lock"
port_file="$work/server-port"
for attempt in 1 2 3; do
  port=$(kept_port "$port_file")
  ONLINEINSTALLER_WINDOWS_LOCK="$work/deps.lock" INSTALLER_PUBLIC_KEY=$(sed -n 2p "$work/keys/bench.pub") \
    UPDATE_SERVER_HOST=127.0.0.1 UPDATE_SERVER_PORT=$port \
    "$root/tools/build-windows.sh" --build-dir "$work/build" --update-lock -- -DONLINEINSTALLER_BENCH=ON \
    > "$work/build.log" 2>&1 || { tail -30 "$work/build.log" >&2; exit 1; }
  port_is_free "$port" && break
  [ "$attempt" = 3 ] && { echo "port $port was taken again during the build, three times; giving up" >&2; exit 1; }
done

# A signed test installer that only leaves its marker, and a device list
# that any machine matches (Wine's libusb lists no device).
i686-w64-mingw32-gcc -O2 -mwindows -o "$work/ReruruvDriver.exe" "$root/tests/windows/test-installer.c"
rm -rf "$work/site"
python3 "$root/tools/publish-release.py" --dir "$work/site" --devices "#" --base-url "http://127.0.0.1:$port" > /dev/null
python3 "$root/tools/publish-release.py" --dir "$work/site" --key "$work/keys/bench.key" "$work/ReruruvDriver.exe" > /dev/null

# Wine keeps its server's directory under TMPDIR and writes menu entries into
# HOME: both are the bench's own.
rm -rf "$work/tmp"
mkdir -p "$work/tmp" "$work/home"
results="$work/results.txt"
env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy -u NO_PROXY \
  -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR \
  HOME="$work/home" TMPDIR="$work/tmp" WINEPREFIX="$work/wineprefix" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  "$root/tools/with-display.sh" bash "$0" --measure "$mode" "$port" > "$results" ||
  { rm -rf "$work/tmp"; echo "the measurement stopped; the programs' output is in $work/runs.err" >&2; exit 1; }
rm -rf "$work/tmp"
if [ "$mode" = trace ]; then
  for name in OnlineInstaller bench_wx_frame; do
    echo "$name: first request after $(cat "$work/trace-$name.seconds") s; trace in $work/trace-$name.log"
  done
  exit 0
fi

median() { sort -n | awk '{v[NR]=$1} END {printf "%.3f", (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
range() { sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {printf "%.3f-%.3f", lo, hi}'; }
figures() { awk -v c="$1" -v p="$2" '$1 == c && $2 == p {print $3}' "$results"; }
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(wine --version 2>/dev/null); medians of $RUNS interleaved runs"
printf '%-32s %-24s %-24s %s\n' "start to first request" "OnlineInstaller.exe" "toolkit frame" "difference"
for case in warm cold; do
  ours=$(figures "$case" OnlineInstaller.exe | median)
  theirs=$(figures "$case" bench_wx_frame.exe | median)
  label="warm (Wine's server running)"
  [ "$case" = cold ] && label="cold (Wine started each time)"
  printf '%-32s %-24s %-24s %+.3f s\n' "$label" "$ours s ($(figures "$case" OnlineInstaller.exe | range))" \
    "$theirs s ($(figures "$case" bench_wx_frame.exe | range))" "$(echo "$ours - $theirs" | bc -l)"
done

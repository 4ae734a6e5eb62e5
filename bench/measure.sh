#!/usr/bin/env bash
# The measurements of bench/run.sh, on its display; see there.
set -euo pipefail
work=$BENCH_WORK port=$BENCH_PORT root=$BENCH_ROOT site=$BENCH_SITE
tmpfs_base=$BENCH_TMPFS
stopwatch() { python3 "$root/bench/stopwatch.py" "$@" 2> "$work/last.err"; }
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
ratio() { echo "scale=3; $1 / $2" | bc -l | sed 's/^\./0./'; }
url() { echo "http://127.0.0.1:$port/files/ReruruvBench-$1.exe"; }
fail() { echo "$1 failed:" >&2; cat "$work/last.err" >&2; exit 1; }

cp "$root/tools/reruruv.umockdev" "$work/device.umockdev"
# The two places the installer and curl's output go: tmpfs, and a directory on
# the disk the build is on.
declare -A dir
dir[tmpfs]=$(mktemp -d "$tmpfs_base/oi-bench.XXXXXX")
dir[disk]=$work/disk
mkdir -p "${dir[disk]}"
trap 'rm -rf "${dir[tmpfs]}" "${dir[disk]}"' EXIT
fstype() { df --output=fstype "$1" | tail -1; }
free_mib() { df --output=avail -BM "$1" | tail -1 | tr -dc 0-9; }

# A 2000 MiB file on tmpfs needs that much free there, one copy at a time;
# where it is short the large run goes to disk and the table says so.
big_fs=tmpfs
[ "$(free_mib "${dir[tmpfs]}")" -gt 2200 ] || big_fs=disk

clean() { rm -rf "${dir[$1]}/tmp" "${dir[$1]}/curl.out" "${dir[$1]}/worker.out"; mkdir -p "${dir[$1]}/tmp"; }
# On disk every measured step starts with the file system quiet: the last
# file's removal (and the discards it may bring) committed, nothing dirty.
settle() { clean "$1"; [ "$1" = disk ] && sync; return 0; }

declare -A all
add() { all[$1]="${all[$1]:-} $2"; }

# One round of a size on a file system: curl -o, the worker alone, curl -o +
# minisign -V, the whole program (time and peak memory), each on a fresh file.
round() {
  local mib=$1 fs=$2 d=${dir[$2]} key=$1:$2 s rss
  # Others share the machine's tmpfs: one copy must still fit, every round.
  if [ "$fs" = tmpfs ] && [ "$(free_mib "$d")" -lt $((mib + 200)) ]; then
    echo "tmpfs ${d%/*} has $(free_mib "$d") MiB free now, too little for a $mib MiB file; run again with more" >&2
    exit 1
  fi
  cp "$work/answers/lookup-$mib.txt" "$site/lookup-release.txt"
  settle "$fs"
  s=$(curl -sf -o "$d/curl.out" -w '%{time_total}' "$(url "$mib")" 2> "$work/last.err") || fail "curl -o"
  add "curl:$key" "$s"
  settle "$fs"
  # With the signed size, as the program has it.
  s=$("$work/build/bench/bench_download" "$(url "$mib")" "$d/tmp/worker.out" "$(stat -c %s "$site/files/ReruruvBench-$mib.exe")" \
        2> "$work/last.err") || fail bench_download
  add "worker:$key" "$s"
  settle "$fs"
  s=$(stopwatch -- sh -c 'curl -sf -o "$1" "$2" && minisign -Vq -p "$3" -m "$1" -x "$4"' - \
        "$d/curl.out" "$(url "$mib")" "$work/keys/bench.pub" "$work/answers/ReruruvBench-$mib.exe.minisig") ||
    fail "curl -o + minisign -V"
  add "pipeline:$key" "$s"
  settle "$fs"
  # Each run has a directory of its own in the per-user one.
  local installer="$d/tmp/OnlineInstaller-$(id -u)/run-*/online.exe"
  s=$(/usr/bin/time -v -o "$work/time.txt" python3 "$root/bench/stopwatch.py" --until "$installer.started" -- \
        env TMPDIR="$d/tmp" umockdev-run -d "$work/device.umockdev" -- "$work/build/app/OnlineInstaller" \
        2> "$work/last.err") || fail "the program"
  [ "$(stat -c %s "$d/tmp/OnlineInstaller-$(id -u)"/run-*/online.exe)" = "$(stat -c %s "$site/files/ReruruvBench-$mib.exe")" ] ||
    fail "the program's installer size"
  add "program:$key" "$s"
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  add "rss:$key" "$rss"
  clean "$fs"
}

# The first GTK program on a new X server loads Mesa to pick its visuals and
# leaves the answer on the root window for later ones (about +55 MB, +0.3 s):
# a desktop pays that once per session, so an untimed run pays it here.
cp "$work/answers/lookup-16.txt" "$site/lookup-release.txt"
clean tmpfs
TMPDIR="${dir[tmpfs]}/tmp" umockdev-run -d "$work/device.umockdev" -- "$work/build/app/OnlineInstaller" > "$work/last.err" 2>&1 ||
  fail "the warm-up run"
clean tmpfs

# The hash alone, the other half of the worker's work: the program's BLAKE2b
# over the published 512 MiB file (in the page cache) vs minisign -V.
hash_round() {
  local f=$site/files/ReruruvBench-512.exe s
  s=$("$work/build/bench/bench_verify" "$f" "$(sed -n 2p "$work/answers/ReruruvBench-512.exe.minisig")" \
        "$(sed -n 2p "$work/keys/bench.pub")" 2> "$work/last.err") || fail bench_verify
  add "hash:ours" "$s"
  s=$(stopwatch -- minisign -Vq -p "$work/keys/bench.pub" -m "$f" -x "$work/answers/ReruruvBench-512.exe.minisig") ||
    fail "minisign -V"
  add "hash:minisign" "$s"
}

cases=("16:tmpfs" "512:tmpfs" "512:disk" "2000:$big_fs")
for run in $(seq "$RUNS"); do
  echo "run $run of $RUNS" >&2
  for c in "${cases[@]}"; do round "${c%%:*}" "${c#*:}"; done
  hash_round
done
med() { printf '%s\n' ${all[$1]} | median; }
mb_s() { echo "scale=0; $1 * 1048576 / 1000000 / $2" | bc -l; }

{
echo
echo "machine: $(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB, $(uname -m), load $(cut -d' ' -f1-3 /proc/loadavg); medians of $RUNS interleaved runs"
echo "tmpfs case: ${dir[tmpfs]%/*} ($(fstype "${dir[tmpfs]}")); disk case: ${dir[disk]#"$root"/} ($(fstype "${dir[disk]}") on $(df --output=source "${dir[disk]}" | tail -1)); site: $(fstype "$site")"
echo
printf '%-52s %12s %12s %7s  %s\n' "measure" "program" "reference" "ratio" "goal"
for c in "512:tmpfs" "512:disk" "16:tmpfs" "2000:$big_fs"; do
  mib=${c%%:*} fs=${c#*:}
  o=$(med "program:$c") p=$(med "pipeline:$c")
  goal=""
  [ "$c" = 512:tmpfs ] && goal="<= 0.70"
  [ "$c" = 512:disk ] && goal="<= 0.85"
  printf '%-52s %10.3f s %10.3f s %7s  %s\n' "whole run $mib MiB, $fs (vs curl -o + minisign -V)" "$o" "$p" "$(ratio "$o" "$p")" "$goal"
done
for c in "512:tmpfs" "512:disk" "16:tmpfs" "2000:$big_fs"; do
  mib=${c%%:*} fs=${c#*:}
  o=$(med "worker:$c") p=$(med "curl:$c")
  goal=""
  [ "$mib" = 512 ] && goal=">= 0.95"
  printf '%-52s %7s MB/s %7s MB/s %7s  %s\n' "download alone $mib MiB, $fs (vs curl -o)" "$(mb_s "$mib" "$o")" "$(mb_s "$mib" "$p")" \
    "$(ratio "$p" "$o")" "$goal"
done
printf '%-52s %10.3f s %10.3f s %7s  %s\n' "hash alone 512 MiB, page cache (vs minisign -V)" "$(med hash:ours)" "$(med hash:minisign)" \
  "$(ratio "$(med hash:ours)" "$(med hash:minisign)")" ""
base=$(med "rss:16:tmpfs")
for c in "16:tmpfs" "512:tmpfs" "512:disk" "2000:$big_fs"; do
  mib=${c%%:*} fs=${c#*:}
  goal=""
  [ "$mib" = 2000 ] && goal="<= 1.03"
  printf '%-52s %8s KiB %8s KiB %7s  %s\n' "peak memory $mib MiB, $fs (vs the 16 MiB run)" "$(med "rss:$c")" "$base" \
    "$(ratio "$(med "rss:$c")" "$base")" "$goal"
done
echo
echo "Seconds are medians; the machine is shared, so single runs vary. Download alone: the worker from Run() to its"
echo "result vs curl's time_total. Whole run: process start to the started installer's marker, umockdev-run included."
} | sed 's/[[:space:]]*$//'

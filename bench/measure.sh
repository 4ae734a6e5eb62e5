#!/usr/bin/env bash
# The measurements of bench/run.sh, on its display; see there.
set -euo pipefail
work=$BENCH_WORK port=$BENCH_PORT root=$BENCH_ROOT
url() { echo "http://127.0.0.1:$port/files/Reruruv$1.exe"; }
seconds() { local s e; s=$(date +%s.%N); "$@" > /dev/null 2>&1 || return 1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
ratio() { echo "scale=3; $1 / $2" | bc -l | sed 's/^\./0./'; }
cp "$root/tools/reruruv.umockdev" "$work/device.umockdev"
tmp="$work/run-tmp"
installer="$tmp/OnlineInstaller-$(id -u)/online.exe"
program() { TMPDIR="$tmp" umockdev-run -d "$work/device.umockdev" -- "$work/build/app/OnlineInstaller"; }
whole_program() { rm -f "$installer.started"; program && for _ in $(seq 200); do [ -f "$installer.started" ] && return 0; sleep 0.01; done; return 1; }
whole_pipeline() { curl -s -o "$work/curl.out" "$(url "$1")" && minisign -Vq -p "$work/keys/bench.pub" -m "$work/curl.out" -x "$work/www/files/Reruruv$1.exe.minisig"; }
mkdir -p "$tmp"

declare -A result
for mib in 16 512; do
  printf 'version=1 url="%s" sig=%s\n' "$(url "$mib")" "$(sed -n 2p "$work/www/files/Reruruv$mib.exe.minisig")" > "$work/www/lookup.txt"
  ours=() theirs=() whole=() pipeline=()
  for _ in $(seq "$RUNS"); do
    theirs+=("$(seconds curl -s -o "$work/curl.out" "$(url "$mib")")")
    ours+=("$("$work/build/bench/bench_download" "$(url "$mib")" "$work/worker.out")")
    pipeline+=("$(seconds whole_pipeline "$mib")")
    whole+=("$(seconds whole_program)")
  done
  result[download_ours_$mib]=$(printf '%s\n' "${ours[@]}" | median)
  result[download_curl_$mib]=$(printf '%s\n' "${theirs[@]}" | median)
  result[whole_ours_$mib]=$(printf '%s\n' "${whole[@]}" | median)
  result[whole_pipeline_$mib]=$(printf '%s\n' "${pipeline[@]}" | median)
  # Resident size is mostly the toolkit's and varies from run to run: a median too.
  rss=()
  for _ in $(seq "$RUNS"); do
    rss+=("$( { TMPDIR="$tmp" /usr/bin/time -v umockdev-run -d "$work/device.umockdev" -- "$work/build/app/OnlineInstaller" ; } 2>&1 >/dev/null |
             sed -n 's/.*Maximum resident set size (kbytes): //p' | tail -1)")
  done
  result[rss_$mib]=$(printf '%s\n' "${rss[@]}" | median)
done
sig=$(sed -n 2p "$work/www/files/Reruruv512.exe.minisig")
key=$(sed -n 2p "$work/keys/bench.pub")
ours=() theirs=()
for _ in $(seq "$RUNS"); do
  ours+=("$("$work/build/bench/bench_verify" "$work/www/files/Reruruv512.exe" "$sig" "$key")")
  theirs+=("$(seconds minisign -Vq -p "$work/keys/bench.pub" -m "$work/www/files/Reruruv512.exe")")
done
result[verify_ours]=$(printf '%s\n' "${ours[@]}" | median)
result[verify_minisign]=$(printf '%s\n' "${theirs[@]}" | median)

mib_s() { echo "scale=0; $1 / ${2}" | bc -l; }
echo
echo "machine: $(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB, $(uname -m); medians of $RUNS runs"
echo
printf '%-44s %12s %12s %8s %s\n' "measure" "program" "reference" "ratio" "goal"
for mib in 16 512; do
  o=${result[download_ours_$mib]} c=${result[download_curl_$mib]}
  printf '%-44s %9s MB/s %9s MB/s %8s %s\n' "download $mib MiB (throughput vs curl -o)" "$(mib_s "$mib" "$o")" "$(mib_s "$mib" "$c")" "$(ratio "$c" "$o")" \
    "$([ "$mib" = 512 ] && echo ">= 0.95")"
done
for mib in 16 512; do
  o=${result[whole_ours_$mib]} p=${result[whole_pipeline_$mib]}
  printf '%-44s %10.3f s %10.3f s %8s %s\n' "whole run $mib MiB (vs curl -o + minisign -V)" "$o" "$p" "$(ratio "$o" "$p")" \
    "$([ "$mib" = 512 ] && echo "<= 1.1")"
done
printf '%-44s %10.3f s %10.3f s %8s %s\n' "signature check 512 MiB (vs minisign -V)" "${result[verify_ours]}" "${result[verify_minisign]}" \
  "$(ratio "${result[verify_ours]}" "${result[verify_minisign]}")" "<= 1.1"
printf '%-44s %9s KiB %9s KiB %8s %s\n' "peak memory, 512 MiB run vs 16 MiB run" "${result[rss_512]}" "${result[rss_16]}" \
  "$(ratio "${result[rss_512]}" "${result[rss_16]}")" "<= 1.1"

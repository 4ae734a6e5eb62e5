#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time, starting from the corpus in tests/fuzz/corpus. A crash fails
# the run and leaves its input in the build directory.
#   tools/run-fuzz.sh [seconds per target, default 45]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${1:-45}
"$root/tools/install-deps.sh" --with-fuzzing
ensure_key_pair "$build/keys" k
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DBUILD_TESTING=OFF -DONLINEINSTALLER_FUZZERS=ON \
  -DINSTALLER_PUBLIC_KEY="$(sed -n 2p "$build/keys/k.pub")" > "$build/cmake.log"
cmake --build "$build" -j "$(nproc)" --target fuzz_lookup_answer fuzz_device_list fuzz_progress fuzz_signature
status=0
for target in fuzz_lookup_answer fuzz_device_list fuzz_progress fuzz_signature; do
  found="$build/found/$target"
  mkdir -p "$found"
  echo "== $target for ${seconds}s"
  if (cd "$build" && "./tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$found/" \
        "$found" "$root/tests/fuzz/corpus/$target" > "$build/$target.log" 2>&1); then
    grep -E "stat::number_of_executed_units|Done" "$build/$target.log" | tr '\n' ' '; echo
  else
    status=1
    tail -40 "$build/$target.log"
  fi
done
exit $status

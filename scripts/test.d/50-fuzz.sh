#!/usr/bin/env bash
# Fuzzes the in-memory conversion (line cutting, splitting, composing) with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, for a
# bounded time: FUZZ_JOBS processes side by side (2 by default, one a core)
# for FUZZ_SECONDS (30 by default), so a minute of fuzzing in half a minute.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}" "${VORKELAN_CLANG_PACKAGES[@]}"

seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-2}
build=build/fuzz
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORKELAN_BUILD_GUI=OFF -DBUILD_TESTING=OFF -DVORKELAN_BUILD_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  >/dev/null
cmake --build "$build" --target fuzz_convert

# New inputs go to the build folder; the seeds in git are only read.
mkdir -p "$build/corpus"
log="$build/fuzz.log"
echo "== fuzzing for ${seconds} s in $jobs processes"
set +e
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/tests/fuzz/fuzz_convert" -fork="$jobs" -max_total_time="$seconds" -max_len=8192 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" \
  "$build/corpus" tests/fuzz/corpus >"$log" 2>&1
rc=$?
set -e
grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true
verdict() {
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzzing found a fault (exit $rc); the input is in $build/" >&2
    return 1
  fi
}
vorkelan_check "fuzz: ${seconds} s in $jobs processes of the in-memory conversion without a finding" verdict

#!/usr/bin/env bash
# The conversion writes on a thread of its own: its tests, and those of the
# reliability suite that run that thread, under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}" "${VORKELAN_CLANG_PACKAGES[@]}"

build=build/tsan
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORKELAN_BUILD_GUI=OFF -DBUILD_TESTING=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" >/dev/null
cmake --build "$build" --target core_tests reliability_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# Side by side, one a core: the two halves of the core's tests
# (GoogleTest's shards) and the reliability suite's threaded cases.
for shard in 0 1; do
  vorkelan_check_started "tsan: core_tests, part $((shard + 1)) of 2" \
    env GTEST_SHARD_INDEX=$shard GTEST_TOTAL_SHARDS=2 "$build/tests/core_tests" --gtest_brief=1
done
vorkelan_check_started "tsan: reliability_tests, the writing thread's cases" \
  "$build/tests/reliability/reliability_tests" --gtest_brief=1 \
  --gtest_filter='*ConcurrentWriting*:*ChangedByOthers*:*TwoConverters*:*PowerCut*_threads'
vorkelan_checks_done

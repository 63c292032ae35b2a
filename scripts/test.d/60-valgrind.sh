#!/usr/bin/env bash
# The core's tests, the reliability suite and the command-line companion
# under valgrind memcheck: no invalid access, no use of uninitialised
# memory, no leak. On the release build's programs (test.sh built them):
# memcheck needs no build of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}" "${VORKELAN_VALGRIND_PACKAGES[@]}"

build=build/release
cmake --preset release >/dev/null
cmake --build "$build" --target core_tests reliability_tests vorkelan-convert

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  --track-origins=yes --suppressions=tests/reliability/valgrind.supp)

# The reliability cases that only repeat the small cases' code on a file of
# many buffers, or race two or more processes for seconds, are left to the
# release and ASan runs: under memcheck they took five of its six minutes
# and mostly repeat what the small cases and the core's tests run here. The
# power cuts with the writing threads run under ThreadSanitizer instead.
reliability_filter='-*larger_than_buffer*:*several_buffers*:*TwoConverters*:*KilledConverter*:*_threads'

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp tests/data/worked_example.csv "$scratch/items.csv"
printf 'A;x;\r\n;bad;\r\n' >"$scratch/bad.csv"
# Two of the three files fail, as they should: exit status 1.
cli_under_memcheck() {
  local rc=0
  "${memcheck[@]}" "$build/cli/vorkelan-convert" "$scratch/items.csv" "$scratch/bad.csv" \
    "$scratch/missing.csv" >/dev/null 2>"$scratch/err" || rc=$?
  [ "$rc" -eq 1 ] || { cat "$scratch/err" >&2; echo "vorkelan-convert exited $rc" >&2; return 1; }
}

# Memcheck runs a program on one core: the two halves of the core's tests
# (GoogleTest's shards), the reliability suite and the command line run
# side by side.
for shard in 0 1; do
  vorkelan_check_started "valgrind: core_tests, part $((shard + 1)) of 2" \
    env GTEST_SHARD_INDEX=$shard GTEST_TOTAL_SHARDS=2 \
    "${memcheck[@]}" "$build/tests/core_tests" --gtest_brief=1
done
vorkelan_check_started "valgrind: reliability_tests" \
  "${memcheck[@]}" "$build/tests/reliability/reliability_tests" --gtest_brief=1 \
  --gtest_filter="$reliability_filter"
vorkelan_check_started "valgrind: vorkelan-convert on a good, a bad and a missing file" \
  cli_under_memcheck
vorkelan_checks_done

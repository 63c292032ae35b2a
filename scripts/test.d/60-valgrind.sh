#!/usr/bin/env bash
# The core's tests, the reliability suite and the command-line companion
# under valgrind memcheck: no invalid access, no use of uninitialised
# memory, no leak. On the release build's programs (test.sh built them):
# memcheck needs no build of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
vorkelan_install valgrind g++ cmake ninja-build googletest libgtest-dev

build=build/release
cmake --preset release >/dev/null
cmake --build "$build" --target core_tests reliability_tests vorkelan-convert

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  --track-origins=yes --suppressions=tests/reliability/valgrind.supp)

# Memcheck runs a program on one core: the core's tests and the two halves
# of the reliability suite (GoogleTest's shards) run side by side.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
runs=("core_tests 0 1" "reliability/reliability_tests 0 2" "reliability/reliability_tests 1 2")
for job in "${runs[@]}"; do
  read -r suite shard shards <<<"$job"
  while [ "$(jobs -rp | wc -l)" -ge 2 ]; do sleep 0.2; done
  (
    rc=0
    GTEST_SHARD_INDEX=$shard GTEST_TOTAL_SHARDS=$shards \
      "${memcheck[@]}" "$build/tests/$suite" --gtest_brief=1 >"$logs/$shard-$shards-${suite##*/}" 2>&1 || rc=$?
    echo "$rc" >"$logs/$shard-$shards-${suite##*/}.rc"
  ) &
done
wait
status=0
for job in "${runs[@]}"; do
  read -r suite shard shards <<<"$job"
  name="$shard-$shards-${suite##*/}"
  cat "$logs/$name"
  vorkelan_check "valgrind: ${suite##*/}$([ "$shards" -eq 1 ] || echo ", part $((shard + 1)) of $shards")" \
    test "$(cat "$logs/$name.rc")" -eq 0 || status=1
done

scratch=$logs/cli
mkdir "$scratch"
cp tests/data/worked_example.csv "$scratch/items.csv"
printf 'A;x;\r\n;bad;\r\n' >"$scratch/bad.csv"
# Two of the three files fail, as they should: exit status 1.
cli_under_memcheck() {
  local rc=0
  "${memcheck[@]}" "$build/cli/vorkelan-convert" "$scratch/items.csv" "$scratch/bad.csv" \
    "$scratch/missing.csv" >/dev/null 2>"$scratch/err" || rc=$?
  [ "$rc" -eq 1 ] || { cat "$scratch/err" >&2; echo "vorkelan-convert exited $rc" >&2; return 1; }
}
vorkelan_check "valgrind: vorkelan-convert on a good, a bad and a missing file" \
  cli_under_memcheck || status=1
exit "$status"

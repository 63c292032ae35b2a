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

status=0
for suite in core_tests reliability/reliability_tests; do
  vorkelan_check "valgrind: $(basename "$suite")" \
    "${memcheck[@]}" "$build/tests/$suite" --gtest_brief=1 || status=1
done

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
vorkelan_check "valgrind: vorkelan-convert on a good, a bad and a missing file" \
  cli_under_memcheck || status=1
exit "$status"

#!/usr/bin/env bash
# The core's tests and the command-line companion under valgrind memcheck:
# no invalid access, no use of uninitialised memory, no leak.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
vorkelan_install valgrind g++ cmake ninja-build googletest libgtest-dev

build=build/rel-valgrind
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORKELAN_BUILD_GUI=OFF \
  -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target core_tests reliability_tests vorkelan-convert

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  --track-origins=yes --suppressions=tests/reliability/valgrind.supp)

status=0
for suite in core_tests reliability/reliability_tests; do
  echo "== valgrind: $suite"
  binary=$build/tests/$suite
  if ! "${memcheck[@]}" "$binary" --gtest_brief=1; then
    echo "valgrind: $suite failed" >&2
    status=1
  fi
done

echo "== valgrind: vorkelan-convert"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp tests/data/worked_example.csv "$scratch/items.csv"
printf 'A;x;\r\n;bad;\r\n' >"$scratch/bad.csv"
rc=0
"${memcheck[@]}" "$build/cli/vorkelan-convert" "$scratch/items.csv" "$scratch/bad.csv" \
  "$scratch/missing.csv" >/dev/null 2>"$scratch/err" || rc=$?
if [ "$rc" -ne 1 ]; then  # 1: two of the three files fail, as they should
  cat "$scratch/err" >&2
  echo "valgrind: vorkelan-convert exited $rc" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "valgrind: no errors, no leaks"
exit "$status"

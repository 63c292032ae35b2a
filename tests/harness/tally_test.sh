#!/usr/bin/env bash
# scripts/lib.sh's count of a ctest run (vorkelan_ctest), on a small
# project with a test of each kind: passed, failed, skipped with a reason
# by exit status 77 and by GoogleTest's "[  SKIPPED ]", skipped by design,
# passed but skipped in part, and one not run because its fixture failed.
# Outside CI a skip is counted apart; under CI=true only one by design is.
# Usage: tally_test.sh SOURCE_DIR
set -euo pipefail
. "$1/scripts/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir "$scratch/project"
cat >"$scratch/project/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.21)
project(tally NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo fine")
add_test(NAME fails COMMAND sh -c "echo wrong; exit 1")
add_test(NAME no_mount COMMAND sh -c "echo 'SKIP: mounting <a tmpfs> & more is not permitted'; exit 77")
set_tests_properties(no_mount PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Suite.NeedsRoot COMMAND sh -c "printf '[ RUN      ] Suite.NeedsRoot\\na.cc:9: Skipped\\nneeds root\\n\\n[  SKIPPED ] Suite.NeedsRoot (0 ms)\\n'")
add_test(NAME Suite.UnderASan COMMAND sh -c "printf 'a.cc:20: Skipped\\nby design: not under AddressSanitizer\\n[  SKIPPED ] Suite.UnderASan\\n'")
set_tests_properties(Suite.NeedsRoot Suite.UnderASan PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME in_part COMMAND sh -c "echo 'ok   one part'; echo 'SKIP: the other part: needs setpriv'")
add_test(NAME setup COMMAND sh -c "exit 1")
add_test(NAME needs_setup COMMAND sh -c "exit 0")
set_tests_properties(setup PROPERTIES FIXTURES_SETUP f)
set_tests_properties(needs_setup PROPERTIES FIXTURES_REQUIRED f)
PROJECT
cmake -S "$scratch/project" -B "$scratch/build" >/dev/null

# counted CI WANT_RC WANT_TALLY WANT_SKIPS: vorkelan_ctest with CI=CI exits
# with WANT_RC (0 or not), adds the line WANT_TALLY and the skip lines
# WANT_SKIPS.
counted() {
  local ci=$1 want_rc=$2 want_tally=$3 want_skips=$4 rc=0
  rm -f "$scratch/tally" "$scratch/tally.skips"
  (export VORKELAN_TALLY=$scratch/tally CI=$ci; unset VORKELAN_STAGE
   vorkelan_ctest --test-dir "$scratch/build" "${@:5}") >"$scratch/out" 2>&1 || rc=$?
  if { [ "$want_rc" = 0 ] && [ "$rc" -ne 0 ]; } || { [ "$want_rc" != 0 ] && [ "$rc" -eq 0 ]; }; then
    fail "CI=$ci ${*:5}: exit $rc: $(cat "$scratch/out")"
  fi
  [ "$(cat "$scratch/tally")" = "$want_tally" ] ||
    fail "CI=$ci ${*:5}: counted '$(cat "$scratch/tally")', not '$want_tally'"
  [ "$(cat "$scratch/tally.skips" 2>/dev/null)" = "$want_skips" ] ||
    fail "CI=$ci ${*:5}: skips listed as:"$'\n'"$(cat "$scratch/tally.skips" 2>/dev/null)"$'\n'"not:"$'\n'"$want_skips"
}
T=$'\t'
skips() {  # KIND of each of the four skips, then of the one by design
  printf '%s\n' \
    "$1${T}no_mount${T}mounting <a tmpfs> & more is not permitted" \
    "$2${T}Suite.NeedsRoot${T}needs root" \
    "skipped${T}Suite.UnderASan${T}by design: not under AddressSanitizer" \
    "$3${T}in_part (in part)${T}the other part: needs setpriv"
}
counted "" 1 "2 3 3" "$(skips skipped skipped skipped)"
counted true 1 "1 6 1" "$(skips failed failed failed)"
# Without the failures, skips alone: a pass outside CI, a failure in it.
counted "" 0 "2 0 3" "$(skips skipped skipped skipped)" -E '^(fails|setup|needs_setup)$'
counted true 1 "1 3 1" "$(skips failed failed failed)" -E '^(fails|setup|needs_setup)$'
counted true 0 "1 0 1" "skipped${T}Suite.UnderASan${T}by design: not under AddressSanitizer" \
  -R '^(passes|Suite.UnderASan)$'
# ctest itself failing to run: no case counted, a failure.
counted "" 1 "0 0 0" "" -R '^nothing matches this$'

# A scenario outside ctest that could not run, and one that can't by design.
for ci in "" true; do
  rm -f "$scratch/tally" "$scratch/tally.skips"
  rc=0 design_rc=0
  (export VORKELAN_TALLY=$scratch/tally CI=$ci VORKELAN_STAGE=stage
   vorkelan_skipped "no mount" "mounting is not permitted") >/dev/null 2>&1 || rc=$?
  (export VORKELAN_TALLY=$scratch/tally CI=$ci VORKELAN_STAGE=stage
   vorkelan_skipped "emulated" "by design: not under qemu") >/dev/null 2>&1 || design_rc=$?
  verdict=$([ "$ci" = true ] && echo failed || echo skipped)
  want_tally=$([ "$ci" = true ] && echo $'0 1 0\n0 0 1' || echo $'0 0 1\n0 0 1')
  [ "$rc" -eq "$([ "$ci" = true ] && echo 1 || echo 0)" ] && [ "$design_rc" -eq 0 ] ||
    fail "CI=$ci: vorkelan_skipped exited $rc and $design_rc"
  [ "$(cat "$scratch/tally")" = "$want_tally" ] ||
    fail "CI=$ci: vorkelan_skipped counted '$(cat "$scratch/tally")'"
  [ "$(cat "$scratch/tally.skips")" = "$verdict${T}stage: no mount${T}mounting is not permitted"$'\n'"skipped${T}stage: emulated${T}by design: not under qemu" ] ||
    fail "CI=$ci: vorkelan_skipped listed: $(cat "$scratch/tally.skips")"
done

[ "$failures" -eq 0 ] || exit 1
echo "tally: every count as expected"

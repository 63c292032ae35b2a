#!/usr/bin/env bash
# Sets everything up on Debian 12 and runs the tests.
#
#   scripts/test.sh           the full run: the release build and its tests,
#                             the same suite under AddressSanitizer and
#                             UndefinedBehaviorSanitizer, then each further
#                             stage in scripts/test.d/ (in name order)
#   scripts/test.sh --quick   only the release build and its tests, without
#                             the stress tests
#
# A failing stage doesn't stop the others. The run ends with the time of
# each stage, each case skipped (or failed for skipping) with its reason,
# and the line "N passed, N failed, N skipped" over every ctest case and
# every scenario of every stage; it fails if anything did. Under CI=true a
# skip counts as a failure unless its reason says it is by design
# (vorkelan_skip_verdict in scripts/lib.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac

export VORKELAN_TALLY
VORKELAN_TALLY=$(mktemp)
trap 'rm -f "$VORKELAN_TALLY" "$VORKELAN_TALLY.skips"' EXIT
export QT_QPA_PLATFORM=offscreen

failed_total() { awk '{ n += $2 } END { print n + 0 }' "$VORKELAN_TALLY"; }

stage_lines=()
any_failed=0
# run_stage NAME COMMAND... : runs one stage in a shell of its own. A stage
# that fails without counting a failure (a build error, say) counts as one.
run_stage() {
  local name=$1 before start rc=0
  shift
  before=$(failed_total)
  start=$SECONDS
  echo "== stage $name ($(date +%T))"
  # not "|| ...", which would switch -e off inside
  ( set -e; export VORKELAN_STAGE=$name; "$@" )
  rc=$?
  if [ "$rc" -ne 0 ]; then
    any_failed=1
    [ "$(failed_total)" -gt "$before" ] || vorkelan_tally 0 1 0
    echo "== stage $name FAILED (exit $rc)" >&2
  fi
  stage_lines+=("$(printf '%-22s %4d s  %s' "$name" $((SECONDS - start)) \
    "$([ "$rc" -eq 0 ] && echo passed || echo FAILED)")")
}

preset_stage() {  # preset_stage PRESET CTEST_ARGS...
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  vorkelan_ctest --preset "$preset" -j2 "$@"
}

run_start=$SECONDS
run_stage install vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}"
if [ "$quick" -eq 0 ]; then
  # The further stages' packages come in while the first two stages build:
  # most of installing is waiting for the network and the disk. Should it
  # fail, each stage tries again itself, and fails visibly.
  prefetch_log=$(mktemp)
  trap 'rm -f "$VORKELAN_TALLY" "$VORKELAN_TALLY.skips" "$prefetch_log"' EXIT
  vorkelan_install "${VORKELAN_STAGE_PACKAGES[@]}" >"$prefetch_log" 2>&1 </dev/null &
  prefetch=$!
fi
# The stress tests have a stage of their own (test.d/40-stress.sh).
run_stage release preset_stage release -LE '^stress$'
if [ "$quick" -eq 0 ]; then
  # Sanitizers on every suite but the stress runs, whose programs under
  # ASan only get slower, and the files past 4 GiB (label large), which
  # that unoptimised build takes minutes to read.
  run_stage asan preset_stage asan -LE '^(stress|large)$'
  echo "== the further stages' packages ($(date +%T))"
  prefetch_status=0 waited=$SECONDS
  wait "$prefetch" || prefetch_status=$?
  cat "$prefetch_log"
  [ "$prefetch_status" -eq 0 ] || echo "== installing them failed (exit $prefetch_status); each stage tries again" >&2
  stage_lines+=("$(printf '%-22s %4d s  %s' "(waiting for packages)" $((SECONDS - waited)) \
    "$([ "$prefetch_status" -eq 0 ] && echo done || echo "failed, left to the stages")")")
  for stage in scripts/test.d/*.sh; do
    [ -e "$stage" ] || continue
    run_stage "$(basename "$stage" .sh)" bash "$stage"
  done
fi

echo "== time per stage"
printf '%s\n' "${stage_lines[@]}"
echo "total                  $((SECONDS - run_start)) s"
if [ -s "$VORKELAN_TALLY.skips" ]; then
  awk -F '\t' '$1 == "skipped" { print "skipped: " $2 " (" $3 ")" }' "$VORKELAN_TALLY.skips"
  awk -F '\t' '$1 == "failed" { print "FAILED for skipping (CI provides what it needs): " $2 " (" $3 ")" }' \
    "$VORKELAN_TALLY.skips"
fi
awk '{ p += $1; f += $2; s += $3 } END { printf "%d passed, %d failed, %d skipped\n", p, f, s }' "$VORKELAN_TALLY"
exit "$any_failed"

# Sourced by every stress scenario: the programs, a scratch folder removed
# afterwards, verdicts, and the helpers the scenarios share.
#
# The programs come from ctest's environment (tests/stress/CMakeLists.txt):
# VORKELAN_CLI, VORKELAN_GEN_ITEMS, VORKELAN_HOLD_LOCK. Generated files go
# to a scratch folder under VORKELAN_SCRATCH (default /tmp).
set -euo pipefail

cli=${VORKELAN_CLI:?the path of vorkelan-convert}
gen_items_program=${VORKELAN_GEN_ITEMS:?the path of vorkelan-gen-items}

scratch=$(mktemp -d "${VORKELAN_SCRATCH:-/tmp}/vorkelan-stress.XXXXXX")
# Extra clean-up steps a scenario adds (unmounting, say), run first.
cleanups=()
_stress_cleanup() {
  local step
  for step in "${cleanups[@]}"; do eval "$step" || true; done
  chmod -R u+rwX "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap _stress_cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok   $*"; }
# skip REASON: the scenario can't run here; ctest shows it as skipped.
skip() {
  echo "SKIP: $*"
  exit 77
}
# finish: the scenario's verdict, as its exit status.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$(basename "$0" .sh): $failures failures" >&2
    exit 1
  fi
  echo "$(basename "$0" .sh): all passed"
}

# The day number the converter writes today (days since 30 December 1899).
today=$(( $(date -u -d "$(date +%F)" +%s) / 86400 + 25569 ))

# gen_items MIB FILE: an item file of about MIB mebibytes, lines of every
# kind the converter meets (CR LF and LF, Windows-1250 text, further fields).
gen_items() { "$gen_items_program" --seed 42 --mixed "$1M" >"$2"; }

# temps DIR: the temporary files a conversion left in DIR.
temps() { find "$1" -maxdepth 1 -name '.*.vorkelan-*' | sort; }

# ended_by SIG RC: whether a program that exited with RC ended of the
# signal SIG (exit status 128 + its number), which then landed while it
# ran. RC 0 means it had finished first: not landed, and no failure. Any
# other RC fails the scenario.
ended_by() {
  local number
  number=$(kill -l "$1")
  [ "$2" -eq $((128 + number)) ] && return 0
  [ "$2" -eq 0 ] || fail "SIG$1: exit $2, neither 0 nor $((128 + number)), the exit status of that signal"
  return 1
}

now_ms() { date +%s%3N; }
sleep_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

# original_and_converted MIB: $scratch/original.csv of MIB mebibytes and
# $scratch/converted.csv, what one conversion makes of it; the time that
# conversion took in $duration (ms).
original_and_converted() {
  gen_items "$1" "$scratch/original.csv"
  cp "$scratch/original.csv" "$scratch/converted.csv"
  local start
  start=$(now_ms)
  "$cli" "$scratch/converted.csv" >/dev/null
  duration=$(( $(now_ms) - start ))
  echo "   one conversion of $1 MiB takes ${duration} ms"
}

# is_original_or_converted FILE: says which, or fails.
is_original_or_converted() {
  if cmp -s "$1" "$scratch/original.csv"; then
    echo original
  elif cmp -s "$1" "$scratch/converted.csv"; then
    echo converted
  else
    return 1
  fi
}

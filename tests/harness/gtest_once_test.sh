#!/usr/bin/env bash
# cmake/GTestOnce.cmake's reading of a program's report, on a stand-in for
# a GoogleTest program under Wine: each scenario gives the listed cases,
# what the program prints, the report it writes and its exit status, and
# what the run and each case's check must say.
# Usage: gtest_once_test.sh CMAKE SCRIPT
set -euo pipefail
cmake=$1 script=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The stand-in: on attempt N it prints $scratch/outN, writes $scratch/reportN
# (if there is one) where --gtest_output says, and exits with $scratch/rcN.
cat >"$scratch/program.sh" <<'PROGRAM'
dir=$(dirname "$0")
n=$(( $(cat "$dir/attempts" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$dir/attempts"
[ -f "$dir/out$n" ] || n=1
cat "$dir/out$n"
for arg; do
  case $arg in --gtest_output=json:*) report=${arg#--gtest_output=json:} ;; esac
done
[ ! -f "$dir/report$n" ] || cp "$dir/report$n" "$report"
exit "$(cat "$dir/rc$n")"
PROGRAM

# report SUITE CASE:RESULT[:FAILURE]...: a GoogleTest JSON report.
report() {
  local suite=$1 first=1 c name result failure
  shift
  printf '{"testsuites": [{"name": "%s", "testsuite": [' "$suite"
  for c; do
    IFS=: read -r name result failure <<<"$c"
    [ "$first" -eq 1 ] || printf ','
    first=0
    printf '{"name": "%s", "result": "%s"' "$name" "$result"
    [ -z "$failure" ] || printf ', "failures": [{"failure": "%s", "type": ""}]' "$failure"
    printf '}'
  done
  printf ']}]}\n'
}

# scenario NAME LIST: a fresh stand-in, the listed cases LIST (a CMake
# list); the outputs, reports and exit statuses are written after it.
scenario() {
  name=$1
  rm -rf "$scratch/state" "$scratch"/out* "$scratch"/report* "$scratch"/rc* "$scratch/attempts"
  mkdir -p "$scratch/state"
  printf '%s' "$2" >"$scratch/state/list.cases"
  : >"$scratch/out1"
}
# run WANT_RC WANT_TEXT: the run exits with WANT_RC (0 or not) and says WANT_TEXT.
run() {
  local rc=0
  run_out=$("$cmake" -DMODE=run -DEMULATOR=bash "-DEXE=$scratch/program.sh" "-DWORKDIR=$scratch" \
    "-DREPORT=$scratch/state/report.json" "-DRESULTS=$scratch/state/results" \
    "-DLIST=$scratch/state/list.cases" -P "$script" 2>&1) || rc=$?
  run_out=$(tr -s ' \n' '  ' <<<"$run_out")  # CMake wraps its errors' lines
  if [ "$1" = 0 ] && [ "$rc" -ne 0 ]; then
    fail "$name: the run failed: $run_out"
  elif [ "$1" != 0 ] && [ "$rc" -eq 0 ]; then
    fail "$name: the run passed: $run_out"
  elif [[ "$run_out" != *"$2"* ]]; then
    fail "$name: the run did not say '$2': $run_out"
  fi
}
# check CASE WANT_RC WANT_TEXT: that case's check.
check() {
  local rc=0 out
  out=$("$cmake" -DMODE=check "-DRESULTS=$scratch/state/results" "-DCASE=$1" -P "$script" 2>&1) ||
    rc=$?
  if { [ "$2" = 0 ] && [ "$rc" -ne 0 ]; } || { [ "$2" != 0 ] && [ "$rc" -eq 0 ]; } ||
     [[ "$out" != *"$3"* ]]; then
    fail "$name: check $1 exited $rc, wanted $2 and '$3': $out"
  fi
}

scenario "passed, failed, skipped" "S.pass;S.fail;S.skip"
report S pass:COMPLETED fail:COMPLETED:'x.cc:3\nExpected 1' skip:SKIPPED >"$scratch/report1"
printf '[ RUN      ] S.skip\r\nx.cc:9: Skipped\r\nneeds root\r\n\r\n[  SKIPPED ] S.skip (0 ms)\r\n' \
  >"$scratch/out1"
echo 1 >"$scratch/rc1"
run 0 ""
check S.pass 0 "[       OK ] S.pass"
check S.fail 1 "Expected 1"
check S.skip 0 $'[  SKIPPED ] S.skip\nSKIP: needs root'
check S.other 1 "no result in the program's report"

scenario "a failed case not listed" "S.pass"
report S pass:COMPLETED extra:COMPLETED:'x.cc:4\nboom' >"$scratch/report1"
echo 1 >"$scratch/rc1"
run 1 "in the report only: [S.extra]; listed only: []"
[ ! -e "$scratch/state/list.cases" ] || fail "$name: the list that missed a case is kept"

scenario "a listed case not in the report" "S.pass;S.lost"
report S pass:COMPLETED >"$scratch/report1"
echo 0 >"$scratch/rc1"
run 1 "in the report only: []; listed only: [S.lost]"

scenario "a disabled case" "S.pass"
report S pass:COMPLETED DISABLED_later:SUPPRESSED >"$scratch/report1"
echo 0 >"$scratch/rc1"
run 0 ""
check S.pass 0 "[       OK ] S.pass"

scenario "a disabled case and a crash at exit" "S.pass"
report S pass:COMPLETED DISABLED_later:SUPPRESSED >"$scratch/report1"
echo 3 >"$scratch/rc1"
run 1 "exited with 3 although every case passed"

# Wine loses its server after the program wrote its report; the second
# attempt dies before writing one: the first one's report must not stand.
scenario "a report left by the attempt before" "S.pass"
report S pass:COMPLETED >"$scratch/report1"
echo "wine client error:0: recvmsg: Connection reset by peer" >"$scratch/out1"
echo 0 >"$scratch/rc1"
: >"$scratch/out2"
echo 5 >"$scratch/rc2"
run 1 "exited with 5 and wrote no report"
[ "$(cat "$scratch/attempts")" = 2 ] || fail "$name: $(cat "$scratch/attempts") attempts, not 2"

scenario "a second attempt that passes" "S.pass"
report S pass:COMPLETED >"$scratch/report2"
echo "wine client error:0: recvmsg: Connection reset by peer" >"$scratch/out1"
echo 1 >"$scratch/rc1"
: >"$scratch/out2"
echo 0 >"$scratch/rc2"
run 0 "running it once more"
check S.pass 0 "[       OK ] S.pass"

[ "$failures" -eq 0 ] || exit 1
echo "GTestOnce: every scenario as expected"

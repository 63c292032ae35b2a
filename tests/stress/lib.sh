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

# The moments a scenario kills or signals the program at are states of the
# program, never times: it runs in small steps, stopped between them, until
# it has reached the state, and is signalled there. Its end is held back
# until the signal is sent. So however slow or busy the machine, the signal
# reaches it at that state, while it runs.
#
# held_start COMMAND...: starts COMMAND in the background, its pid in $pid,
# its standard output a pipe already full, so that its lines of success,
# written once the file is done, wait there until held_end lets them
# through: it can't end successfully before. It writes nothing else to
# standard output.
held_start() {
  rm -f "$scratch/held" "$scratch/tick"
  mkfifo "$scratch/held" "$scratch/tick"
  exec {held_fd}<>"$scratch/held" {tick_fd}<>"$scratch/tick"
  # Writing without waiting until the pipe takes no more fills it.
  dd if=/dev/zero of="$scratch/held" bs=4096 oflag=nonblock status=none 2>/dev/null || true
  "$@" >&"$held_fd" 2>/dev/null &
  pid=$!
}
# held_end: continues the program where it was stopped, lets its lines
# through and waits for it; its exit status in $rc, what it wrote to
# standard output in $said. (The shell's word that a
# job was killed is not shown.)
held_end() {
  {
    kill -CONT "$pid" || true
    dd if="$scratch/held" bs=64K iflag=nonblock status=none >"$scratch/said.raw" || true
    rc=0
    wait "$pid" || rc=$?
    dd if="$scratch/held" bs=64K iflag=nonblock status=none >>"$scratch/said.raw" || true
  } 2>/dev/null
  # What it said, without the bytes that filled the pipe.
  said=$(tr -d '\0' <"$scratch/said.raw")
  exec {held_fd}>&- {tick_fd}>&-
  rm -f "$scratch/held" "$scratch/tick" "$scratch/said.raw"
}

# tick [MS]: a pause of MS (2) milliseconds, without starting a program.
tick() { read -r -t "0.00${1:-2}" -u "$tick_fd" _ || true; }

# bytes_written: how many bytes the program $pid has written so far, by all
# its threads, into any file, in $wrote; fails where that can't be read (it
# has ended, or the system doesn't tell).
bytes_written() {
  local key value
  wrote=0
  while read -r key value; do
    [ "$key" = wchar: ] && wrote=$value && return 0
  done 2>/dev/null <"/proc/$pid/io"
  return 1
}

# stop_program: stops the program $pid (SIGSTOP) and waits until every
# thread of it has stopped, or it has ended.
stop_program() {
  local task state
  kill -STOP "$pid" 2>/dev/null || return 0
  for task in /proc/"$pid"/task/*; do
    while read -r _ _ state _ 2>/dev/null <"$task/stat"; do
      case $state in T | t | Z | X) break ;; esac
      tick
    done
  done
}

# running PID: whether PID is there and has not ended.
running() {
  local state
  read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" && [ "$state" != Z ]
}

# written_to X PATTERN...: whether a file that PATTERN... names (a glob,
# looked up anew each time) holds from byte X on what the converted file
# holds there (4 KiB of it, or up to its end): the new contents have been
# written that far into it. Sets $written_in to that file.
written_to() {
  local x=$1 n pattern f IFS=''
  shift
  n=$(( converted_size - x < 4096 ? converted_size - x : 4096 ))
  for pattern; do
    for f in $pattern; do
      if [ -f "$f" ] && cmp -s -n "$n" -i "$x:$x" "$f" "$scratch/converted.csv"; then
        written_in=$f
        return 0
      fi
    done
  done
  return 1
}

# await_written X PATTERN...: runs the program $pid a step (2 to 5 ms) at
# a time, stopped between the steps, until written_to X PATTERN... holds;
# it is left stopped there, for held_end to continue. Fails should it end,
# or 60 s pass, first. Where it writes WRITES_BEFORE bytes (0) before any of
# them into these files, it is not looked at before it has written that
# many and X.
await_written() {
  local deadline=$((SECONDS + 60)) due=$(( ${WRITES_BEFORE:-0} + $1 ))
  stop_program
  while :; do
    if ! bytes_written || [ "$wrote" -ge "$due" ]; then
      written_to "$@" && return 0
    fi
    if ! running "$pid" || [ "$SECONDS" -ge "$deadline" ]; then
      fail "the new contents never reached byte $1 of ${*:2}"
      return 1
    fi
    kill -CONT "$pid" 2>/dev/null || true
    # Far from it, longer steps.
    if [ $((due - wrote)) -gt 8388608 ]; then tick 5; else tick 2; fi
    stop_program
  done
}

# some_byte [FROM [TO]]: a byte offset of the converted file, at random,
# from FROM percent of it (0) up to TO percent (100), where the original
# holds other bytes.
some_byte() {
  local from=$(( converted_size * ${1:-0} / 100 )) to=$(( converted_size * ${2:-100} / 100 )) x n
  while :; do
    x=$(( from + (RANDOM * 32768 + RANDOM) % (to - from) ))
    n=$(( converted_size - x < 4096 ? converted_size - x : 4096 ))
    cmp -s -n "$n" -i "$x:$x" "$scratch/original.csv" "$scratch/converted.csv" || break
  done
  echo "$x"
}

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
  converted_size=$(stat -c %s "$scratch/converted.csv")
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

#!/usr/bin/env bash
# The real window on a virtual X server, ended by a signal part-way through a
# long conversion: SIGTERM, SIGINT and SIGHUP each end the program by that
# signal, with no temporary file left and the item file as it was. The file
# is given on the command line, as "Open with" does.
# Usage: window_signals.sh PATH_TO_VORKELAN
set -euo pipefail

. "$(dirname "$0")/../lib/x_window.sh"
if [ "${1:-}" != --inside ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  virtual_display bash "$0" --inside "$1" "$work"
  exit
fi
bin=$2
work=$3
export QT_QPA_PLATFORM=xcb

temps() { find "$work" -maxdepth 1 -name '.big.csv.vorkelan-*' | wc -l; }

file=$work/big.csv
# Large enough to be caught part-way on a fast machine.
make_file() { head -c $((256 << 20)) < <(yes "H;game;studio;2001;x;") >"$file"; }

for signal in TERM INT HUP; do
  caught=
  for attempt in 1 2 3; do
    make_file
    before=$(md5sum <"$file")
    "$bin" "$file" &
    pid=$!
    form=$(window Vorkelan) || fail "no window titled Vorkelan"
    xdotool mousemove --window "$form" 190 22 click 1
    for _ in $(seq 2000); do
      [ "$(temps)" -gt 0 ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.01
    done
    if [ "$(temps)" -gt 0 ]; then
      kill -s "$signal" "$pid"
      caught=yes
    else
      kill -s KILL "$pid" 2>/dev/null || true  # it ended first: try again
    fi
    status=0
    wait "$pid" || status=$?
    [ -n "$caught" ] && break
  done
  [ -n "$caught" ] || fail "SIG$signal: every conversion ended before it was caught"
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "SIG$signal: exit status $status, not $expected"
  [ "$(temps)" -eq 0 ] || fail "SIG$signal: a temporary file was left: $(ls -A "$work")"
  [ "$(md5sum <"$file")" = "$before" ] || fail "SIG$signal: the item file changed"
  echo "SIG$signal part-way: ended by it, no temporary file, the file as it was"
done

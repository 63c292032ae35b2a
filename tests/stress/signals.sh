#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGHUP while converting through a temporary file: the
# temporary file is removed, the item file is the original or the converted
# one.
. "$(dirname "$0")/lib.sh"
work=$scratch/work
mkdir "$work"
original_and_converted "${CRASH_MIB:-50}"

for sig in INT TERM HUP INT TERM; do
  cp "$scratch/original.csv" "$work/items.csv"
  "$cli" "$work/items.csv" >/dev/null 2>&1 &
  pid=$!
  # Wait until it writes its temporary file, then a little more.
  for ((i = 0; i < 500; i++)); do
    [ -n "$(temps "$work")" ] && break
    sleep 0.01
  done
  sleep_ms $((RANDOM % (duration < 1000 ? duration / 2 + 1 : 500)))
  kill -"$sig" "$pid" 2>/dev/null || true
  rc=0
  wait "$pid" 2>/dev/null || rc=$?
  left=$(temps "$work")
  if [ -n "$left" ]; then
    fail "SIG$sig: temporary file left: $left"
    rm -f $left
  elif which=$(is_original_or_converted "$work/items.csv"); then
    pass "SIG$sig: exit $rc, no temporary file, the file is the $which one"
  else
    fail "SIG$sig: the file is neither the original nor the converted one"
  fi
done
finish

#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGHUP while converting through a temporary file: the
# program dies of the signal, the temporary file is removed, the item file
# is the original or the converted one, and where it is the converted one
# the program said so before it ended.
. "$(dirname "$0")/lib.sh"
work=$scratch/work
mkdir "$work"
original_and_converted "${CRASH_MIB:-50}"

# Each signal must land mid-conversion: the program dies of it once its
# temporary file holds a byte of the new contents at random, in their
# first nine tenths. Its end waits for the signal; one that came only once
# the file was replaced is tried again.
planned=(INT TERM HUP INT TERM)
landed=0 attempts=0 kept_old=0 kept_new=0
for sig in "${planned[@]}"; do
  for ((try = 0; try < 5; try++)); do
    attempts=$((attempts + 1))
    cp "$scratch/original.csv" "$work/items.csv"
    at=$(some_byte 0 90)
    held_start "$cli" "$work/items.csv"
    writing=0 written_in=
    await_written "$at" "$work/.items.csv.vorkelan-*" "$work/items.csv" || true
    [ "$written_in" = "$work/items.csv" ] || [ -z "$written_in" ] || writing=1
    kill -"$sig" "$pid" 2>/dev/null || true
    held_end
    left=$(temps "$work")
    which=$(is_original_or_converted "$work/items.csv") || which=""
    failed_before=$failures
    [ -z "$left" ] || { fail "SIG$sig: exit $rc, temporary file left: $left"; rm -f $left; }
    [ -n "$which" ] || fail "SIG$sig: exit $rc, the file is neither the original nor the converted one"
    if [ "$which" = converted ] && [ "$said" != "$work/items.csv: Konverze proběhla úspěšně." ]; then
      fail "SIG$sig: exit $rc, the file is converted, yet it said \"$said\""
    elif [ "$which" = original ] && [ -n "$said" ]; then
      fail "SIG$sig: exit $rc, the file is the original one, yet it said \"$said\""
    fi
    if ended_by "$sig" "$rc" && [ "$writing" -eq 1 ] && [ "$failures" -eq "$failed_before" ]; then
      landed=$((landed + 1))
      if [ "$which" = original ]; then kept_old=$((kept_old + 1)); else kept_new=$((kept_new + 1)); fi
      pass "SIG$sig landed: exit $rc, no temporary file, the file is the $which one"
      break
    fi
    [ "$failures" -eq "$failed_before" ] || break
  done
done
if [ "$landed" -eq "${#planned[@]}" ]; then
  pass "$landed of ${#planned[@]} signals landed in $attempts attempts ($kept_old left the original, $kept_new the converted file)"
else
  fail "only $landed of ${#planned[@]} signals landed while a temporary file was written ($attempts attempts)"
fi
finish

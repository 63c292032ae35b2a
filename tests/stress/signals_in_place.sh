#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGHUP while a file with two hard links is rewritten
# in place, where there is no temporary file: at a random moment (a byte of
# the new contents at random, in the pending file or in the copy over the
# file) and the moment its first new bytes reach the file. The rewrite
# finishes or is undone, never stops half-way; where it finished, the
# program says so before it ends by the signal, and a signal that came
# while it was copying always ends it.
. "$(dirname "$0")/lib.sh"
inplace=$scratch/inplace
mkdir "$inplace"
crash_mib=${CRASH_MIB:-50}
original_and_converted $(( crash_mib < 20 ? crash_mib : 20 ))
cp "$scratch/original.csv" "$inplace/items.csv"
ln "$inplace/items.csv" "$inplace/link.csv"
"$cli" "$inplace/items.csv" >/dev/null
cmp -s "$inplace/items.csv" "$scratch/converted.csv" || fail "in place, the result differs from the one through a temporary file"

# Each signal must land while the program runs: it dies of it. Its end
# waits for the signal; one that still came too late would be tried again,
# up to five times.
planned=()
for sig in INT TERM HUP INT TERM HUP; do
  for moment in random writing; do planned+=("$sig $moment"); done
done
said_converted="$inplace/items.csv: Konverze proběhla úspěšně."
landed=0 attempts=0
for signal_and_moment in "${planned[@]}"; do
  read -r sig moment <<<"$signal_and_moment"
  for ((try = 0; try < 5; try++)); do
    attempts=$((attempts + 1))
    cp "$scratch/original.csv" "$inplace/items.csv"  # cp writes through the link
    held_start "$cli" "$inplace/items.csv"
    if [ "$moment" = writing ]; then
      what="SIG$sig as writing began"
      WRITES_BEFORE=$converted_size await_written 0 "$inplace/items.csv" || true
    else
      at=$(some_byte)
      if [ $((RANDOM % 2)) -eq 0 ]; then
        what="SIG$sig once the pending file reached byte $at of $converted_size"
        await_written "$at" "$inplace/.items.csv.vorkelan-pending-*" "$inplace/items.csv" || true
      else
        what="SIG$sig once the copy over the file reached byte $at of $converted_size"
        WRITES_BEFORE=$converted_size await_written "$at" "$inplace/items.csv" || true
      fi
    fi
    # Stopped where the file is neither the old nor the new one, it is
    # surely copying: the signal must land there.
    mid_copy=0
    is_original_or_converted "$inplace/items.csv" >/dev/null || mid_copy=1
    kill -"$sig" "$pid" 2>/dev/null || true
    held_end
    which=$(is_original_or_converted "$inplace/items.csv") || which=""
    if ended_by "$sig" "$rc"; then
      landed=$((landed + 1))
      [ -z "$which" ] || pass "$what landed: exit $rc, the file is the $which one"
      if [ "$which" = converted ] && [ "$said" != "$said_converted" ]; then
        fail "$what: exit $rc, the file is converted, yet it said \"$said\""
      elif [ "$which" = original ] && [ -n "$said" ]; then
        fail "$what: exit $rc, the file is the original one, yet it said \"$said\""
      fi
    elif [ "$mid_copy" -eq 1 ]; then
      fail "$what: exit $rc, not ended by the signal that came while copying"
    fi
    [ -n "$which" ] || fail "$what: exit $rc, the file is half rewritten"
    [ "$(stat -c %h "$inplace/items.csv")" -eq 2 ] || fail "$what: the hard link is gone"
    [ "$rc" -eq 0 ] || break
  done
done
if [ "$landed" -eq "${#planned[@]}" ]; then
  pass "$landed of ${#planned[@]} signals landed in $attempts attempts"
else
  fail "only $landed of ${#planned[@]} signals landed while the program ran ($attempts attempts)"
fi
finish

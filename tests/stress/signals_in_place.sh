#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGHUP while a file with two hard links is rewritten
# in place, where there is no temporary file: at a random moment, the
# moment its first new bytes reach the file, and with the program stopped
# in the middle of copying them. The rewrite finishes or is undone, never
# stops half-way; where it finished, the program says so before it ends by
# the signal.
. "$(dirname "$0")/lib.sh"
inplace=$scratch/inplace
mkdir "$inplace"
crash_mib=${CRASH_MIB:-50}
original_and_converted $(( crash_mib < 20 ? crash_mib : 20 ))
cp "$scratch/original.csv" "$inplace/items.csv"
ln "$inplace/items.csv" "$inplace/link.csv"
start=$(now_ms)
"$cli" "$inplace/items.csv" >/dev/null
inplace_ms=$(( $(now_ms) - start ))
cmp -s "$inplace/items.csv" "$scratch/converted.csv" || fail "in place, the result differs from the one through a temporary file"
old_head=$(head -c 8 "$scratch/original.csv")

# Each signal must land while the program runs: it dies of it. One that
# comes after the end is tried again, up to five times.
planned=()
for sig in INT TERM HUP INT TERM HUP; do
  for moment in random writing stopped; do planned+=("$sig $moment"); done
done
said_converted="$inplace/items.csv: Konverze proběhla úspěšně."
landed=0 attempts=0
for signal_and_moment in "${planned[@]}"; do
  read -r sig moment <<<"$signal_and_moment"
  for ((try = 0; try < 5; try++)); do
    attempts=$((attempts + 1))
    cp "$scratch/original.csv" "$inplace/items.csv"  # cp writes through the link
    delay_ms=$(( RANDOM % (inplace_ms + 1) ))
    "$cli" "$inplace/items.csv" >"$scratch/said.txt" 2>/dev/null &
    pid=$!
    mid_copy=0
    if [ "$moment" = random ]; then
      sleep_ms "$delay_ms"
    else
      deadline=$((SECONDS + 60))
      while [ "$SECONDS" -lt "$deadline" ] &&
            [ "$(head -c 8 "$inplace/items.csv")" = "$old_head" ]; do :; done
    fi
    if [ "$moment" = stopped ]; then
      # Stopped while the file is neither the old nor the new one, it is
      # surely copying: the signal must land there.
      kill -STOP "$pid" 2>/dev/null || true
      state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || state=gone
      if [ "$state" = T ] && ! is_original_or_converted "$inplace/items.csv" >/dev/null; then
        mid_copy=1
      fi
    fi
    kill -"$sig" "$pid" 2>/dev/null || true
    [ "$moment" != stopped ] || kill -CONT "$pid" 2>/dev/null || true
    rc=0
    wait "$pid" 2>/dev/null || rc=$?
    said=$(cat "$scratch/said.txt")
    case $moment in
      random) what="SIG$sig at ${delay_ms} ms of ${inplace_ms}" ;;
      writing) what="SIG$sig as writing began" ;;
      *) what="SIG$sig $([ "$mid_copy" -eq 1 ] && echo "stopped while copying" || echo "stopped after copying")" ;;
    esac
    which=$(is_original_or_converted "$inplace/items.csv") || which=""
    if ended_by "$sig" "$rc"; then
      landed=$((landed + 1))
      [ -z "$which" ] || pass "$what landed: exit $rc, the file is the $which one"
      # Converted, it says so before ending; left as it was, it says nothing.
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

#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGHUP while a file with two hard links is rewritten
# in place, where there is no temporary file: at a random moment and the
# moment its first new bytes reach the file. The rewrite finishes or is
# undone, never stops half-way.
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
  for moment in random writing; do planned+=("$sig $moment"); done
done
landed=0 attempts=0
for signal_and_moment in "${planned[@]}"; do
  read -r sig moment <<<"$signal_and_moment"
  for ((try = 0; try < 5; try++)); do
    attempts=$((attempts + 1))
    cp "$scratch/original.csv" "$inplace/items.csv"  # cp writes through the link
    delay_ms=$(( RANDOM % (inplace_ms + 1) ))
    "$cli" "$inplace/items.csv" >/dev/null 2>&1 &
    pid=$!
    if [ "$moment" = writing ]; then
      deadline=$((SECONDS + 60))
      while [ "$SECONDS" -lt "$deadline" ] &&
            [ "$(head -c 8 "$inplace/items.csv")" = "$old_head" ]; do :; done
    else
      sleep_ms "$delay_ms"
    fi
    kill -"$sig" "$pid" 2>/dev/null || true
    rc=0
    wait "$pid" 2>/dev/null || rc=$?
    what="SIG$sig $([ "$moment" = writing ] && echo "as writing began" || echo "at ${delay_ms} ms of ${inplace_ms}")"
    which=$(is_original_or_converted "$inplace/items.csv") || which=""
    if ended_by "$sig" "$rc"; then
      landed=$((landed + 1))
      [ -z "$which" ] || pass "$what landed: exit $rc, the file is the $which one"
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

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

for sig in INT TERM HUP INT TERM HUP; do
  for moment in random writing; do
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
    wait "$pid" 2>/dev/null || true
    what="SIG$sig $([ "$moment" = writing ] && echo "as writing began" || echo "at ${delay_ms} ms of ${inplace_ms}")"
    if which=$(is_original_or_converted "$inplace/items.csv"); then
      pass "$what: the file is the $which one"
    else
      fail "$what: the file is half rewritten"
    fi
    [ "$(stat -c %h "$inplace/items.csv")" -eq 2 ] || fail "$what: the hard link is gone"
  done
done
finish

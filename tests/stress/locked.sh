#!/usr/bin/env bash
# A file another program holds a write lock on, a classic POSIX lock, an
# open-file-description lock and the flock(2) lock the flock command takes:
# ReadFailed, "Soubor je uzamčen jiným programem.", the file unchanged. A
# file that LibreOffice has open, its lock file beside it: refused as well.
# Nothing is left behind.
. "$(dirname "$0")/lib.sh"
hold_lock=${VORKELAN_HOLD_LOCK:?the path of hold_lock}
for mode in posix ofd flock; do
  printf 'A;x;\r\n' >"$scratch/locked.csv"
  if [ "$mode" = flock ]; then
    # Without forking: the holder killed below is the one holding the lock.
    coproc HOLDER { exec flock --no-fork "$scratch/locked.csv" sh -c 'echo locked; exec sleep 60'; }
  else
    coproc HOLDER { exec "$hold_lock" "$mode" "$scratch/locked.csv"; }
  fi
  holder=$HOLDER_PID
  read -r line <&"${HOLDER[0]}"
  rc=0
  err=$(timeout 10 "$cli" "$scratch/locked.csv" 2>&1 >/dev/null) || rc=$?
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  if [ "$line" = locked ] && [ "$rc" -eq 1 ] &&
     [[ "$err" == *"Nepodařilo se načíst zdrojová data ! Soubor je uzamčen jiným programem."* ]] &&
     [ "$(cat "$scratch/locked.csv")" = $'A;x;\r' ] && [ "$(ls -A "$scratch")" = locked.csv ]; then
    pass "$mode lock: ReadFailed, unchanged"
  else
    fail "$mode lock: holder said '$line', exit $rc, '$err'"
  fi
done

printf 'A;x;\r\n' >"$scratch/open.csv"
printf ',Jana,pc,17.12.2026 08:00,file:///home/jana/.config/libreoffice/4;' >"$scratch/.~lock.open.csv#"
before=$(ls -A "$scratch")
rc=0
err=$(timeout 10 "$cli" "$scratch/open.csv" 2>&1 >/dev/null) || rc=$?
if [ "$rc" -eq 1 ] && [[ "$err" == *"Soubor má otevřený jiný program (LibreOffice)"* ]] &&
   [ "$(cat "$scratch/open.csv")" = $'A;x;\r' ] && [ "$(ls -A "$scratch")" = "$before" ]; then
  pass "LibreOffice's lock file: refused, unchanged, nothing left"
else
  fail "LibreOffice's lock file: exit $rc, '$err'"
fi
finish

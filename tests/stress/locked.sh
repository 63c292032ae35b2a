#!/usr/bin/env bash
# A file another program holds a write lock on, a classic POSIX lock and an
# open-file-description lock: ReadFailed, "Soubor je uzamčen jiným
# programem.", the file unchanged.
. "$(dirname "$0")/lib.sh"
hold_lock=${VORKELAN_HOLD_LOCK:?the path of hold_lock}
for mode in posix ofd; do
  printf 'A;x;\r\n' >"$scratch/locked.csv"
  coproc HOLDER { exec "$hold_lock" "$mode" "$scratch/locked.csv"; }
  holder=$HOLDER_PID
  read -r line <&"${HOLDER[0]}"
  rc=0
  err=$(timeout 10 "$cli" "$scratch/locked.csv" 2>&1 >/dev/null) || rc=$?
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  if [ "$line" = locked ] && [ "$rc" -eq 1 ] &&
     [[ "$err" == *"Nepodařilo se načíst zdrojová data ! Soubor je uzamčen jiným programem."* ]] &&
     [ "$(cat "$scratch/locked.csv")" = $'A;x;\r' ]; then
    pass "$mode lock: ReadFailed, unchanged"
  else
    fail "$mode lock: holder said '$line', exit $rc, '$err'"
  fi
done
finish

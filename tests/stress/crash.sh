#!/usr/bin/env bash
# SIGKILL at random moments of a conversion (every third near its end,
# around the rename): the file is always either the original or the
# converted one, never anything between. A moment is how far the new
# contents have come, a byte of them at random. CRASH_MIB (50) and
# CRASH_KILLS (10) set the size and the number of kills.
. "$(dirname "$0")/lib.sh"
crash_mib=${CRASH_MIB:-50}
crash_kills=${CRASH_KILLS:-10}

crash=$scratch/crash
mkdir "$crash"
original_and_converted "$crash_mib"

kills=0 attempts=0 kept_old=0 kept_new=0 stale=0
while [ "$kills" -lt "$crash_kills" ] && [ "$attempts" -lt $((crash_kills * 5)) ]; do
  attempts=$((attempts + 1))
  cp "$scratch/original.csv" "$crash/items.csv"
  held_start "$cli" "$crash/items.csv"
  if [ $((attempts % 3)) -ne 0 ]; then
    # The temporary file, or the file it has replaced, holds the new bytes there.
    at=$(some_byte)
    await_written "$at" "$crash/.items.csv.vorkelan-*" "$crash/items.csv" || true
  elif [ $((attempts % 2)) -eq 0 ]; then
    at=$(some_byte 90)  # the temporary file nearly or wholly written, synced
    await_written "$at" "$crash/.items.csv.vorkelan-*" "$crash/items.csv" || true
  else
    at=$(some_byte 90)  # just renamed over the file
    await_written "$at" "$crash/items.csv" || true
  fi
  kill -KILL "$pid" 2>/dev/null || true
  held_end
  [ "$rc" -eq 137 ] || continue  # it had finished first: not a kill during its run
  kills=$((kills + 1))
  case "$(is_original_or_converted "$crash/items.csv")" in
    original) kept_old=$((kept_old + 1)) ;;
    converted) kept_new=$((kept_new + 1)) ;;
    *) fail "after SIGKILL once byte $at of $converted_size was written the file is neither the original nor the converted one ($(stat -c %s "$crash/items.csv") bytes)" ;;
  esac
  # A temporary file a killed conversion leaves is expected; nothing else.
  for t in $(temps "$crash"); do
    stale=$((stale + 1))
    rm -f "$t"
  done
  [ "$(find "$crash" -mindepth 1 | wc -l)" -eq 1 ] || fail "unexpected files: $(ls -A "$crash")"
done
[ "$kills" -ge "$crash_kills" ] || fail "only $kills kills landed during a run"
pass "$kills kills survived ($kept_old left the original, $kept_new the converted file, $stale stale temporary files)"
finish

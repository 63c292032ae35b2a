#!/usr/bin/env bash
# SIGKILL at random moments of a rewrite in place, then the same command
# again, as a user would run it: a file with two hard links converted, and
# -o into a NEW with two hard links. After the second run the file must hold
# exactly the converted bytes, still be one file under both names, and
# nothing may be left beside it or in the state folder. A kill that left the
# file half rewritten must have been completed by the second run. A moment
# is how far the new contents have come, in the pending file or in the copy
# over the file, a byte of them at random. CRASH_MIB (50) and CRASH_KILLS
# (10) set the size and the kills per way.
. "$(dirname "$0")/lib.sh"
crash_mib=${CRASH_MIB:-50}
crash_kills=${CRASH_KILLS:-10}
export XDG_STATE_HOME=$scratch/state
completed_sentence="Předchozí přerušená konverze byla dokončena."

original_and_converted "$crash_mib"
work=$scratch/work

# prepare WAY: the files of one attempt in a fresh $work; sets $target, the
# file rewritten in place, $twin, its second name, $before, what it held,
# and $pending, the name its pending file takes (a glob).
prepare() {
  rm -rf "$work"
  mkdir "$work"
  if [ "$1" = in_place ]; then
    cp "$scratch/original.csv" "$work/items.csv"
    target=$work/items.csv twin=$work/link.csv before=$scratch/original.csv
  else
    cp "$scratch/original.csv" "$work/old.csv"
    printf 'D;what NEW held;\r\n' > "$scratch/earlier.csv"
    cp "$scratch/earlier.csv" "$work/new.csv"
    target=$work/new.csv twin=$work/twin.csv before=$scratch/earlier.csv
  fi
  ln "$target" "$twin"
  pending="$(dirname "$target")/.$(basename "$target").vorkelan-pending-*"
}
# command WAY: the command of that way, in ${command[@]}.
command_of() {
  if [ "$1" = in_place ]; then
    command=("$cli" "$work/items.csv")
  else
    command=("$cli" -o "$work/new.csv" "$work/old.csv")
  fi
}

for way in in_place to_linked; do
  # The rewrite in place takes longer than through a temporary file.
  failures_before=$failures
  prepare "$way"
  command_of "$way"
  start=$(now_ms)
  "${command[@]}" >/dev/null
  way_ms=$(( $(now_ms) - start ))
  cmp -s "$target" "$scratch/converted.csv" || fail "$way: the result differs from the conversion's"

  kills=0 attempts=0 kept_old=0 kept_new=0 half=0 completed=0
  while [ "$kills" -lt "$crash_kills" ] && [ "$attempts" -lt $((crash_kills * 5)) ]; do
    attempts=$((attempts + 1))
    prepare "$way"
    at=$(some_byte)
    held_start "${command[@]}"
    # Every other kill in the copy over the file, the others in it or in the
    # filling of the pending file before it, whose bytes come first.
    if [ $((attempts % 2)) -eq 0 ] || [ $((RANDOM % 2)) -eq 0 ]; then
      moment="once the copy over the file reached byte $at"
      WRITES_BEFORE=$converted_size await_written "$at" "$target" || true
    else
      moment="once the pending file reached byte $at"
      await_written "$at" "$pending" "$target" || true
    fi
    kill -KILL "$pid" 2>/dev/null || true
    held_end
    [ "$rc" -eq 137 ] || continue  # it had finished first
    kills=$((kills + 1))
    was=half
    if cmp -s "$target" "$before"; then
      was=old kept_old=$((kept_old + 1))
    elif cmp -s "$target" "$scratch/converted.csv"; then
      was=new kept_new=$((kept_new + 1))
    else
      half=$((half + 1))
    fi

    out=$("${command[@]}" 2>&1) || true
    case "$out" in *"$completed_sentence"*) completed=$((completed + 1)) ;; esac
    where="$way, SIGKILL $moment of $converted_size (the file $was)"
    cmp -s "$target" "$scratch/converted.csv" ||
      fail "$where: after the next run the file is not the converted one ($(stat -c %s "$target") bytes): $out"
    [ "$(stat -c %i "$target")" = "$(stat -c %i "$twin")" ] ||
      fail "$where: the two names are no longer one file"
    names=$(cd "$work" && find . -mindepth 1 | sort | tr '\n' ' ')
    if [ "$way" = in_place ]; then expected="./items.csv ./link.csv "; else expected="./new.csv ./old.csv ./twin.csv "; fi
    [ "$names" = "$expected" ] || fail "$where: left beside it: $names"
    [ -z "$(find "$XDG_STATE_HOME" -type f 2>/dev/null)" ] ||
      fail "$where: left in the state folder: $(find "$XDG_STATE_HOME" -type f)"
    if [ "$was" = half ] && [ "$way" = in_place ]; then
      case "$out" in *"$completed_sentence"*) ;; *) fail "$where: the next run did not say it completed the rewrite: $out" ;; esac
    fi
    cmp -s "$scratch/original.csv" "$work/old.csv" 2>/dev/null || [ "$way" = in_place ] ||
      fail "$where: the source changed"
  done
  [ "$kills" -ge "$crash_kills" ] || fail "$way: only $kills kills landed during a run"
  [ "$failures" -eq "$failures_before" ] || continue
  pass "$way, $crash_mib MiB, one run $way_ms ms: $kills kills ($kept_old left the old bytes, $kept_new the new, $half half rewritten), $completed completed by the next run, then the new bytes every time"
done
finish

#!/usr/bin/env bash
# The real window on a virtual X server, closed part-way through a long
# conversion as a window manager closes it when the user clicks its close
# button (x_close): before the progress shows, once it shows, and while the
# converted contents are written over a file with a second name. Each time
# the program ends by itself, with no box, and the file is whole: as it was
# where the conversion stopped, converted (by both names) where it was past
# stopping; nothing is left beside it.
# Usage: window_close.sh PATH_TO_VORKELAN PATH_TO_X_CLOSE
set -euo pipefail

. "$(dirname "$0")/../lib/x_window.sh"
if [ "${1:-}" != --inside ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  virtual_display bash "$0" --inside "$1" "$2" "$work"
  exit
fi
bin=$2
x_close=$3
work=$4
export QT_QPA_PLATFORM=xcb
# Closed, the window ends normally, and a sanitizer build then checks for
# leaks: the session bus library's own are not the window's.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

file=$work/big.csv
temps() { find "$work" -maxdepth 1 -name '.big.csv.vorkelan-*' | wc -l; }
# Large enough to be caught part-way on a fast machine, reading and writing.
make_file() { { yes 'H;game;studio;2001;x;' || :; } | head -n 18000000 >"$file"; }
windows() { visible_windows Vorkelan | wc -l; }

# Waits up to 20 s for the moment $1 of the conversion; fails if it ended
# first.
caught_at() {
  for _ in $(seq 2000); do
    kill -0 "$pid" 2>/dev/null || return 1
    [ -z "$(visible_windows Informace)" ] || return 1
    case $1 in
      # Begun: its temporary file is there, half a second before the
      # progress would show.
      early) [ "$(temps)" -gt 0 ] && return 0 ;;
      progress) [ "$(temps)" -gt 0 ] && [ "$(windows)" -ge 2 ] && return 0 ;;
      writing) [ "$(head -c 4 "$file")" = 'hry;' ] && return 0 ;;
    esac
    sleep 0.01
  done
  return 1
}

day=$(( ($(date -d "$(date +%F) 12:00" +%s) - $(date -d '1899-12-30 12:00' +%s)) / 86400 ))
for moment in early progress writing; do
  caught=
  for attempt in 1 2 3; do
    find "$work" -mindepth 1 -delete
    make_file
    lines=$(wc -l <"$file")
    [ "$moment" != writing ] || ln "$file" "$work/second.csv"
    before=$(md5sum <"$file")
    # The last attempt's window is gone, so that its id is not taken for
    # this one's.
    gone Vorkelan || fail "$moment: an earlier window is still there"
    "$bin" "$file" &
    pid=$!
    form=$(window Vorkelan) || fail "$moment: no window titled Vorkelan"
    xdotool mousemove --window "$form" 190 22 click 1
    if caught_at "$moment"; then
      "$x_close" "$form" || fail "$moment: could not ask the window to close"
      caught=yes
    fi
    ended=
    for _ in $(seq 600); do
      kill -0 "$pid" 2>/dev/null || { ended=yes; break; }
      [ -n "$caught" ] || break
      sleep 0.1
    done
    if [ -z "$ended" ]; then
      [ -n "$caught" ] && fail "$moment: closed, and still running after 60 s;" \
        "windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ' ')"
      kill -s KILL "$pid" 2>/dev/null || true  # it ended first: try again
    fi
    status=0
    wait "$pid" || status=$?
    [ -n "$caught" ] && break
  done
  [ -n "$caught" ] || fail "$moment: every conversion ended before it was caught"
  [ "$status" -eq 0 ] || fail "$moment: exit status $status"
  [ "$(temps)" -eq 0 ] || fail "$moment: left beside the file: $(ls -A "$work")"
  if [ "$moment" = writing ]; then
    converted=$(grep -c "^hry;game;studio;2001;a;$day;x;"$'\r'"\$" "$file" || true)
    [ "$converted" = "$lines" ] || fail "$moment: $converted of $lines lines converted"
    cmp -s "$file" "$work/second.csv" || fail "$moment: the second name holds other bytes"
  else
    [ "$(md5sum <"$file")" = "$before" ] || fail "$moment: the file changed"
  fi
  echo "closed part-way ($moment, attempt $attempt): the program ended with the file whole"
done

#!/usr/bin/env bash
# The real window on a virtual X server, driven from outside as a user would:
# the warning without a file, then a file chosen by typing its path into the
# dialog and converted, then a cancelled choice and another file; the bytes
# of both files are checked.
# Usage: real_window.sh PATH_TO_VORKELAN
set -euo pipefail

. "$(dirname "$0")/../lib/x_window.sh"
if [ "${1:-}" != --inside ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  virtual_display bash "$0" --inside "$1" "$work"
  exit
fi
bin=$2
work=$3
export QT_QPA_PLATFORM=xcb

file=$work/items.csv
printf 'A;abc;def;ghi;j;k;\r\nX;abc;;\r\n' >"$file"

"$bin" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT

form=$(window Vorkelan) || fail "no window titled Vorkelan"
size=$(client_size "$form")
[ "$size" = 255x75 ] || fail "client area is $size, not 255x75"

# "Provést konverzi" with no file chosen.
xdotool mousemove --window "$form" 190 22 click 1
keys_to 'Varování' xdotool key Return || fail "no warning, or Enter did not close it"

# "Vybrat soubor...", then the path typed into the dialog.
xdotool mousemove --window "$form" 65 22 click 1
keys_to "$dialog" enter_path "$file" || fail "the dialog did not take the typed path"

xdotool mousemove --window "$form" 190 22 click 1
keys_to 'Informace' xdotool key Return || fail "no box titled Informace, or Enter did not close it"

# Cancelled, then another file typed over the remembered one.
other=$work/other
printf 'V;1;2;3;4;\n' >"$other"
xdotool mousemove --window "$form" 65 22 click 1
keys_to "$dialog" xdotool key Escape || fail "no dialog the second time, or Escape did not close it"
xdotool mousemove --window "$form" 65 22 click 1
keys_to "$dialog" enter_path "$other" || fail "the dialog did not take the second typed path"
xdotool mousemove --window "$form" 190 22 click 1
keys_to 'Informace' xdotool key Return || fail "no box for the second file, or Enter did not close it"

# Today's day number: whole days since 30 December 1899, by the local date.
day=$(( ($(date -d "$(date +%F) 12:00" +%s) - $(date -d '1899-12-30 12:00' +%s)) / 86400 ))
expected=$(printf 'hudba;abc;def;ghi;a;%s;j;k;\r\nostatn\355;abc;;;n;%s;\r\n' "$day" "$day" | od -An -tx1)
actual=$(od -An -tx1 "$file")
[ "$actual" = "$expected" ] || fail "converted bytes differ:$actual"
expected=$(printf 'video;1;2;3;a;%s;4;\r\n' "$day" | od -An -tx1)
actual=$(od -An -tx1 "$other")
[ "$actual" = "$expected" ] || fail "second file's bytes differ:$actual"
echo "real window: warning, dialog, conversion all as expected"

#!/usr/bin/env bash
# The Win32 window under Wine on a virtual X server.
#   real_window.sh gtest  WINE64 PREFIX TESTS.exe   the in-process tests
#   real_window.sh window WINE64 PREFIX vorkelan.exe  driven from outside:
# the window and its size, the warning without a file, the dialog taking a
# typed path, the conversion and the file's bytes, a refused file and a
# read-only one left as they were, a file given on the command line, and a
# long conversion closed or interrupted with Ctrl-C part-way.
#
# Without a window manager Wine draws no frame: the X window of the form is
# its client area. Message boxes close on Space.
set -euo pipefail

mode=$1 wine64=$2 prefix=$3 exe=$4
if [ -z "${VORKELAN_WIN32_INSIDE:-}" ]; then
  export VORKELAN_WIN32_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEPREFIX=$prefix
wineserver=$(dirname "$wine64")/wineserver64
[ -x "$wineserver" ] || wineserver=$(dirname "$wine64")/wineserver
mkdir -p "$prefix"
# One server for every Wine process of this run, ended with it.
"$wineserver" -p10 </dev/null >/dev/null 2>&1 || true  # or one is running already
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$prefix/system.reg" ]; then
  "$wine64" wineboot --init </dev/null >"$prefix.boot.log" 2>&1
fi

if [ "$mode" = gtest ]; then
  "$wine64" "$exe" --gtest_brief=1 </dev/null
  exit
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill ${pid:-} 2>/dev/null || true; "$wineserver" -k >/dev/null 2>&1 || true; chmod -R u+w "$work"; rm -rf "$work"' EXIT
# The name Wine gives a Linux path: drive Z: is /.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The id of the visible window titled exactly $1, waiting up to 20 s.
window() { timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -1; }
gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
# Sends the keys $2... to the window titled $1 until that window closes;
# without a window manager focus must be put on it first.
keys_to() {
  local title=$1 id attempt
  shift
  id=$(window "$title") || return 1
  for attempt in 1 2 3; do
    xdotool windowfocus --sync "$id" 2>/dev/null || true
    sleep 0.3
    "$@"
    gone "$title" && return 0
    echo "$title was still open after attempt $attempt" >&2
  done
  return 1
}
dialog='Vybrat zdrojový soubor\.\.\.'
enter_path() {
  xdotool key ctrl+a
  xdotool type --delay 10 "$1"
  sleep 0.5
  xdotool key Return
}
click() { xdotool mousemove --window "$form" "$1" "$2" click 1; }
button1() { click 65 22; }
button2() { click 190 22; }
# Chooses the file $1 through the dialog.
choose() {
  button1
  keys_to "$dialog" enter_path "$(winpath "$1")" || fail "the dialog did not take $1"
}
# Converts and expects the box titled $1.
convert_expect() {
  button2
  keys_to "$1" xdotool key space || fail "no box titled $1"
}
same() { cmp -s "$1" "$2" || fail "$1: $(od -An -c "$1" | head -3)"; }
no_leftovers() {
  local left
  left=$(find "$1" -name '*vorkelan-*')
  [ -z "$left" ] || fail "temporary files left: $left"
}
start() {
  "$wine64" "$exe" "$@" </dev/null >>"$work/wine.log" 2>&1 &
  pid=$!
  form=$(window Vorkelan) || fail "no window titled Vorkelan"
}
stop() {
  xdotool windowclose "$form" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the window did not close"
  wait "$pid" 2>/dev/null || true
}

day=$(( ($(date -d "$(date +%F) 12:00" +%s) - $(date -d '1899-12-30 12:00' +%s)) / 86400 ))
mkdir -p "$work/data"
printf 'A;abc;def;ghi;j;k;\r\nX;abc;;\r\n' >"$work/data/položky.csv"
printf 'hudba;abc;def;ghi;a;%s;j;k;\r\nostatn\355;abc;;;n;%s;\r\n' "$day" "$day" >"$work/expected.csv"
printf 'A;x;\r\n;y;\r\n' >"$work/data/špatný.csv"
cp "$work/data/špatný.csv" "$work/špatný.orig"
printf 'V;1;2;3;4;\n' >"$work/data/jen-pro-čtení.csv"
cp "$work/data/jen-pro-čtení.csv" "$work/read-only.orig"
# Wine shows a file without write permission as read-only.
chmod a-w "$work/data/jen-pro-čtení.csv"

start
size=$(xwininfo -id "$form" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = 255x75 ] || fail "client area is $size, not 255x75"

convert_expect 'Varování'
choose "$work/data/položky.csv"
convert_expect 'Informace'
same "$work/data/položky.csv" "$work/expected.csv"

choose "$work/data/špatný.csv"
convert_expect 'Chyba'
same "$work/data/špatný.csv" "$work/špatný.orig"
choose "$work/data/jen-pro-čtení.csv"
convert_expect 'Chyba'
same "$work/data/jen-pro-čtení.csv" "$work/read-only.orig"
no_leftovers "$work/data"
stop
echo "window: size, warning, dialog, conversion, refused and read-only files as expected"

# Chosen at start from the command line: converting needs no dialog.
printf 'D;x;\r\n' >"$work/data/z příkazové řádky.csv"
start "$(winpath "$work/data/z příkazové řádky.csv")"
convert_expect 'Informace'
same "$work/data/z příkazové řádky.csv" <(printf 'data;x;;;n;%s;\r\n' "$day")
stop
echo "window: the file given on the command line was chosen at start"

# A long conversion: closing the window, then Ctrl-C, part-way. Either ends
# with the item file whole, as it was or fully converted, and nothing else
# left beside it.
mkdir -p "$work/big"
yes 'A;abc;def;ghi;j;k;' | head -n 6000000 | sed 's/$/\r/' >"$work/big.orig"
for how in close ctrl-c; do
  cp "$work/big.orig" "$work/big/velký.csv"
  start "$(winpath "$work/big/velký.csv")"
  button2
  sleep 1
  if [ "$how" = close ]; then
    xdotool windowclose "$form"
  else
    kill -INT "$pid"
  fi
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "$how: still running after 60 s"
  wait "$pid" 2>/dev/null || true
  no_leftovers "$work/big"
  [ "$(ls "$work/big")" = velký.csv ] || fail "$how: $(ls "$work/big")"
  if ! cmp -s "$work/big/velký.csv" "$work/big.orig"; then
    # Converted in full, then.
    lines=$(grep -c "^hudba;abc;def;ghi;a;$day;j;k;"$'\r'"\$" "$work/big/velký.csv")
    [ "$lines" = 6000000 ] || fail "$how: the file is neither as it was nor converted"
  fi
  echo "window: $how part-way left the file whole and no temporary file"
done

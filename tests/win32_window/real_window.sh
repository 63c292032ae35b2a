#!/usr/bin/env bash
# The Win32 window under Wine on a virtual X server.
#   real_window.sh gtest  WINE PREFIX TESTS.exe [OPTIONS...]
#                                     the in-process tests, with GoogleTest's OPTIONS
#   real_window.sh window WINE PREFIX vorkelan.exe  driven from outside:
# the window and its size, the warning without a file, the dialog taking a
# typed path, the conversion and the file's bytes, a refused file and a
# read-only one left as they were, a file given on the command line, a long
# conversion closed, interrupted with SIGINT and cancelled part-way, closed
# once its progress shows, and the window at 150 %.
#
# Without a window manager Wine draws no frame: the X window of the form is
# its client area. Message boxes close on Space.
set -euo pipefail

mode=$1 wine=$2 prefix=$3 exe=$4
shift 4
. "$(dirname "$0")/../lib/x_window.sh"
if [ -z "${VORKELAN_WIN32_INSIDE:-}" ]; then
  export VORKELAN_WIN32_INSIDE=1
  virtual_display bash "$0" "$mode" "$wine" "$prefix" "$exe" "$@"
  exit
fi

export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEPREFIX=$prefix
# Debian's wineserver64 serves 32-bit prefixes too; wine32 alone has its
# own.
for wineserver in "$(dirname "$wine")"/wineserver{64,32,}; do
  [ ! -x "$wineserver" ] || break
done
mkdir -p "$prefix"
# One server for every Wine process of this run, ended with it.
"$wineserver" -p10 </dev/null >/dev/null 2>&1 || true  # or one is running already
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$prefix/system.reg" ]; then
  "$wine" wineboot --init </dev/null >"$prefix.boot.log" 2>&1
fi

if [ "$mode" = gtest ]; then
  # With no window manager on this display, Wine waits two seconds for one
  # whenever a window it leaves to the manager is hidden: two seconds a
  # case. These tests reach their windows through messages alone, so Wine
  # keeps the windows to itself.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    </dev/null >/dev/null 2>&1
  "$wine" "$exe" --gtest_brief=1 "$@" </dev/null
  exit
fi

work=$(mktemp -d)
# Sets the prefix's text size, in dots per inch.
set_dpi() {
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    </dev/null >/dev/null 2>&1
}
dpi_changed=
trap 'kill ${pid:-} 2>/dev/null || true; [ -z "$dpi_changed" ] || set_dpi 96;
      "$wineserver" -k >/dev/null 2>&1 || true; chmod -R u+w "$work"; rm -rf "$work"' EXIT
# The name Wine gives a Linux path: drive Z: is /.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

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
  "$wine" "$exe" "$@" </dev/null >>"$work/wine.log" 2>&1 &
  pid=$!
  form=$(window Vorkelan) || fail "no window titled Vorkelan"
}
# The pixels of row $2 from column $3 to $4 of the window picture $1 (from
# xwd), as hex: what the window draws there.
row_pixels() {
  local header size colours bpp line
  # The header: big-endian 32-bit fields; then the colour map, then rows.
  read -r -a header <<<"$(od -An -v -tu4 --endian=big -N 100 "$1" | tr -s ' \n' '  ')"
  size=${header[0]} bpp=$((header[11] / 8)) line=${header[12]} colours=${header[19]}
  tail -c +$((size + colours * 12 + $2 * line + $3 * bpp + 1)) "$1" |
    head -c $((($4 - $3 + 1) * bpp)) | od -An -v -tx1 | tr -d ' \n'
}
# Whether "Zrušit" (171, 43, 75 x 25) is drawn: the top edge of the button
# differs from the plain row of the window above it.
cancel_shown() {
  xwd -silent -id "$form" >"$work/form.xwd" || fail "xwd could not read the window"
  [ "$(row_pixels "$work/form.xwd" 43 172 244)" != "$(row_pixels "$work/form.xwd" 40 172 244)" ]
}
# Closes the window as a user would: Alt+F4, the system menu's Close.
close_form() {
  xdotool windowfocus --sync "$form" 2>/dev/null || true
  sleep 0.3
  xdotool key alt+F4
}
stop() {
  close_form
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the window did not close"
  wait "$pid" 2>/dev/null || true
}

day=$(( ($(date -d "$(date +%F) 12:00" +%s) - $(date -d '1899-12-30 12:00' +%s)) / 86400 ))
# Typed names are plain ASCII: xdotool types other letters through keymap
# changes that Wine's dialog does not always follow. The command line
# carries a Czech one.
mkdir -p "$work/data"
printf 'A;abc;def;ghi;j;k;\r\nX;abc;;\r\n' >"$work/data/items.csv"
printf 'hudba;abc;def;ghi;a;%s;j;k;\r\nostatn\355;abc;;;n;%s;\r\n' "$day" "$day" >"$work/expected.csv"
printf 'A;x;\r\n;y;\r\n' >"$work/data/bad.csv"
cp "$work/data/bad.csv" "$work/bad.orig"
printf 'V;1;2;3;4;\n' >"$work/data/read-only.csv"
cp "$work/data/read-only.csv" "$work/read-only.orig"
# Wine shows a file without write permission as read-only.
chmod a-w "$work/data/read-only.csv"

start
size=$(client_size "$form")
[ "$size" = 255x75 ] || fail "client area is $size, not 255x75"

convert_expect 'Varování'
choose "$work/data/items.csv"
convert_expect 'Informace'
same "$work/data/items.csv" "$work/expected.csv"

choose "$work/data/bad.csv"
convert_expect 'Chyba'
same "$work/data/bad.csv" "$work/bad.orig"
choose "$work/data/read-only.csv"
convert_expect 'Chyba'
same "$work/data/read-only.csv" "$work/read-only.orig"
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

# A long conversion, closed part-way, then interrupted with SIGINT (Ctrl-C
# in the terminal that started it). Either ends with the item file whole,
# as it was or fully converted, and nothing else left beside it.
mkdir -p "$work/big"
# Long enough to take a few seconds on a fast, idle machine too.
lines=30000000
{ yes $'A;abc;def;ghi;j;k;\r' || :; } | head -n $lines >"$work/big.orig"  # yes ends on SIGPIPE
whole() {
  no_leftovers "$work/big"
  [ "$(ls -A "$work/big")" = velký.csv ] || fail "$1: $(ls -A "$work/big")"
  cmp -s "$work/big/velký.csv" "$work/big.orig" && return 0
  local converted
  converted=$(grep -c "^hudba;abc;def;ghi;a;$day;j;k;"$'\r'"\$" "$work/big/velký.csv" || true)
  [ "$converted" = $lines ] || fail "$1: the file is neither as it was nor converted"
}
ended() {
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
for how in close sigint; do
  cp "$work/big.orig" "$work/big/velký.csv"
  start "$(winpath "$work/big/velký.csv")"
  button2
  # Watched closely: on a fast, idle machine the whole conversion takes
  # about a second, and a single look after one could come too late.
  for _ in $(seq 250); do
    [ -z "$(find "$work/big" -name '*vorkelan-*')" ] || break
    sleep 0.02
  done
  [ -n "$(find "$work/big" -name '*vorkelan-*')" ] ||
    fail "$how: the conversion was over before it could be interrupted"
  if [ "$how" = close ]; then
    close_form
    ended || fail "close: still running after 60 s"
  else
    kill -INT "$pid"
    # Wine hands Ctrl-C only to console programs: the window goes on and
    # reports the end of its conversion.
    for _ in $(seq 600); do
      kill -0 "$pid" 2>/dev/null || break
      [ -z "$(visible_windows Informace)" ] || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      keys_to 'Informace' xdotool key space || fail "sigint: neither ended nor reported"
      stop
    fi
  fi
  wait "$pid" 2>/dev/null || true
  whole "$how"
  echo "window: $how part-way left the file whole and no temporary file"
done

# "Zrušit" part-way: the file stays exactly as it was, nothing is left
# beside it, and the window stays open.
cp "$work/big.orig" "$work/big/velký.csv"
start "$(winpath "$work/big/velký.csv")"
# "Zrušit" shows half a second into the conversion: clicked once it is drawn.
! cancel_shown || fail "cancel: Zrušit seems drawn before the conversion started"
button2
for _ in $(seq 200); do
  ! cancel_shown || break
  sleep 0.05
done
cancel_shown || fail "cancel: no Zrušit drawn within 10 s of starting"
[ -n "$(find "$work/big" -name '*vorkelan-*')" ] ||
  fail "cancel: the conversion was over before it could be cancelled"
click 208 55  # "Zrušit"
keys_to 'Informace' xdotool key space || fail "cancel: no box saying it was cancelled"
kill -0 "$pid" 2>/dev/null || fail "cancel: the window closed"
cmp -s "$work/big/velký.csv" "$work/big.orig" || fail "cancel: the file changed"
no_leftovers "$work/big"
stop
echo "window: Zrušit part-way left the file as it was and no temporary file"

# Closed once its progress shows: the conversion stops, and the window
# closes with no box and the file exactly as it was. A conversion that
# ended before it was closed is tried again.
caught=
for attempt in 1 2 3; do
  cp "$work/big.orig" "$work/big/velký.csv"
  start "$(winpath "$work/big/velký.csv")"
  button2
  for _ in $(seq 200); do
    ! cancel_shown || break
    sleep 0.05
  done
  cancel_shown || fail "close: no progress drawn within 10 s of starting"
  if [ -z "$(find "$work/big" -name '*vorkelan-*')" ]; then
    keys_to 'Informace' xdotool key space || fail "close: over, and no box said so"
    stop
    continue
  fi
  close_form
  ended || fail "close: still running 60 s after closing once the progress showed"
  wait "$pid" 2>/dev/null || true
  caught=yes
  break
done
[ -n "$caught" ] || fail "close: every conversion was over before its progress could be closed"
cmp -s "$work/big/velký.csv" "$work/big.orig" || fail "close: the file changed"
no_leftovers "$work/big"
echo "window: closed once its progress showed, it stopped with the file as it was"

# At 150 % the window and its font grow in proportion.
dpi_changed=1
set_dpi 144
start
size=$(client_size "$form")
[ "$size" = 383x113 ] || fail "client area at 150 % is $size, not 383x113"
stop
set_dpi 96
dpi_changed=
echo "window: at 150 % its client area is 383x113"

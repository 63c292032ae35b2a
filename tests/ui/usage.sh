#!/usr/bin/env bash
# The window program asked for its usage prints it and ends, with no window
# and no display needed; a file named on the command line is no such ask.
# Usage: tests/ui/usage.sh PROGRAM
set -uo pipefail
program=$1
fail() { echo "FAILED: $*" >&2; exit 1; }
for ask in --help -h; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" "$ask" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "$ask: status $status: $out"
  [ "$(head -1 <<<"$out")" = "Použití: vorkelan [SOUBOR]" ] || fail "$ask: $out"
  grep -q 'Soubor neexistuje' <<<"$out" && fail "$ask taken for a file: $out"
done
# Without a display, a file given still wants the window: no usage.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" items.csv 2>&1)
[ $? -ne 0 ] || fail "started without a display"
grep -q 'Použití' <<<"$out" && fail "usage for a file: $out"
echo "usage printed for --help and -h"

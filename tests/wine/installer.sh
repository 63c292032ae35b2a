#!/usr/bin/env bash
# The Windows installer of a MinGW-w64 build run as a user would under Wine:
# installed silently into a fresh prefix, its vorkelan-convert.exe run on a
# fixture, then uninstalled silently, with nothing left but what NSIS always
# leaves (an empty folder in the temporary folder).
# Usage: tests/wine/installer.sh BUILD_DIR WINE WINESERVER WINEARCH
#   BUILD_DIR  a configured build/mingw64 or build/mingw32 (the target
#              `installer` is built here)
#   WINE       the loader for its programs (wine64, or 32-bit Wine's wine)
#   WINEARCH   win64 or win32, the prefix's width
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1 wine=$2 wineserver=$3 arch=$4
. tests/lib/package_fixture.sh

fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --build "$build" --target installer
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
bits=$([ "$arch" = win64 ] && echo 64 || echo 32)
setup="$build/vorkelan-$version-win$bits-setup.exe"
[ -f "$setup" ] || fail "no $setup"

# A prefix of its own, whose server ends shortly after its last program, so
# that waiting for it (wineserver -w) waits for every program and writes
# the registry out. No menu entries or desktop files outside the prefix.
export WINEDEBUG=-all WINEARCH=$arch WINEPREFIX="$PWD/$build/wineprefix-packages"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
[ ! -d "$WINEPREFIX" ] || "$wineserver" -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
# Wine now and then loses its server when programs start in quick
# succession; that one error is retried once.
wine_run() {
  local log status=0
  log=$(mktemp)
  "$wine" "$@" 2>"$log" || status=$?
  if grep -Eq 'wine client error:[0-9a-fx]+: (recvmsg|read|write): Connection reset by peer' "$log"; then
    echo "(wine lost its server; once more)" >&2
    "$wineserver" -w
    status=0
    "$wine" "$@" 2>"$log" || status=$?
  fi
  cat "$log" >&2
  rm -f "$log"
  return "$status"
}
# What the prefix holds: files (without Windows' own folder) and registry
# keys.
snapshot() {
  "$wineserver" -w
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -print | sort)
  cat "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | sed -n 's/^\(\[.*\]\).*/\1/p' | sort
}
wine_run wineboot --init </dev/null >"$build/wineboot-packages.log" 2>&1
snapshot >"$build/wine-before.txt"

wine_run "$setup" /S </dev/null
"$wineserver" -w
# Both widths install into "Program Files": the 64-bit installer into the
# 64-bit one, the 32-bit installer on 32-bit Windows into its only one.
installed="$WINEPREFIX/drive_c/Program Files/Vorkelan"
[ -f "$installed/vorkelan-convert.exe" ] || fail "nothing installed in $installed"
[ -f "$installed/odinstalovat.exe" ] || fail "no uninstaller in $installed"
grep -q '^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Vorkelan\]' \
  "$WINEPREFIX/system.reg" || fail "the installer did not register its uninstaller"
if [ -e "$build/ui/win32/vorkelan.exe" ]; then
  [ -f "$installed/vorkelan.exe" ] || fail "the window is not installed"
  [ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vorkelan.lnk" ] ||
    fail "no Start-menu entry for the window"
fi
echo "installed: $(cd "$installed" && ls | tr '\n' ' ')"

fixture="$build/packages-fixture"
rm -rf "$fixture" && mkdir -p "$fixture"
make_fixture "$fixture/položky.csv"
(cd "$fixture" && wine_run "$installed/vorkelan-convert.exe" -d 2026-03-01 položky.csv \
  </dev/null >out.txt)
cmp "$fixture/položky.csv" <(expected_bytes) || fail "the installed program converted wrongly"
cmp "$fixture/out.txt" <(printf 'položky.csv: Konverze proběhla úspěšně.\r\n') ||
  fail "unexpected output: $(cat "$fixture/out.txt")"
rm -rf "$fixture"

wine_run "$installed/odinstalovat.exe" /S </dev/null
# The uninstaller runs from a copy in the temporary folder, which Windows
# removes at the next start, as NSIS asks it to; so start it once. NSIS
# asks for its folder to go before the copy in it, so an empty folder
# ~nsuN.tmp stays in the temporary folder: that one is allowed.
"$wineserver" -w
wine_run wineboot --restart </dev/null >>"$build/wineboot-packages.log" 2>&1
snapshot >"$build/wine-after.txt"
left=$(comm -13 "$build/wine-before.txt" "$build/wine-after.txt")
nsis_temp=$(grep -x '\./users/[^/]*/Temp/~nsu[0-9]*\.tmp' <<<"$left" || true)
if [ -n "$nsis_temp" ]; then
  [ -z "$(ls -A "$WINEPREFIX/drive_c/$nsis_temp")" ] || fail "$nsis_temp is not empty"
  echo "left as NSIS leaves it: the empty folder $nsis_temp"
  left=$(grep -vx '\./users/[^/]*/Temp/~nsu[0-9]*\.tmp' <<<"$left" || true)
fi
[ -z "$left" ] || fail "left after uninstalling: $left"
[ ! -e "$installed" ] || fail "$installed is left"
echo "win$bits: installed silently, converted, uninstalled; nothing left"

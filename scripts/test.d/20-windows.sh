#!/usr/bin/env bash
# Windows: the core, the CLI and their tests cross-built for 64-bit Windows
# and run under Wine, the CLI run under Wine on a fixture, and the 32-bit
# build, compiled and linked only (this kernel can't run 32-bit programs).
set -euo pipefail
cd "$(dirname "$0")/../.."

# The whole stage, installation included, is bounded.
if [ -z "${VORKELAN_WINDOWS_STAGE:-}" ]; then
  VORKELAN_WINDOWS_STAGE=1 exec timeout 1500 bash "$0" "$@"
fi

. scripts/lib.sh
vorkelan_install g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 googletest cmake ninja-build

# Debian's wine64 keeps its loader and server off the PATH.
wine64=$(dpkg -L wine64 | grep -m1 '/wine64$')
wineserver=$(dpkg -L wine64 | grep -m1 '/wineserver64$')

build=build/mingw64
echo "== mingw64: configure, build"
cmake --preset mingw64 >/dev/null
cmake --build "$build" --target vorkelan-convert core_tests windows_tests hold_open

# A fresh prefix in the build tree, its server kept running across the
# tests. Its helper processes start here, before ctest, so that none of them
# inherits (and holds open) the output pipe of a test.
export WINEDEBUG=-all WINEPREFIX="$PWD/$build/wineprefix"
cleanup() { [ ! -d "$WINEPREFIX" ] || "$wineserver" -k >/dev/null 2>&1 || true; }
cleanup  # a server left by an earlier run would serve the removed prefix
rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
trap cleanup EXIT
"$wineserver" -p60 </dev/null >/dev/null 2>&1
"$wine64" wineboot --init </dev/null >"$build/wineboot.log" 2>&1
"$wine64" "$build/cli/vorkelan-convert.exe" --version </dev/null >>"$build/wineboot.log" 2>&1

echo "== mingw64: tests under Wine"
# Wine's client may lose its server connection when many Wine processes start
# in a row. Only that exact error earns the failed tests one more run; any
# other failure, or a second one, fails the stage.
log="$build/ctest-wine.log"
if ! ctest --test-dir "$build" -L '^(core|windows)$' --output-on-failure -j2 2>&1 | tee "$log"; then
  grep -q 'wine client error.*recvmsg: Connection reset by peer' "$log" || exit 1
  echo "== mingw64: a Wine client error cut tests short; those that failed run once more"
  ctest --test-dir "$build" --rerun-failed --output-on-failure -j1
fi

echo "== mingw64: the CLI under Wine on a fixture"
fixture="$build/cli-fixture"
rm -rf "$fixture" && mkdir -p "$fixture"
printf 'A;abc;def;ghi;j;k;\r\nX;abc;;\r\n\r\n  D;\x9elu\x9dou\xe8k\xfd;\n' >"$fixture/položky.csv"
printf 'A;x;\r\n;y;\r\n' >"$fixture/špatný.csv"
# Today's date number: days since 30 December 1899, by the local calendar.
today=$(( $(date -u -d "$(date +%F)" +%s) / 86400 + 25569 ))
status=0
(cd "$fixture" && "$wine64" "$OLDPWD/$build/cli/vorkelan-convert.exe" položky.csv špatný.csv \
  >stdout.txt 2>stderr.txt) || status=$?
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
printf 'hudba;abc;def;ghi;a;%s;j;k;\r\nostatn\xed;abc;;;n;%s;\r\ndata;\x9elu\x9dou\xe8k\xfd;;;n;%s;\r\n' \
  "$today" "$today" "$today" >"$fixture/expected.csv"
cmp "$fixture/položky.csv" "$fixture/expected.csv"
cmp "$fixture/špatný.csv" <(printf 'A;x;\r\n;y;\r\n')
cmp "$fixture/stdout.txt" <(printf 'položky.csv: Konverze proběhla úspěšně.\r\n')
grep -q 'špatný.csv: Nepodařilo se načíst zdrojová data ! Řádek 2 začíná středníkem.' \
  "$fixture/stderr.txt"
[ "$(ls -A "$fixture" | sort | tr '\n' ' ')" = "expected.csv položky.csv stderr.txt stdout.txt špatný.csv " ] ||
  { echo "unexpected files left:"; ls -A "$fixture"; exit 1; }

# --- The Win32 window: its own prefix with a display (tests/win32). ---
bash tests/win32/stage.sh "$build"
# ---

echo "== mingw32: configure, build (compile and link only)"
cmake --preset mingw32 >/dev/null
cmake --build --preset mingw32
i686-w64-mingw32-objdump -f build/mingw32/cli/vorkelan-convert.exe | grep -q 'file format pei-i386'
i686-w64-mingw32-objdump -f build/mingw32/ui/win32/vorkelan.exe | grep -q 'file format pei-i386'
echo "== Windows stage passed"

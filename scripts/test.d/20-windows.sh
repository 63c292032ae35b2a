#!/usr/bin/env bash
# Windows: everything of the 64-bit Windows build cross-built and its tests
# run under Wine, each test program once for all its cases; then the 32-bit
# build, compiled and linked only (32-bit Wine does not run here).
set -euo pipefail
cd "$(dirname "$0")/../.."

# The whole stage, installation included, is bounded.
if [ -z "${VORKELAN_WINDOWS_STAGE:-}" ]; then
  VORKELAN_WINDOWS_STAGE=1 exec timeout 1500 bash "$0" "$@"
fi

. scripts/lib.sh
vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}" "${VORKELAN_WINDOWS_PACKAGES[@]}"

# Debian's wine64 keeps its loader and server off the PATH.
wine64=$(dpkg -L wine64 | grep -m1 '/wine64$')
wineserver=$(dpkg -L wine64 | grep -m1 '/wineserver64$')

build=build/mingw64
echo "== mingw64: configure, build"
cmake --preset mingw64 >/dev/null
cmake --build "$build"

# A fresh prefix in the build tree, its server started here and kept
# running until the stage ends, when it is stopped. Its helper processes
# start before ctest, so that none of them inherits (and holds open) the
# output pipe of a test.
export WINEDEBUG=-all WINEPREFIX="$PWD/$build/wineprefix"
stop_server() {
  [ -d "$WINEPREFIX" ] || return 0
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
}
stop_server  # a server left by an earlier run would serve the removed prefix
rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
trap stop_server EXIT
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine64" wineboot --init </dev/null >"$build/wineboot.log" 2>&1

echo "== mingw64: tests under Wine"
status=0
# All but the Win32 window's, which want a display and a prefix of their own.
vorkelan_ctest --test-dir "$build" -LE '^windows_gui$' --output-on-failure -j2 || status=$?

# --- The Win32 window: its own prefix with a display (tests/win32). ---
bash tests/win32/stage.sh "$build" || status=$?
# ---

echo "== mingw32: configure, build (compile and link only)"
cmake --preset mingw32 >/dev/null
cmake --build --preset mingw32
for exe in cli/vorkelan-convert.exe ui/win32/vorkelan.exe; do
  vorkelan_check "mingw32: $exe is a 32-bit Windows program" \
    bash -c "i686-w64-mingw32-objdump -f build/mingw32/$exe | grep -q 'file format pei-i386'" || status=1
done
exit "$status"

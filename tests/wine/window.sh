#!/usr/bin/env bash
# The Win32 window's part of each Windows stage (tests/wine/stage.sh), on
# a configured MinGW-w64 build, 64- or 32-bit: vorkelan.exe needs no DLL
# but the system's, and its tests run under Wine on a virtual X server
# (ctest label windows_gui).
# Usage: tests/wine/window.sh [BUILD_DIR]   (default build/mingw64)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/mingw64}

. scripts/lib.sh
vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}" "${VORKELAN_WINDOWS_PACKAGES[@]}"

echo "== $(basename "$build"): the Win32 window"
cmake --build "$build" --target vorkelan_win32 form1_win32_tests
exe=$build/ui/win32/vorkelan.exe
# Linked statically: every DLL it loads comes with Windows.
allowed='^(advapi32|comctl32|comdlg32|gdi32|kernel32|msvcrt|shell32|user32)\.dll$'
unexpected=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' |
  grep -Ev "$allowed" || true)
[ -z "$unexpected" ] || { echo "vorkelan.exe needs DLLs beyond the system's: $unexpected"; exit 1; }
# Its manifest and version information are in.
narrow=$(strings "$exe")
for wanted in Microsoft.Windows.Common-Controls PerMonitorV2 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  [[ $narrow == *"$wanted"* ]] || { echo "vorkelan.exe: no $wanted in its manifest"; exit 1; }
done
[[ $'\n'$(strings -el "$exe")$'\n' == *$'\nProductVersion\n'* ]] ||
  { echo "vorkelan.exe: no version information"; exit 1; }

vorkelan_ctest --test-dir "$build" -L '^windows_gui$' --output-on-failure

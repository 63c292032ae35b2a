#!/usr/bin/env bash
# The window on Qt 5.15, the last Qt with 32-bit Windows builds: build it in
# its own tree and run its tests there.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh

vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}" "${VORKELAN_QT5_PACKAGES[@]}"
export QT_QPA_PLATFORM=offscreen

# Only the window and its tests; the core's own suites ran already.
timeout 480 bash -c '
  cmake -S . -B build/qt5 -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=ON -DVORKELAN_QT_MAJOR=5 >/dev/null
  targets="vorkelan ui_shorten_test ui_form1_test ui_conversion_test"
  # The tool that closes the window as a window manager does, where X11 is.
  if cmake --build build/qt5 --target help | grep -q "^x_close:"; then
    targets="$targets x_close"
  fi
  cmake --build build/qt5 --target $targets
  grep -q "^Qt5Widgets_DIR:" build/qt5/CMakeCache.txt
'
vorkelan_ctest --test-dir build/qt5 -L "^ui$" --output-on-failure -j2 --timeout 300

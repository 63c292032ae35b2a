#!/usr/bin/env bash
# Windows, 64-bit: the mingw64 build and its tests under wine64, its window
# on a virtual X server, its installer run silently (tests/wine/stage.sh).
set -euo pipefail
exec bash "$(dirname "$0")/../../tests/wine/stage.sh" 64

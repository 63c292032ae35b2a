#!/usr/bin/env bash
# Windows, 32-bit: the mingw32 build and everything of the 64-bit stage
# under 32-bit Wine (wine32:i386), in 32-bit prefixes, where the CPU runs
# 32-bit code itself; elsewhere its programs are built and inspected, and
# the rest is skipped by design (tests/wine/stage.sh).
# Before 35-i386: that stage may register qemu-i386 for its own time, which
# would send Wine's 32-bit programs through the emulator.
set -euo pipefail
exec bash "$(dirname "$0")/../../tests/wine/stage.sh" 32

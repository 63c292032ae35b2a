#!/usr/bin/env bash
# Sets everything up on Debian 12, builds Vorkelan and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}"
cmake --preset release >/dev/null
cmake --build --preset release --target vorkelan vorkelan-convert

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window can't open." >&2
  echo "Convert from the command line instead: build/release/cli/vorkelan-convert FILE..." >&2
  build/release/cli/vorkelan-convert --help >&2
  exit 1
fi
exec build/release/ui/vorkelan "$@"

#!/usr/bin/env bash
# Sets everything up on Debian 12 and runs every test: the release build,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then
# each further stage in scripts/test.d/ (in name order).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}"
export QT_QPA_PLATFORM=offscreen

for preset in release asan; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done

for stage in scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "== stage $(basename "$stage")"
  bash "$stage"
done
echo "== all tests passed"

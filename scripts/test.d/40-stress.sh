#!/usr/bin/env bash
# The stress tests (tests/stress, ctest label "stress") on the release
# build: the command-line companion killed, interrupted, on a full disk,
# racing itself, against a locked file, under a memory limit, and contents
# far larger than the other tests write. Sizes: CRASH_MIB (50), CRASH_KILLS
# (10), RACE_ROUNDS (30).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
vorkelan_install util-linux

# test.sh built the tree already; this builds only what is missing.
cmake --preset release >/dev/null
cmake --build --preset release --target vorkelan-convert vorkelan-gen-items hold_lock stress_tests
vorkelan_ctest --test-dir build/release -L '^stress$' --output-on-failure -j2

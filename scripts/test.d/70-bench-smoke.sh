#!/usr/bin/env bash
# The benchmarks still build and run: the microbenchmarks for a moment each,
# and bench/run.sh on a few MiB, which also checks that vorkelan-convert and
# the awk script agree byte for byte. Timings are printed, never judged.
# Built in the release tree, with the benchmarks switched on there.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh

vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}" "${VORKELAN_BENCH_PACKAGES[@]}"

build=build/release
cmake --preset release -DVORKELAN_BUILD_BENCH=ON >/dev/null
timeout 180 cmake --build "$build" --target vorkelan-convert vorkelan-gen-items vorkelan-progress-convert \
  vorkelan_micro_bench vorkelan-event-loop-gap
status=0
vorkelan_check "bench: the microbenchmarks run" \
  timeout 120 "$build/bench/vorkelan_micro_bench" --benchmark_min_time=0.05 || status=1
vorkelan_check "bench: run.sh agrees with the awk script and times 2 and 4 MiB of both shapes" \
  timeout 180 bash bench/run.sh -b "$build" -r 1 2M 4M || status=1
vorkelan_check "bench: the window's event-loop gap is measured over a 4 MiB file" \
  bash -c "'$build/bench/vorkelan-gen-items' 4M > '$build/bench/gap.csv' &&
    QT_QPA_PLATFORM=offscreen timeout 120 '$build/bench/vorkelan-event-loop-gap' '$build/bench/gap.csv' |
    grep 'Konverze proběhla úspěšně' >/dev/null" || status=1
exit "$status"

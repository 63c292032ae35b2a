#!/usr/bin/env bash
# The benchmarks still build and run: the microbenchmarks for a moment each,
# and bench/run.sh on a few MiB, which also checks that vorkelan-convert and
# the awk script agree byte for byte. Timings are printed, never judged.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh

vorkelan_install libbenchmark-dev mawk time bc

timeout 180 bash -c '
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVORKELAN_BUILD_GUI=OFF -DVORKELAN_BUILD_BENCH=ON >/dev/null
  cmake --build build/bench --target vorkelan-convert vorkelan-gen-items vorkelan_micro_bench
  build/bench/bench/vorkelan_micro_bench --benchmark_min_time=0.05
  bash bench/run.sh -b build/bench -r 1 2M 4M
'

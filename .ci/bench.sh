#!/usr/bin/env bash
# Builds the benchmark program and runs every benchmark in it once, briefly, so that it keeps
# compiling and running; figures from so short a run mean nothing. The whole-run timing script
# bench/run-cli.sh is not run here: it writes about a gigabyte and takes a minute or more.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

bash .ci/install.sh build bench

cmake --workflow --preset bench
build/bench/bench/lodrane_bench --benchmark_min_time=0.01
if [[ -x build/bench/bench/rompic_reduce_bench ]]; then
  # pngquant (in the bench group) is only the yardstick the reduction is measured against.
  build/bench/bench/rompic_reduce_bench build/bench/rompic build/bench
fi
if [[ -x build/bench/bench/rompic_find_bench ]]; then
  # Three rounds only: the figures of doc/performance.md come from the default 31.
  build/bench/bench/rompic_find_bench build/bench/rompic build/bench 3
fi
echo "bench: done after $((SECONDS - start)) s"

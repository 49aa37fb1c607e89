#!/usr/bin/env bash
# Builds the benchmark program and runs every benchmark in it once, briefly, so that it keeps
# compiling and running; figures from so short a run mean nothing. The whole-run timing script
# bench/run-cli.sh is not run here: it writes about a gigabyte and takes a minute or more.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

if ! dpkg -s libbenchmark-dev >/dev/null 2>&1; then
  echo "installing: libbenchmark-dev"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libbenchmark-dev
fi

cmake --workflow --preset bench
build/bench/bench/lodrane_bench --benchmark_min_time=0.01
if [[ -x build/bench/bench/rompic_reduce_bench ]]; then
  # pngquant is only the yardstick the reduction is measured against.
  command -v pngquant >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q pngquant
  build/bench/bench/rompic_reduce_bench build/bench/rompic build/bench
fi
echo "bench: done after $((SECONDS - start)) s"

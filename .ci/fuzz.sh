#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, AddressSanitizer, UBSan) and runs each from its
# seed corpus for a bounded time; any crash, sanitizer report, failed check, leak or hang fails.
# FUZZ_SECONDS sets the time per target (30 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
start=$SECONDS
bash .ci/install.sh build fuzz

cmake --preset fuzz
cmake --build --preset fuzz

work=build/fuzz/work
for target in parseoff_fuzz merge_fuzz convert16_fuzz lodrane_fuzz quorvin_fuzz png_fuzz \
    palette_fuzz; do
  # New inputs go to a scratch corpus; the checked-in seeds are only read.
  mkdir -p "$work/$target" "$work/artifacts"
  echo "fuzzing $target for ${seconds}s"
  if ! "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
      "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "fuzz: $target found a fault; the input is in $work/artifacts/" >&2
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$work/$target.log"
done
echo "fuzz: every target ran clean; done in $((SECONDS - start)) s"

#!/usr/bin/env bash
# Times whole runs of lodrane and quorvin on a 256 MiB ROM image, with a 4 MiB and with a 128 MiB
# source, beside the same work done with standard tools:
#   floor:    cat of both inputs to /dev/null, cp of the ROM image to a temporary file beside it,
#             sync of that file, mv over the ROM image;
#   pipeline: the same, with the source laid into the copy by dd conv=swab,notrunc before the sync.
# Prints the median wall time and the peak memory (largest resident set of any one process) of each,
# and the ratios. The data files live in a temporary directory under TMPDIR (default /tmp), which is
# removed at the end; it needs about 900 MiB free there.
#
# Usage: bench/run-cli.sh [LODRANE QUORVIN]   (default: build/bench/lodrane build/bench/quorvin,
#        made by `cmake --workflow --preset bench`); RUNS=n sets the runs of each (default 5).
# Needs: GNU time as /usr/bin/time (Debian package `time`), coreutils (cat, cp, dd, sync, mv, head).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lodrane=$(realpath "${1:-$root/build/bench/lodrane}")
quorvin=$(realpath "${2:-$root/build/bench/quorvin}")
runs=${RUNS:-5}

if [[ ! -x /usr/bin/time ]] || ! /usr/bin/time -f %M true >/dev/null 2>&1; then
  echo "run-cli.sh needs GNU time as /usr/bin/time: apt-get install time" >&2
  exit 2
fi
for program in "$lodrane" "$quorvin"; do
  if [[ ! -x $program ]]; then
    echo "not found: $program (cmake --workflow --preset bench builds it)" >&2
    exit 2
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lodrane-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

MiB=$((1 << 20))
rom_size=$((256 * MiB))
offset=100000 # hexadecimal: 1 MiB into the image, an even offset
head -c "$rom_size" /dev/urandom >rom.bin
# quorvin reads the same files as pictures: any bytes make a picture file, and it never writes it.
for mib in 4 128; do head -c $((mib * MiB)) /dev/urandom >"source$mib.bin"; done
sync

# Runs the command `runs` times after a sync each, and leaves the median wall time in seconds in
# $wall and the largest peak resident set in KiB in $peak.
measure() {
  local -a walls=()
  peak=0
  for ((i = 0; i < runs; i++)); do
    sync
    /usr/bin/time -f '%e %M' -o time.out "$@" >/dev/null
    read -r w m <time.out
    walls+=("$w")
    ((m > peak)) && peak=$m
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
}

floor() { # SOURCE
  cat rom.bin "$1" >/dev/null && cp rom.bin rom.tmp && sync rom.tmp && mv rom.tmp rom.bin
}
pipeline() { # SOURCE
  cat rom.bin "$1" >/dev/null && cp rom.bin rom.tmp &&
    dd if="$1" of=rom.tmp bs=1M seek=$((16#$offset)) oflag=seek_bytes conv=swab,notrunc status=none &&
    sync rom.tmp && mv rom.tmp rom.bin
}
export -f floor pipeline
export offset

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }

echo "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores;" \
  "$(findmnt -no FSTYPE -T "$work") file system under $(dirname "$work"); $runs runs each, median"
printf '%-26s %9s %10s %9s %9s %11s\n' "run" "wall (s)" "peak (MiB)" "x floor" "x dd" "peak budget"
# The shell functions take the source as $0 of their own bash.
# shellcheck disable=SC2016
for mib in 4 128; do
  source=source$mib.bin
  measure bash -c 'floor "$0"' "$source"
  floor_wall=$wall floor_peak=$peak
  measure bash -c 'pipeline "$0"' "$source"
  dd_wall=$wall dd_peak=$peak
  printf '%-26s %9s %10s %9s %9s %11s\n' "floor, $mib MiB source" "$floor_wall" \
    $((floor_peak / 1024)) 1.00 "$(ratio "$floor_wall" "$dd_wall")" -
  printf '%-26s %9s %10s %9s %9s %11s\n' "dd pipeline, $mib MiB" "$dd_wall" $((dd_peak / 1024)) \
    "$(ratio "$dd_wall" "$floor_wall")" 1.00 -
  # The budget: the ROM image's length + the source's length + 16 MiB.
  budget=$((256 + mib + 16))
  for program in lodrane quorvin; do
    if [[ $program == lodrane ]]; then
      measure "$lodrane" rom.bin "$source" "$offset"
    else
      measure "$quorvin" rom.bin "$source" "$offset"
    fi
    printf '%-26s %9s %10s %9s %9s %11s\n' "$program, $mib MiB source" "$wall" $((peak / 1024)) \
      "$(ratio "$wall" "$floor_wall")" "$(ratio "$wall" "$dd_wall")" "$budget"
  done
done

#!/usr/bin/env bash
# Times whole runs of lodrane and quorvin on a 256 MiB ROM image, with a 4 MiB and with a 128 MiB
# source, beside the same work done with standard tools:
#   floor:    cat of both inputs to /dev/null, cp of the ROM image to a temporary file beside it,
#             sync of that file, mv over the ROM image;
#   pipeline: the same, with the source laid into the copy by dd conv=swab,notrunc before the sync.
# The four ways run in turn, round after round, so that a change in the machine's load falls on all
# of them alike. Prints the median wall time and the peak memory (largest resident set of any one
# process) of each, and the ratios of the medians; the least wall times and their ratio too, since
# on a virtual machine a run that meets memory the host has to supply afresh can take much longer. The data files live in a temporary directory under TMPDIR
# (default /tmp), which is removed at the end; it needs about 700 MiB free there.
#
# Usage: bench/run-cli.sh [LODRANE QUORVIN]   (default: build/bench/lodrane build/bench/quorvin,
#        made by `cmake --workflow --preset bench`); RUNS=n sets the timed rounds (default 9).
# Needs: GNU time as /usr/bin/time (Debian package `time`), coreutils (cat, cp, dd, sync, mv, head).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lodrane=$(realpath "${1:-$root/build/bench/lodrane}")
quorvin=$(realpath "${2:-$root/build/bench/quorvin}")
runs=${RUNS:-9}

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

# Runs one of the four ways (floor, dd, lodrane, quorvin) on SOURCE after a sync, and appends its
# wall time in seconds and its peak resident set in KiB to the file of that name.
run_one() { # WAY SOURCE
  local -a command
  case $1 in
    floor | dd) command=(bash -c "$([[ $1 == floor ]] && echo floor || echo pipeline) \"\$0\"" "$2") ;;
    lodrane) command=("$lodrane" rom.bin "$2" "$offset") ;;
    quorvin) command=("$quorvin" rom.bin "$2" "$offset") ;;
  esac
  sync
  /usr/bin/time -f '%e %M' -o time.out "${command[@]}" >/dev/null
  cat time.out >>"$1.times"
}

# The median and the least wall time, and the largest peak (in MiB), in the file of WAY's times.
median() { sort -n "$1.times" | awk '{ w[NR] = $1 } END { print w[int((NR + 1) / 2)] }'; }
least() { sort -n "$1.times" | awk 'NR == 1 { print $1 }'; }
peak() { awk '$2 > m { m = $2 } END { print int(m / 1024) }' "$1.times"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }

ways=(floor dd lodrane quorvin)
echo "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores;" \
  "$(findmnt -no FSTYPE -T "$work") file system under $(dirname "$work");" \
  "median of $runs rounds, each running the four ways in turn after an untimed round"
printf '%-28s %8s %8s %8s %8s %8s %10s %8s\n' "run" "wall (s)" "x floor" "x dd" "least" \
  "x floor" "peak (MiB)" "budget"
for mib in 4 128; do
  source=source$mib.bin
  for way in "${ways[@]}"; do run_one "$way" "$source"; done
  rm -f ./*.times
  for ((round = 0; round < runs; round++)); do
    for way in "${ways[@]}"; do run_one "$way" "$source"; done
  done
  floor_wall=$(median floor) dd_wall=$(median dd) floor_least=$(least floor)
  # The budget: the ROM image's length + the source's length + 16 MiB.
  budget=$((256 + mib + 16))
  for way in "${ways[@]}"; do
    case $way in
      floor) label="floor, $mib MiB source" limit=- ;;
      dd) label="dd pipeline, $mib MiB source" limit=- ;;
      *) label="$way, $mib MiB source" limit=$budget ;;
    esac
    wall=$(median "$way") fastest=$(least "$way")
    printf '%-28s %8s %8s %8s %8s %8s %10s %8s\n' "$label" "$wall" "$(ratio "$wall" "$floor_wall")" \
      "$(ratio "$wall" "$dd_wall")" "$fastest" "$(ratio "$fastest" "$floor_least")" "$(peak "$way")" \
      "$limit"
  done
done

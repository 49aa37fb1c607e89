#!/usr/bin/env bash
# Times whole runs of lodrane and quorvin on ROM images of 128 KiB, 4 MiB, 32 MiB and 256 MiB
# (the last with a 4 MiB and with a 128 MiB source), beside the same work done other ways:
#   floor:    cat of both inputs to /dev/null, cp of the ROM image to a temporary file beside it,
#             sync of that file, mv over the ROM image, sync of the directory;
#   dd:       the same, with the source laid into the copy by dd conv=swab,notrunc before the sync;
#   copy:     bench/durable-copy.c built statically: copy_file_range of the image into a
#             temporary file, the source written at the offset, fsync, rename, directory fsync:
#             the limit of a durable rewrite where the file system cannot clone;
#   clone:    the same program with ioctl FICLONE in place of the copy, where the file system
#             clones (XFS, btrfs): the limit there.
# The ways run in turn, round after round, so that a change in the machine's load falls on all of
# them alike. Prints the median wall time of each and its ratio to the limit (clone where there is
# one, else copy), the least wall time, and the peak memory (largest resident set of any one
# process). The data files live in a temporary directory under TMPDIR (default /tmp), removed at
# the end; it needs about 700 MiB free there. With LOOP_XFS=1 (as root) the files live instead on
# an XFS file system with reflinks, made for the run on a loop device (a 2 GiB sparse file under
# TMPDIR) and removed at the end.
#
# Usage: bench/run-cli.sh [LODRANE QUORVIN]   (default: build/bench/lodrane build/bench/quorvin,
#        made by `cmake --workflow --preset bench`); RUNS=n sets the timed rounds (default 9).
# Needs: GNU time as /usr/bin/time (Debian package `time`), a C compiler with a static C library
# (gcc, libc6-dev), coreutils; with LOOP_XFS=1 also xfsprogs, losetup and mount.
set -euo pipefail
export LC_ALL=C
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

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lodrane-cli.XXXXXX")
loop=
cleanup() {
  cd /
  if [[ -n $loop ]]; then
    umount "$scratch/xfs" 2>/dev/null || umount -l "$scratch/xfs" || true
    losetup -d "$loop" || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
durable=$scratch/durable-copy
"${CC:-cc}" -O2 -static -o "$durable" "$root/bench/durable-copy.c"

work=$scratch
if [[ ${LOOP_XFS:-0} == 1 ]]; then
  truncate -s 2G "$scratch/xfs.img"
  mkfs.xfs -q -m reflink=1 "$scratch/xfs.img"
  loop=$(losetup -f --show "$scratch/xfs.img")
  mkdir "$scratch/xfs"
  mount "$loop" "$scratch/xfs"
  work=$scratch/xfs
fi
cd "$work"

KiB=1024
MiB=$((1 << 20))
# The clone limit only where the file system clones.
head -c 4096 /dev/urandom >probe
ways=(floor dd copy)
if "$durable" clone probe probe 0 2>/dev/null; then ways+=(clone); fi
ways+=(lodrane quorvin)
rm -f probe

floor() { # SOURCE
  cat rom.bin "$1" >/dev/null && cp rom.bin rom.tmp && sync rom.tmp && mv rom.tmp rom.bin && sync .
}
pipeline() { # SOURCE OFFSET
  cat rom.bin "$1" >/dev/null && cp rom.bin rom.tmp &&
    dd if="$1" of=rom.tmp bs=1M seek=$((16#$2)) oflag=seek_bytes conv=swab,notrunc status=none &&
    sync rom.tmp && mv rom.tmp rom.bin && sync .
}
export -f floor pipeline

# Runs one way on SOURCE at OFFSET after a sync and appends its wall time in seconds (bash's clock
# around the run) to WAY.times; with a fourth argument, runs it under GNU time instead and
# appends its peak resident set in KiB to WAY.peak.
run_one() { # WAY SOURCE OFFSET [peak]
  local -a command
  case $1 in
    floor) command=(bash -c 'floor "$0"' "$2") ;;
    dd) command=(bash -c 'pipeline "$0" "$1"' "$2" "$3") ;;
    copy | clone) command=("$durable" "$1" rom.bin "$2" "$3") ;;
    lodrane) command=("$lodrane" rom.bin "$2" "$3") ;;
    quorvin) command=("$quorvin" rom.bin "$2" "$3") ;;
  esac
  sync
  if [[ -n ${4:-} ]]; then
    /usr/bin/time -f '%M' -o time.out "${command[@]}" >/dev/null
    cat time.out >>"$1.peak"
    return
  fi
  local start=$EPOCHREALTIME
  "${command[@]}" >/dev/null
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >>"$1.times"
}

# The median and the least wall time of WAY, and its largest peak in MiB.
median() { sort -g "$1.times" | awk '{ w[NR] = $1 } END { printf "%.4f", w[int((NR + 1) / 2)] }'; }
least() { sort -g "$1.times" | awk 'NR == 1 { printf "%.4f", $1 }'; }
peak() { awk '$1 > m { m = $1 } END { printf "%.1f", m / 1024 }' "$1.peak"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }

clones=0
[[ " ${ways[*]} " == *" clone "* ]] && clones=1
echo "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores;" \
  "$(findmnt -no FSTYPE -T "$work") file system$([[ -n $loop ]] && echo " on $loop");" \
  "median of $runs rounds (5 times as many below 1 MiB), each running the ways in turn after" \
  "an untimed round under GNU time for the peak"
printf '%-40s %9s %7s %8s %9s %7s %8s %10s\n' "run" "wall (s)" "x copy" "x clone" "least (s)" \
  "x copy" "x clone" "peak (MiB)"
# Image size in KiB, source size in KiB.
for sizes in "128 32" "4096 1024" "32768 4096" "262144 4096" "262144 131072"; do
  read -r rom_kib src_kib <<<"$sizes"
  head -c $((rom_kib * KiB)) /dev/urandom >rom.bin
  # quorvin reads the same file as a picture: any bytes make one, and it never writes it.
  head -c $((src_kib * KiB)) /dev/urandom >source.bin
  # An even offset an eighth into the image, in hexadecimal.
  offset=$(printf '%x' $((rom_kib * KiB / 8)))
  rounds=$runs
  ((rom_kib >= 1024)) || rounds=$((runs * 5))
  sync
  for way in "${ways[@]}"; do run_one "$way" source.bin "$offset" peak; done
  for ((round = 0; round < rounds; round++)); do
    for way in "${ways[@]}"; do run_one "$way" source.bin "$offset"; done
  done
  copy_wall=$(median copy) copy_least=$(least copy) clone_wall=0 clone_least=0
  if ((clones)); then clone_wall=$(median clone) clone_least=$(least clone); fi
  if ((rom_kib >= 1024)); then shown="$((rom_kib / 1024)) MiB"; else shown="$rom_kib KiB"; fi
  if ((src_kib >= 1024)); then source="$((src_kib / 1024)) MiB"; else source="$src_kib KiB"; fi
  for way in "${ways[@]}"; do
    wall=$(median "$way") fastest=$(least "$way")
    printf '%-40s %9s %7s %8s %9s %7s %8s %10s\n' "$way, $shown image, $source source" "$wall" \
      "$(ratio "$wall" "$copy_wall")" "$(ratio "$wall" "$clone_wall")" "$fastest" \
      "$(ratio "$fastest" "$copy_least")" "$(ratio "$fastest" "$clone_least")" "$(peak "$way")"
  done
  rm -f rom.bin source.bin ./*.times ./*.peak
done

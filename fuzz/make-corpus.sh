#!/usr/bin/env bash
# Makes the seed inputs in corpus/<target>/. The merge and whole-run targets split their input as
# libFuzzer's FuzzedDataProvider does: byte strings from the front, integers from the back, the
# first integer in the last byte.
set -euo pipefail
cd "$(dirname "$0")"
rm -rf corpus
mkdir -p corpus/{parseoff,merge,convert16,lodrane,quorvin}_fuzz

# `n` bytes counting up from hexadecimal `first`, wrapping at 256.
ramp() { local n=$1 first=$((16#$2)) k; for ((k = 0; k < n; k++)); do printf "\\x$(printf %02x $(((first + k) % 256)))"; done; }
# The bytes given in hexadecimal.
hex() { local b; for b in "$@"; do printf "\\x$b"; done; }
# A picture file: 32 bytes of EE, palette entry i = (16i, 8i, 255 - 16i), then `n` pixels 0..15.
picture() {
  local i k
  head -c 32 /dev/zero | tr '\0' '\356'
  for ((i = 0; i < 16; i++)); do
    printf "\\x$(printf %02x $((16 * i)))\\x$(printf %02x $((8 * i)))\\x$(printf %02x $((255 - 16 * i)))"
  done
  for ((k = 0; k < $1; k++)); do printf "\\x0$(printf %x $((k % 16)))"; done
}

# Offset arguments: spellings, signs, the 32-bit limits and past them, no digit.
i=0
for arg in 8000 0x8000 '  -10' 8000h 7fffffff 80000000 -80000000 -80000001 ffffffffffffffffff \
            0x +-1 $'\t\n0Xab' zz; do
  printf '%s' "$arg" > corpus/parseoff_fuzz/$((i++))
done

# Merge: image length (2 bytes, last), image, then from the back an offset choice and offset, a
# length choice and a 32-bit length stored as value + 2^31, with the source in the middle.
{ ramp 8 e0; ramp 6 11; hex 05 00 00 80 00 06 01 08 00; } > corpus/merge_fuzz/odd-length
{ ramp 8 e0; ramp 4 11; hex 04 00 00 80 00 04 01 08 00; } > corpus/merge_fuzz/even
{ ramp 8 e0; ramp 3 11; hex ff ff ff ff 01 fe ff ff ff 00 08 00; } > corpus/merge_fuzz/past-the-limit
{ ramp 8 e0; ramp 2 11; hex 02 00 00 80 00 00 01 08 00; } > corpus/merge_fuzz/negative-offset

# Pictures: no head, the head alone, odd and even pixel counts.
for n in 0 1 2 3 5 8; do picture $n > corpus/convert16_fuzz/pixels-$n; done
head -c 79 corpus/convert16_fuzz/pixels-0 > corpus/convert16_fuzz/short

# Whole runs: the offset argument ended by a backslash and another byte, the image, the source or
# picture, then the image length low byte, high byte and the mode (0: two files, 1: the image as
# both, 2: the second file missing, 3: two files, the image named through a symbolic link).
{ printf '3\\x'; ramp 16 40; ramp 5 11; hex 10 00 00; } > corpus/lodrane_fuzz/odd
{ printf '0x8\\x'; ramp 16 40; ramp 8 11; hex 10 00 00; } > corpus/lodrane_fuzz/even
{ printf '0\\x'; ramp 8 40; hex 08 00 01; } > corpus/lodrane_fuzz/same-file
{ printf '7fffffff\\x'; ramp 16 40; ramp 3 11; hex 10 00 00; } > corpus/lodrane_fuzz/limit
{ printf '2\\x'; ramp 16 40; hex 10 00 02; } > corpus/lodrane_fuzz/missing
{ printf '4\\x'; ramp 16 40; ramp 6 11; hex 10 00 03; } > corpus/lodrane_fuzz/link
{ printf '2\\x'; ramp 64 40; picture 4; hex 40 00 00; } > corpus/quorvin_fuzz/even
{ printf '3\\x'; ramp 64 40; picture 2; hex 40 00 00; } > corpus/quorvin_fuzz/odd-length
{ printf '4\\x'; ramp 64 40; picture 5; hex 40 00 00; } > corpus/quorvin_fuzz/odd-pixels
{ printf '0\\x'; picture 6; hex 56 00 01; } > corpus/quorvin_fuzz/same-file
{ printf '6\\x'; ramp 64 40; picture 4; hex 40 00 03; } > corpus/quorvin_fuzz/link
{ printf '0\\x'; ramp 64 40; ramp 40 00; hex 40 00 00; } > corpus/quorvin_fuzz/short
{ printf -- '-80000000\\x'; ramp 64 40; picture 3; hex 40 00 00; } > corpus/quorvin_fuzz/limit

#!/usr/bin/env bash
# Makes the bundled sample files in this folder: a 512-byte ROM image, a 16-byte source file and a
# 208-byte test-card picture (16 colour bars, 16 pixels wide and 8 high). Given the rompic program,
# also the test card as a PNG (card.png) and eight times enlarged (card-x8.png).
# Usage: make-samples.sh [ROMPIC]
set -euo pipefail
rompic=${1:+$(realpath "$1")}
cd "$(dirname "$0")"

# ROM image: a 16-byte title, then FF up to 512 bytes.
{ printf 'SAMPLE ROM IMAGE'; head -c 496 /dev/zero | tr '\0' '\377'; } > rom.bin

# Source file: 16 bytes of text, stored as high-byte-first words.
printf 'Hello, cartridge' > source.bin

# Picture: 32 bytes of free text, 16 palette entries of R, G, B, then 8 rows of the pixels 0..15.
{
  printf 'test card: sixteen colour bars  '
  for rgb in '00 00 00' '00 00 aa' '00 aa 00' '00 aa aa' 'aa 00 00' 'aa 00 aa' 'aa 55 00' 'aa aa aa' \
             '55 55 55' '55 55 ff' '55 ff 55' '55 ff ff' 'ff 55 55' 'ff 55 ff' 'ff ff 55' 'ff ff ff'; do
    for c in $rgb; do printf "\\x$c"; done
  done
  for _ in 1 2 3 4 5 6 7 8; do
    for p in 0 1 2 3 4 5 6 7 8 9 a b c d e f; do printf "\\x0$p"; done
  done
} > testcard.pic

# The test card as rompic shows it: a 4-bit indexed PNG, once as it is and once enlarged.
if [[ -n $rompic ]]; then
  "$rompic" render -w 16 -o card.png testcard.pic
  "$rompic" render -w 16 --scale 8 -o card-x8.png testcard.pic
fi

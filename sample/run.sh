#!/usr/bin/env bash
# Runs lodrane and quorvin on a copy of the bundled sample ROM image and shows the result, with a
# line before each step of what is merged where and what to look for. With ROMPIC, also makes a
# picture file from the sample PNG, merges it and looks at it.
# Usage: run.sh LODRANE QUORVIN SAMPLE_DIR OUT_DIR [ROMPIC]
set -euo pipefail
lodrane=$1 quorvin=$2 samples=$3 out=$4 rompic=${5:-}
mkdir -p "$out"
cp "$samples/rom.bin" "$out/rom.bin"
cd "$out"

echo "# rom.bin holds 512 bytes: the title SAMPLE ROM IMAGE, then FF."
echo "# lodrane lays source.bin, the text \"Hello, cartridge\", in at 0x20 as byte-exchanged words:"
echo "\$ lodrane rom.bin source.bin 20"
"$lodrane" rom.bin "$samples/source.bin" 20
echo "# quorvin lays testcard.pic in at 0x100 as 32 bytes of colour words, then 64 of packed pixels:"
echo "\$ quorvin rom.bin testcard.pic 100"
"$quorvin" rom.bin "$samples/testcard.pic" 100
if [[ -n $rompic ]]; then
  echo "# rompic makes a picture file of the test card from card.png, a 16 by 8 PNG of 16 colours:"
  echo "\$ rompic make -o card.pic card.png"
  "$rompic" make -o card.pic "$samples/card.png"
  echo "# quorvin lays it in at 0x180, and rompic reads it back out of the image and compares:"
  echo "\$ quorvin rom.bin card.pic 180"
  "$quorvin" rom.bin card.pic 180
  echo "\$ rompic peek --like card.pic rom.bin 180 && echo same"
  "$rompic" peek --like card.pic rom.bin 180 && echo same
  echo "# rompic shows the picture in the image at 0x180 as a PNG, eight times enlarged:"
  echo "\$ rompic peek -w 16 -H 8 --scale 8 -o card-in-rom.png rom.bin 180   # $out/card-in-rom.png"
  "$rompic" peek -w 16 -H 8 --scale 8 -o card-in-rom.png rom.bin 180
fi
echo "# The dump, each word's bytes exchanged: the text at 20 (eHll,oc ...), the colour words 0000"
echo "# 002A ... at 100 (00 00 2a 00 ...), the pixels 0 1 2 3 ... packed as 0123 ... at 120 (23 01 ...)${rompic:+,}"
[[ -z $rompic ]] || echo "# and at 180 the picture file that rompic made of card.png, merged the same way:"
echo "\$ od -A x -t x1z rom.bin   # $out/rom.bin"
od -A x -t x1z rom.bin

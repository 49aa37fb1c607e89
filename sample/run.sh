#!/usr/bin/env bash
# Runs lodrane and quorvin on a copy of the bundled sample ROM image and shows the result.
# With ROMPIC, also makes a picture file from the sample PNG, merges it and looks at it.
# Usage: run.sh LODRANE QUORVIN SAMPLE_DIR OUT_DIR [ROMPIC]
set -euo pipefail
lodrane=$1 quorvin=$2 samples=$3 out=$4 rompic=${5:-}
mkdir -p "$out"
cp "$samples/rom.bin" "$out/rom.bin"
cd "$out"

echo "\$ lodrane rom.bin source.bin 20"
"$lodrane" rom.bin "$samples/source.bin" 20
echo "\$ quorvin rom.bin testcard.pic 100"
"$quorvin" rom.bin "$samples/testcard.pic" 100
if [[ -n $rompic ]]; then
  echo "\$ rompic make -o card.pic card.png"
  "$rompic" make -o card.pic "$samples/card.png"
  echo "\$ quorvin rom.bin card.pic 180"
  "$quorvin" rom.bin card.pic 180
  echo "\$ rompic peek --like card.pic rom.bin 180 && echo same"
  "$rompic" peek --like card.pic rom.bin 180 && echo same
  echo "\$ rompic peek -w 16 -H 8 --scale 8 -o card-in-rom.png rom.bin 180   # $out/card-in-rom.png"
  "$rompic" peek -w 16 -H 8 --scale 8 -o card-in-rom.png rom.bin 180
fi
echo "\$ od -A x -t x1z rom.bin   # $out/rom.bin"
od -A x -t x1z rom.bin

#!/usr/bin/env bash
# Runs lodrane and quorvin on a copy of the bundled sample ROM image and shows the result.
# Usage: run.sh LODRANE QUORVIN SAMPLE_DIR OUT_DIR
set -euo pipefail
lodrane=$1 quorvin=$2 samples=$3 out=$4
mkdir -p "$out"
cp "$samples/rom.bin" "$out/rom.bin"
cd "$out"

echo "\$ lodrane rom.bin source.bin 20"
"$lodrane" rom.bin "$samples/source.bin" 20
echo "\$ quorvin rom.bin testcard.pic 100"
"$quorvin" rom.bin "$samples/testcard.pic" 100
echo "\$ od -A x -t x1z rom.bin   # $out/rom.bin"
od -A x -t x1z rom.bin

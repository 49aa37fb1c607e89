#!/usr/bin/env bash
# Runs lodrane and quorvin on a copy of the bundled sample ROM image and shows the result, with a
# line before each step of what is merged where and what to look for.
# Usage: run.sh LODRANE QUORVIN SAMPLE_DIR OUT_DIR
set -euo pipefail
lodrane=$1 quorvin=$2 samples=$3 out=$4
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
echo "# The dump, each word's bytes exchanged: the text at 20 (eHll,oc ...), the colour words 0000"
echo "# 002A ... at 100 (00 00 2a 00 ...), the pixels 0 1 2 3 ... packed as 0123 ... at 120 (23 01 ...):"
echo "\$ od -A x -t x1z rom.bin   # $out/rom.bin"
od -A x -t x1z rom.bin

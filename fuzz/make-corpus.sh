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

# Offset arguments: spellings, signs, the 32-bit limits and past them, no digit, a lone or
# second prefix, something after the digits, blanks after them.
i=0
for arg in 8000 0x8000 '  -10' 8000h 7fffffff 80000000 -80000000 -80000001 ffffffffffffffffff \
            0x +-1 $'\t\n0Xab' zz 0x0x8000 00x10 8000q '80 00' FF00H $'8000\r\n'; do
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
{ printf '0\\x'; ramp 64 40; hex 89 50 4e 47 0d 0a 1a 0a; ramp 100 00; hex 40 00 00; } > corpus/quorvin_fuzz/png

# PNG files for png_fuzz, written byte by byte: the image data in one stored (uncompressed)
# deflate block, each chunk with its CRC-32 and the zlib stream with its Adler-32.
mkdir -p corpus/png_fuzz
# The bytes given in hexadecimal, as one string of pairs.
pairs() { local h=$1 k; for ((k = 0; k < ${#h}; k += 2)); do printf "\\x${h:k:2}"; done; }
# CRC-32 of the bytes given as hexadecimal pairs, as 8 hexadecimal digits.
crc32() {
  local h=$1 c=$((0xFFFFFFFF)) k b
  for ((k = 0; k < ${#h}; k += 2)); do
    c=$((c ^ 16#${h:k:2}))
    for ((b = 0; b < 8; b++)); do c=$(((c >> 1) ^ (0xEDB88320 & -(c & 1)))); done
  done
  printf %08x $((c ^ 0xFFFFFFFF))
}
# Adler-32 of the bytes given as hexadecimal pairs, as 8 hexadecimal digits.
adler32() {
  local h=$1 a=1 b=0 k
  for ((k = 0; k < ${#h}; k += 2)); do a=$(((a + 16#${h:k:2}) % 65521)); b=$(((b + a) % 65521)); done
  printf %04x%04x $b $a
}
# A chunk: type (4 letters) and data (hexadecimal pairs).
chunk() {
  local type=$(printf %s "$1" | od -An -tx1 | tr -d ' \n') data=$2
  printf %08x $((${#data} / 2)); printf %s "$type$data"; crc32 "$type$data"
}
# A PNG: width, height, bit depth, colour type, interlace, raw scanlines (hexadecimal pairs, each
# row led by its filter byte), then further chunks (already made) to go before the image data.
png() {
  local w=$1 h=$2 depth=$3 type=$4 lace=$5 raw=$6 extra=${7:-} n
  n=$((${#raw} / 2))
  local zlib=7801"01$(printf %02x%02x $((n & 255)) $((n >> 8)))$(printf %02x%02x $((~n & 255)) $((~n >> 8 & 255)))$raw$(adler32 "$raw")"
  pairs "89504e470d0a1a0a$(chunk IHDR "$(printf %08x%08x%02x%02x0000%02x "$w" "$h" "$depth" "$type" "$lace")")$extra$(chunk IDAT "$zlib")$(chunk IEND '')"
}
plte=$(chunk PLTE c80a0703fa814d4d4d03fa81010203)   # unsorted, entries 1 and 3 the same
png 3 2 4 3 0 000210000332 "$plte" > corpus/png_fuzz/indexed-4bit
png 9 1 1 3 0 00a580 "$(chunk PLTE 000000ffffff)$(chunk tRNS 00)" > corpus/png_fuzz/indexed-1bit-trns
png 2 2 8 3 1 0000000100020304 "$plte$(chunk gAMA 000186a0)" > corpus/png_fuzz/indexed-adam7-gama
png 4 1 2 0 0 001b > corpus/png_fuzz/grey-2bit
png 2 1 16 6 0 00ffff00000000ffff0000800001000000 > corpus/png_fuzz/rgba-16bit
# 20 colours in a row of RGB: a reduction.
row=00; for ((k = 0; k < 20; k++)); do row+=$(printf %02x%02x%02x $((12 * k)) $((255 - 12 * k)) $((7 * k))); done
png 20 1 8 2 0 "$row" > corpus/png_fuzz/rgb-20-colours
png 2 1 8 3 0 000005 "$plte" > corpus/png_fuzz/index-past-palette
head -c 40 corpus/png_fuzz/indexed-4bit > corpus/png_fuzz/truncated
printf 'GIF89a' > corpus/png_fuzz/not-png
# Damage that must be refused: cut after the image data (no IEND), a wrong CRC in IEND; and
# chunks that are dropped: text, and a tRNS longer than the palette.
f=corpus/png_fuzz/indexed-4bit
head -c $(($(wc -c < $f) - 12)) $f > corpus/png_fuzz/cut-before-iend
{ head -c $(($(wc -c < $f) - 1)) $f; printf '\x00'; } > corpus/png_fuzz/bad-iend-crc
png 2 1 8 3 0 000100 "$plte$(chunk tEXt 4b6579007465787420)$(chunk tRNS 00ff00ff00ff00ff)" > corpus/png_fuzz/text-and-long-trns

# Palette files for palette_fuzz: each kind, a malformed one, text and bytes of no kind.
mkdir -p corpus/palette_fuzz
printf 'GIMP Palette\nName: Art\nColumns: 4\n# c\n  0   0   0\tBlack\n255 128  7 Orange\n' > corpus/palette_fuzz/gimp
printf 'JASC-PAL\r\n0100\r\n3\r\n0 0 0\r\n255 255 255\r\n12 34 56\r\n' > corpus/palette_fuzz/jasc
printf '\xef\xbb\xbf#FF0000\n00ff00\r\n\n  #0000aa \n' > corpus/palette_fuzz/hex
{ ramp 768 00; hex 00 05 ff ff; } > corpus/palette_fuzz/act-772
ramp 768 80 > corpus/palette_fuzz/act-768
printf 'JASC-PAL\n0100\n4\n1 2 3\n' > corpus/palette_fuzz/jasc-short
printf 'red\ngreen\n' > corpus/palette_fuzz/text
picture 4 > corpus/palette_fuzz/picture

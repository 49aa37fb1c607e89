// The picture conversion: turns a 16-colour picture file (an 80-byte head whose bytes 32..79 hold
// 16 palette entries of R, G, B, then one byte per pixel) into 16 RGBA words stored high byte
// first, followed by the pixels packed two to a byte: in place in memory, or as the source of a
// merge that packs the pixels a block at a time as they are read (picturesource).
#ifndef LODRANE_QUORVIN_CONVERT16_H_
#define LODRANE_QUORVIN_CONVERT16_H_

#include <cstdint>
#include <string>

class Source;

// Length of the picture file's head: 32 bytes that are never read, then the palette.
constexpr int32_t kHead = 80;

// Converts the palette at bytes 32..79 into 16 RGBA words (5 bits each of R, G, B, bit 0 clear)
// at bytes 0..31, high byte first.
void Convert_Pal(uint8_t* Src);

// Packs `Pairs` pixel pairs from `In` into `Out`, a byte each, first pixel in the high half.
// `Out` may be `In` itself or lie below it: pair k is read before byte k is written.
void Pack_Pairs(const uint8_t* In, int32_t Pairs, uint8_t* Out);

// Packs the pixels from byte 80 on two to a byte from byte 32 on, first pixel in the high half;
// an unpaired last pixel goes into the high half of the byte after the pairs, low half zero.
void Convert_Body(uint8_t* Src, int32_t Size);

// Converts the `Size`-byte picture file in `Src` in place and returns the converted length,
// 32 plus the number of whole pixel pairs; returns -1 and changes nothing when `Size` is below 80.
int32_t convert16(uint8_t* Src, int32_t Size);

// True when the `Size` bytes at `Src` begin with the PNG signature.
bool ispng(const uint8_t* Src, int32_t Size);

// quorvin's source step: reads the head of the `Size2`-byte picture file just opened as `Src` and
// makes `Src` its converted picture, packed as the merge reads it. Returns the converted length,
// or -1 with the line to report in `*Error`: a file error when the head cannot be read, a picture
// error for a PNG image or a file shorter than its head.
int32_t convertpicture(Source* Src, int32_t Size2, std::string* Error);

#endif  // LODRANE_QUORVIN_CONVERT16_H_

// PNG reading and writing through libspng: a PNG of any colour type, bit depth and interlacing
// decoded either to palette indices or to 8-bit colours, and 4-bit indexed PNGs written.
#ifndef LODRANE_ROMPIC_PNG_H_
#define LODRANE_ROMPIC_PNG_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "reduce.h"

// The most pixels a picture file holds: its 80-byte head and one byte a pixel in 2147483647 bytes.
constexpr int64_t kMaxPixels = 2147483567;

// A decoded PNG, row by row from the top left.
struct PngImage {
  int32_t Width = 0;   // pixels a row
  int32_t Height = 0;  // rows
  // True for an indexed PNG and for greyscale of 4 bits or fewer: Index holds each pixel's palette
  // index (a grey level is its own index). Otherwise Colour holds each pixel's colour.
  bool Indexed = false;
  std::vector<uint8_t> Index;  // one index a pixel
  // Palette entries as R, G, B: the PLTE chunk's, or for greyscale the levels 0..2^depth-1 widened
  // to 8 bits.
  std::vector<uint8_t> Palette;
  // An indexed PNG's alpha for each palette entry from tRNS (255 where tRNS names none).
  std::vector<uint8_t> Alpha;
  // One colour a pixel: 8-bit R, G, B as 0xRRGGBB (16-bit components rounded to 8 bits), and
  // kTransparent for a pixel whose alpha (from an alpha channel or tRNS) is 0.
  std::vector<uint32_t> Colour;
};

// Decodes the `Size`-byte PNG file in `Png` into `*Img`, with limits set before decoding: no
// more than kMaxPixels pixels. Returns the reason for the refusal, or an empty text.
std::string decodepng(const uint8_t* Png, int32_t Size, PngImage* Img);

// Releases a buffer that libspng allocated.
struct SpngFree {
  void operator()(void* Adr) const { std::free(Adr); }
};

// An encoded PNG file and its length.
struct PngFile {
  std::unique_ptr<void, SpngFree> Data;
  int32_t Size = 0;
};

// Encodes `Width` by `Height` pixels of `Index` (one palette index 0..15 a pixel, row by row) as a
// 4-bit indexed PNG with the 16 palette entries `Palette` (R, G, B, 8 bits each), every pixel
// enlarged to `Scale` by `Scale`. Returns the reason for a failure (too large a PNG included), or
// an empty text.
std::string encodepng(int32_t Width, int32_t Height, const uint8_t* Index, const uint8_t* Palette,
                      int32_t Scale, PngFile* Out);

#endif  // LODRANE_ROMPIC_PNG_H_

// PNG writing through libspng: a picture's rows, one palette index 0..15 a pixel, written as a
// 4-bit indexed PNG, each pixel enlarged to a square of pixels.
#ifndef LODRANE_ROMPIC_PNGWRITE_H_
#define LODRANE_ROMPIC_PNGWRITE_H_

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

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

// Fills `Row` with row `y` of a picture, one palette index 0..15 a pixel.
using RowSource = std::function<void(int32_t y, uint8_t* Row)>;

// encodepng with the rows from `Rows`, each asked for once, top to bottom: only a row of the
// picture is held at a time.
std::string encoderows(int32_t Width, int32_t Height, const RowSource& Rows, const uint8_t* Palette,
                       int32_t Scale, PngFile* Out);

#endif  // LODRANE_ROMPIC_PNGWRITE_H_

// Test support: small PNG files of any colour type, bit depth and interlacing made with libspng,
// so that the tests build every input they read themselves.
#ifndef LODRANE_ROMPIC_TESTPNG_H_
#define LODRANE_ROMPIC_TESTPNG_H_

#include <array>
#include <cstdint>
#include <vector>

#include "reference.h"

// What a test PNG holds.
struct PngPlan {
  uint32_t Width = 1;
  uint32_t Height = 1;
  uint8_t ColourType = 3;                    // 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGBA
  uint8_t Depth = 8;                         // bits a sample
  bool Adam7 = false;                        // interlaced
  std::vector<std::array<uint8_t, 3>> Plte;  // PLTE entries, for indexed (or suggested)
  std::vector<uint8_t> TrnsAlpha;            // tRNS for indexed: alpha of the first entries
  bool TrnsKey = false;                      // tRNS for grey or RGB: the colour key below
  std::array<uint16_t, 3> Key{};             // grey in [0], or R, G, B
  uint32_t Gama = 0;                         // gAMA value times 100000; 0 for none
  // Every sample of every pixel, row by row, channel by channel, at `Depth` bits.
  std::vector<uint16_t> Samples;
};

// The PNG file for `Plan`.
Bytes MakePng(const PngPlan& Plan);

// An RGB image of 8-bit samples: `Rgb` holds R, G, B of each pixel.
PngPlan RgbPlan(uint32_t Width, uint32_t Height, const std::vector<uint8_t>& Rgb);

// An indexed image of `Depth`-bit indices, `Width` pixels a row, with palette `Plte`.
PngPlan IndexedPlan(uint8_t Depth, uint32_t Width, const std::vector<uint16_t>& Indices,
                    const std::vector<std::array<uint8_t, 3>>& Plte);

// A PNG chunk: its length, `Type`, `Data` and its CRC.
Bytes Chunk(const char* Type, const Bytes& Data);

// `Png` with the chunks `Chunks` (already made) put right after IHDR.
Bytes AfterIhdr(const Bytes& Png, const Bytes& Chunks);

// Where each chunk of `Png` begins, after the signature.
std::vector<size_t> ChunkStarts(const Bytes& Png);

// A zlib stream that inflates to `Count` zero bytes, made piece by piece.
Bytes DeflatedZeros(size_t Count);

#endif  // LODRANE_ROMPIC_TESTPNG_H_

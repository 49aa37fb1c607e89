// The 16-colour reduction: 15-bit colours (5 bits each of R, G, B) mapped onto at most 16 palette
// entries, exactly when few enough colours are used, otherwise by greedy box splitting, a few
// k-means passes and nearest-colour mapping, with optional Floyd-Steinberg dithering.
#ifndef LODRANE_ROMPIC_REDUCE_H_
#define LODRANE_ROMPIC_REDUCE_H_

#include <cstdint>
#include <vector>

// Bit 15 of a pixel's colour: the pixel is fully transparent.
constexpr uint16_t kTransparent = 0x8000;

// A picture's palette and pixels as the reduction chose them.
struct Reduction {
  // 16 palette entries as 15-bit colours (R in bits 14..10, G in 9..5, B in 4..0), in the order
  // in which the pixels first use them, row by row; entries no pixel uses are black and last.
  // With transparent pixels, entry 0 is theirs (black) and the colours take entries 1..15.
  std::vector<uint16_t> Palette;
  std::vector<uint8_t> Index;  // each pixel's palette entry
  int32_t Colours = 0;         // distinct colours of the pixels that are not transparent
  int32_t Room = 16;           // entries the colours could take: 15 with transparent pixels
  bool Reduced = false;        // Colours was more than Room, so colours were merged
};

// Maps the `Count` pixels of `Colour` (15-bit colours, or kTransparent), rows of `Width` pixels,
// onto 16 entries; `Dither` diffuses each pixel's error Floyd-Steinberg fashion when the colours
// had to be reduced.
Reduction reduce(const uint16_t* Colour, int32_t Count, int32_t Width, bool Dither);

// Squared distance between two 15-bit colours, in 5-bit units.
int32_t distance(uint16_t A, uint16_t B);

#endif  // LODRANE_ROMPIC_REDUCE_H_

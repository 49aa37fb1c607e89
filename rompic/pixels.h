// Packed pixels apart from their colours, as `peek --pixels` shows and compares them: the bytes a
// merge lays from converted byte 32 on (the pixels packed two to a byte, the byte after an odd
// count of pairs completing the last word), shown with a palette given apart, or in grey.
#ifndef LODRANE_ROMPIC_PIXELS_H_
#define LODRANE_ROMPIC_PIXELS_H_

#include <cstdint>
#include <string>

#include "merge.h"
#include "picture.h"

// Checks that `Pixels` pixels, `Width` a row, fit a picture file and that their packed pixels
// merged alone at `Off` lie inside a `RomSize`-byte ROM image under the merge's range rule; fills
// `*Plan` (its Bytes are the ROM image's bytes to read from `Off` on). Returns why not, or "".
std::string pixelsplan(int32_t RomSize, int32_t Off, int64_t Pixels, int32_t Width,
                       MergePlan* Plan);

// The merge plan of the packed pixels alone of the `Size`-byte picture file at `Off` into a
// `RomSize`-byte ROM image, its Bytes being those to read from `Off` on; why not (a picture of
// fewer than 2 pixels, which has no packed pixels to compare), or "".
std::string pixelslikeplan(int32_t RomSize, int32_t Size, int32_t Off, MergePlan* Plan);

// Fills the 48 bytes of `Palette` (R, G, B) with the 16 grey levels: index k as (17k, 17k, 17k).
void greypalette(uint8_t* Palette);

// Fills the 48 bytes of `Palette` (R, G, B) with the colours of `Given` as the hardware shows
// them: each 5-bit component widened to 8 bits.
void shownpalette(const GivenPalette& Given, uint8_t* Palette);

// The view of `Pixels` pixels, `Width` a row, packed alone and merged at an offset, from the
// `Bytes` (even) bytes `Laid` that the ROM image holds from that offset on, shown with the 48
// bytes of `Palette`: undoes the merge's byte exchange in place and points into `Laid`.
View pixelsview(uint8_t* Laid, int64_t Bytes, int32_t Pixels, int32_t Width,
                const uint8_t* Palette);

#endif  // LODRANE_ROMPIC_PIXELS_H_

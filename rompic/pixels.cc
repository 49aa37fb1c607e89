#include "pixels.h"

#include <cstring>
#include <utility>

#include "convert.h"
#include "convert16.h"
#include "pngread.h"

std::string pixelsplan(int32_t RomSize, int32_t Off, int64_t Pixels, int32_t Width,
                       MergePlan* Plan) {
  return sizedplan(RomSize, Off, Pixels, Width, 0, Plan);
}

std::string pixelslikeplan(int32_t RomSize, int32_t Size, int32_t Off, MergePlan* Plan) {
  if (Size < kHead) {
    return std::to_string(Size) + " bytes, shorter than the " + std::to_string(kHead) +
           "-byte head";
  }
  // No pixel of such a picture is merged: a comparison of nothing would pass whatever the ROM
  // image holds.
  if (Size - kHead < 2) return nopixelpair(Size - kHead);
  *Plan = planmerge(RomSize, Off, (Size - kHead) / 2);
  if (!Plan->Fits) return rangeerror(*Plan);
  return "";
}

void greypalette(uint8_t* Palette) {
  for (int32_t k = 0; k < 48; ++k) Palette[k] = static_cast<uint8_t>(17 * (k / 3));
}

void shownpalette(const GivenPalette& Given, uint8_t* Palette) {
  for (size_t k = 0; k < 16; ++k) {
    const uint32_t C = Given.Colours[k];
    Palette[3 * k] = widen(C >> 10 & 31u);
    Palette[3 * k + 1] = widen(C >> 5 & 31u);
    Palette[3 * k + 2] = widen(C & 31u);
  }
}

View pixelsview(uint8_t* Laid, int64_t Bytes, int32_t Pixels, int32_t Width,
                const uint8_t* Palette) {
  // Packed byte j was laid at (j with its lowest bit inverted), as the converted picture's bytes
  // from 32 on are: swapping each pair back gives the packed bytes.
  for (int64_t j = 0; j + 1 < Bytes; j += 2) std::swap(Laid[j], Laid[j + 1]);
  View V;
  V.Width = Width;
  V.Height = Pixels / Width;
  std::memcpy(V.Palette, Palette, sizeof V.Palette);
  V.Converted = Laid;
  V.Received = Bytes;
  V.First = 0;
  return V;
}

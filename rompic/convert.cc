#include "convert.h"

#include "convert16.h"

std::string nopixelpair(int32_t Pixels) {
  return std::to_string(Pixels) + " pixels, no whole pair: quorvin merges none of them";
}

std::string convertpart(uint8_t* File, int32_t Size, Part P, int32_t* From, int32_t* Length) {
  if (Size < kHead) {
    return std::to_string(Size) + " bytes, shorter than the " + std::to_string(kHead) +
           "-byte head";
  }
  const int32_t Pairs = (Size - kHead) / 2;
  if (P == Part::kPixels && Pairs == 0) {
    return nopixelpair(Size - kHead);
  }
  (void)convert16(File, Size);
  // quorvin merges 32 + Pairs bytes rounded up to even; the byte that completes an odd length is
  // the converted file's byte after them (the unpaired last pixel, or the file's own byte),
  // which lies inside the file since the pairs are packed below the pixels they came from.
  const int32_t Packed = Pairs + Pairs % 2;
  *From = P == Part::kPixels ? 32 : 0;
  *Length = P == Part::kColours ? 32 : P == Part::kPixels ? Packed : 32 + Packed;
  return "";
}

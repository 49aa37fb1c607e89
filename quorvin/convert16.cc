#include "convert16.h"

#include <cstring>

namespace {

// Pixels packed per step of the body loop: a few vector registers' worth.
constexpr int32_t kBlock = 64;

}  // namespace

void Convert_Pal(uint8_t* Src) {
  // Reads bytes 32..79 and writes bytes 0..31, so no entry is overwritten before it is read.
  for (int32_t i = 0; i < 16; ++i) {
    const uint32_t R = Src[32 + 3 * i] >> 3;
    const uint32_t G = Src[33 + 3 * i] >> 3;
    const uint32_t B = Src[34 + 3 * i] >> 3;
    const uint32_t RGBA = R << 11 | G << 6 | B << 1;
    Src[2 * i] = static_cast<uint8_t>(RGBA >> 8);
    Src[2 * i + 1] = static_cast<uint8_t>(RGBA);
  }
}

void Convert_Body(uint8_t* Src, int32_t Size) {
  // Pair k is written to byte 32 + k, below every byte that it or a later pair reads, so going
  // upwards never overwrites an unread pixel.
  const int32_t Pixels = Size - kHead;
  const uint8_t* In = Src + kHead;
  uint8_t* Out = Src + 32;
  int32_t i = 0;
  // Whole blocks first: a block's pixels are all copied out before its packed bytes are stored,
  // and those land below every pixel of the later blocks. Fixed-length loops over local copies
  // let compilers pack with vector instructions.
  for (; Pixels - i >= kBlock; i += kBlock) {
    uint8_t Pixel[kBlock];
    std::memcpy(Pixel, In + i, kBlock);
    uint8_t Packed[kBlock / 2];
    for (int32_t k = 0; k < kBlock / 2; ++k) {
      Packed[k] = static_cast<uint8_t>((Pixel[2 * k] << 4) + Pixel[2 * k + 1]);
    }
    std::memcpy(Out + i / 2, Packed, kBlock / 2);
  }
  for (; i + 1 < Pixels; i += 2) {
    // Formed in 8 bits: the first pixel's low half, plus the whole second byte with its carry
    // out of bit 7 dropped.
    Out[i / 2] = static_cast<uint8_t>((In[i] << 4) + In[i + 1]);
  }
  if (i < Pixels) Out[i / 2] = static_cast<uint8_t>(In[i] << 4);
}

int32_t convert16(uint8_t* Src, int32_t Size) {
  if (Size < kHead) return -1;
  Convert_Pal(Src);
  Convert_Body(Src, Size);
  return 32 + (Size - kHead) / 2;
}

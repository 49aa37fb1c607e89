#include "convert16.h"

#include <cstring>
#include <string>

namespace {

// Pixels packed per step of the body loop: whole pairs, two vector registers' worth.
constexpr int32_t kBlock = 32;

// Where the first pixel of a pair sits in the 16-bit word that holds the pair: the low byte on a
// little-endian machine, the high byte on a big-endian one.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned kFirstShift = 8;
#else
constexpr unsigned kFirstShift = 0;
#endif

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
  // and those land below every pixel of the later blocks. Fixed-length loops over a local copy,
  // read as 16-bit words, let compilers pack with vector shifts.
  for (; Pixels - i >= kBlock; i += kBlock) {
    uint16_t Pair[kBlock / 2];
    std::memcpy(Pair, In + i, kBlock);
    uint8_t Packed[kBlock / 2];
    for (int32_t k = 0; k < kBlock / 2; ++k) {
      const unsigned Word = Pair[k];
      const unsigned First = Word >> kFirstShift & 0xFFu;
      const unsigned Second = Word >> (8 - kFirstShift) & 0xFFu;
      Packed[k] = static_cast<uint8_t>((First << 4) + Second);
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

int32_t convertpicture(uint8_t* Src, int32_t Size, std::string* Error) {
  const int32_t Length = convert16(Src, Size);
  if (Length < 0) {
    *Error = "Picture Error: " + std::to_string(Size) + " bytes, shorter than the " +
             std::to_string(kHead) + "-byte head";
  }
  return Length;
}

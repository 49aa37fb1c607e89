#include "convert16.h"

#include <cstring>
#include <string>

#include "file/source.h"
#include "picturesource.h"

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

void Pack_Pairs(const uint8_t* In, int32_t Pairs, uint8_t* Out) {
  // Pair k is written to byte k, below or at the first byte that it or a later pair reads, so
  // going upwards never overwrites an unread pixel.
  int32_t k = 0;
  // Whole blocks first: a block's pixels are all copied out before its packed bytes are stored,
  // and those land below every pixel of the later blocks. Fixed-length loops over a local copy,
  // read as 16-bit words, let compilers pack with vector shifts.
  for (; Pairs - k >= kBlock / 2; k += kBlock / 2) {
    uint16_t Pair[kBlock / 2];
    std::memcpy(Pair, In + 2 * k, kBlock);
    uint8_t Packed[kBlock / 2];
    for (int32_t j = 0; j < kBlock / 2; ++j) {
      const unsigned Word = Pair[j];
      const unsigned First = Word >> kFirstShift & 0xFFu;
      const unsigned Second = Word >> (8 - kFirstShift) & 0xFFu;
      Packed[j] = static_cast<uint8_t>((First << 4) + Second);
    }
    std::memcpy(Out + k, Packed, kBlock / 2);
  }
  for (; k < Pairs; ++k) {
    // Formed in 8 bits: the first pixel's low half, plus the whole second byte with its carry
    // out of bit 7 dropped.
    Out[k] = static_cast<uint8_t>((In[2 * k] << 4) + In[2 * k + 1]);
  }
}

void Convert_Body(uint8_t* Src, int32_t Size) {
  // Pair k goes to byte 32 + k, below the bytes 80 + 2k on that it and the later pairs read.
  const int32_t Pixels = Size - kHead;
  const int32_t Pairs = Pixels / 2;
  Pack_Pairs(Src + kHead, Pairs, Src + 32);
  if (Pixels % 2 != 0) Src[32 + Pairs] = static_cast<uint8_t>(Src[kHead + 2 * Pairs] << 4);
}

int32_t convert16(uint8_t* Src, int32_t Size) {
  if (Size < kHead) return -1;
  Convert_Pal(Src);
  Convert_Body(Src, Size);
  return 32 + (Size - kHead) / 2;
}

bool ispng(const uint8_t* Src, int32_t Size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return Size >= 8 && std::memcmp(Src, kSignature, sizeof kSignature) == 0;
}

int32_t convertpicture(Source* Src, int32_t Size2, std::string* Error) {
  // The head, or the whole file when it is shorter: its first bytes tell a PNG image, which is
  // refused whatever its length, since the picture files are made from such images.
  uint8_t Head[kHead];
  const int32_t Got = Size2 < kHead ? Size2 : kHead;
  if (!readsource(Src, Head, Got)) {
    *Error = "File Error";
    return -1;
  }
  if (ispng(Head, Got)) {
    *Error = "Picture Error: a PNG image, not a picture file";
    return -1;
  }
  if (Size2 < kHead) {
    *Error = "Picture Error: " + std::to_string(Size2) + " bytes, shorter than the " +
             std::to_string(kHead) + "-byte head";
    return -1;
  }
  Convert_Pal(Head);
  if (!packsource(Src, Head)) {
    *Error = "File Error";
    return -1;
  }
  return 32 + (Size2 - kHead) / 2;
}

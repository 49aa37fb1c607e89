#include "merge.h"

#include <cstdio>

bool checkedadd(int32_t A, int32_t B, int32_t* Sum) { return !__builtin_add_overflow(A, B, Sum); }

bool merge(uint8_t* S1, int32_t Size1, const uint8_t* S2, int32_t Size2, int32_t Off,
           int32_t Size) {
  // Whole 16-bit words: an odd size is rounded up by one half-filled word.
  const int32_t Words = Size / 2 + Size % 2;
  int32_t Bytes = 0;
  int32_t End = 0;
  if (Off < 0 || !checkedadd(Words, Words, &Bytes) || !checkedadd(Off, Bytes, &End) ||
      End > Size1) {
    std::printf(" Range Error: %lld bytes at %x do not fit in %i bytes\n", 2LL * Words,
                static_cast<unsigned>(Off), Size1);
    return false;
  }
  if (Off % 2 != 0) std::printf("warning EVEN offset only !!\n");
  if (Size % 2 != 0) std::printf("warning EVEN size only !!\n");

  uint8_t* Dst = S1 + Off;
  const int32_t Pairs = Size / 2;
  for (int32_t i = 0; i < Pairs; ++i) {
    Dst[2 * i + 1] = S2[2 * i];
    Dst[2 * i] = S2[2 * i + 1];
  }
  if (Size > 0 && Size % 2 != 0) {
    // The half-filled last word: its first byte is the last source byte; its second is the byte
    // after the source data where the source buffer holds one, else the ROM byte stays as it was.
    Dst[Size] = S2[Size - 1];
    if (Size2 > Size) Dst[Size - 1] = S2[Size];
  }
  std::printf("%i bytes merged\n", Bytes);
  return true;
}

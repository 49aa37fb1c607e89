#include "merge.h"

#include <cstdio>
#include <cstring>

namespace {

// Bytes exchanged per step of the word loop: whole 16-bit words, one vector register.
constexpr int32_t kBlock = 16;

// Writes the first `Length` bytes of `Src` (`Length` even) to `Dst` with the two bytes of each
// 16-bit word exchanged. The buffers do not overlap.
void SwapWords(uint8_t* Dst, const uint8_t* Src, int32_t Length) {
  int32_t k = 0;
  // A block is copied into whole words and back, which compilers turn into vector shifts; a word
  // rotated by 8 bits has its bytes exchanged whatever the machine's byte order.
  for (; Length - k >= kBlock; k += kBlock) {
    uint16_t Words[kBlock / 2];
    std::memcpy(Words, Src + k, kBlock);
    for (uint16_t& Word : Words) Word = static_cast<uint16_t>(Word << 8 | Word >> 8);
    std::memcpy(Dst + k, Words, kBlock);
  }
  for (; k < Length; k += 2) {
    Dst[k + 1] = Src[k];
    Dst[k] = Src[k + 1];
  }
}

}  // namespace

bool checkedadd(int32_t A, int32_t B, int32_t* Sum) { return !__builtin_add_overflow(A, B, Sum); }

MergePlan planmerge(int32_t Size1, int32_t Off, int32_t Size) {
  MergePlan Plan{Size1, Off, Size, 0, false, Off % 2 != 0, Size % 2 != 0};
  // Whole 16-bit words: an odd size is rounded up by one half-filled word.
  const int32_t Words = Size / 2 + Size % 2;
  Plan.Bytes = 2 * static_cast<int64_t>(Words);
  int32_t Bytes = 0;
  int32_t End = 0;
  Plan.Fits =
      Off >= 0 && checkedadd(Words, Words, &Bytes) && checkedadd(Off, Bytes, &End) && End <= Size1;
  return Plan;
}

void laywords(uint8_t* S1, const uint8_t* S2, int32_t Size2, const MergePlan& Plan) {
  const int32_t Size = Plan.Size;
  uint8_t* Dst = S1 + Plan.Off;
  if (Size > 1) SwapWords(Dst, S2, Size - Size % 2);
  if (Size > 0 && Size % 2 != 0) {
    // The half-filled last word: its first byte is the last source byte; its second is the byte
    // after the source data where the source buffer holds one, else the ROM byte stays as it was.
    Dst[Size] = S2[Size - 1];
    if (Size2 > Size) Dst[Size - 1] = S2[Size];
  }
}

MergePlan mergewords(uint8_t* S1, int32_t Size1, const uint8_t* S2, int32_t Size2, int32_t Off,
                     int32_t Size) {
  const MergePlan Plan = planmerge(Size1, Off, Size);
  if (Plan.Fits) laywords(S1, S2, Size2, Plan);
  return Plan;
}

std::string rangeerror(const MergePlan& Plan) {
  char Text[96];
  (void)std::snprintf(Text, sizeof Text, "Range Error: %lld bytes at %x do not fit in %i bytes",
                      static_cast<long long>(Plan.Bytes), static_cast<unsigned>(Plan.Off),
                      Plan.Size1);
  return Text;
}

void printmerge(std::FILE* Out, const MergePlan& Plan) {
  if (!Plan.Fits) {
    (void)std::fprintf(Out, " %s\n", rangeerror(Plan).c_str());
    return;
  }
  if (Plan.OddOffset) (void)std::fputs("warning EVEN offset only !!\n", Out);
  if (Plan.OddSize) (void)std::fputs("warning EVEN size only !!\n", Out);
  (void)std::fprintf(Out, "%lld bytes merged\n", static_cast<long long>(Plan.Bytes));
}

bool merge(uint8_t* S1, int32_t Size1, const uint8_t* S2, int32_t Size2, int32_t Off,
           int32_t Size) {
  const MergePlan Plan = mergewords(S1, Size1, S2, Size2, Off, Size);
  printmerge(stdout, Plan);
  return Plan.Fits;
}

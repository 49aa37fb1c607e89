#include "merge.h"

#include <gtest/gtest.h>

#include "test.h"

namespace {

struct MergeCase {
  const char* Label;
  Bytes Source;  // the source data
  Bytes After;   // bytes the source buffer holds after the source data
  int32_t Off;
  bool Ok;          // whether the words fit
  Bytes Rom;        // the 8-byte ROM image afterwards; it starts as 8 bytes of EE
  const char* Out;  // the lines the merge reports
};

constexpr uint8_t E = 0xEE;

// Label, source data, bytes after it in its buffer, offset, result, ROM image afterwards, output.
// clang-format off
const MergeCase kMergeCases[] = {
    // Whole words.
    {"even size, even offset", {0x11, 0x22, 0x33, 0x44}, {}, 2, true,
     {E, E, 0x22, 0x11, 0x44, 0x33, E, E}, "4 bytes merged\n"},
    {"fills the image", {1, 2, 3, 4, 5, 6, 7, 8}, {}, 0, true,
     {2, 1, 4, 3, 6, 5, 8, 7}, "8 bytes merged\n"},
    {"ends at the last byte", {0xAA, 0xBB}, {}, 6, true,
     {E, E, E, E, E, E, 0xBB, 0xAA}, "2 bytes merged\n"},
    {"odd offset", {0xAA, 0xBB}, {}, 3, true,
     {E, E, E, 0xBB, 0xAA, E, E, E}, "warning EVEN offset only !!\n2 bytes merged\n"},
    {"no data", {}, {}, 0, true,
     {E, E, E, E, E, E, E, E}, "0 bytes merged\n"},
    // An odd size: the last word is half filled.
    {"odd size, nothing after the data", {0x11, 0x22, 0x33}, {}, 4, true,
     {E, E, E, E, 0x22, 0x11, E, 0x33}, "warning EVEN size only !!\n4 bytes merged\n"},
    {"odd size, the buffer holds a byte after the data", {0x11, 0x22, 0x33}, {0x44}, 4, true,
     {E, E, E, E, 0x22, 0x11, 0x44, 0x33}, "warning EVEN size only !!\n4 bytes merged\n"},
    {"one byte", {0x5A}, {}, 0, true,
     {E, 0x5A, E, E, E, E, E, E}, "warning EVEN size only !!\n2 bytes merged\n"},
    {"odd offset and odd size", {0x11, 0x22, 0x33}, {}, 1, true,
     {E, 0x22, 0x11, E, 0x33, E, E, E},
     "warning EVEN offset only !!\nwarning EVEN size only !!\n4 bytes merged\n"},
    {"odd size rounded up to the last byte", {1, 2, 3, 4, 5, 6, 7}, {}, 0, true,
     {2, 1, 4, 3, 6, 5, E, 7}, "warning EVEN size only !!\n8 bytes merged\n"},
    // Outside the image: nothing changes and no warning is printed.
    {"rounded-up word past the end", {1, 2, 3, 4, 5, 6, 7}, {}, 1, false,
     {E, E, E, E, E, E, E, E}, " Range Error: 8 bytes at 1 do not fit in 8 bytes\n"},
    {"starts at the end", {0xAA, 0xBB}, {}, 8, false,
     {E, E, E, E, E, E, E, E}, " Range Error: 2 bytes at 8 do not fit in 8 bytes\n"},
    {"longer than the image", Bytes(10, 1), {}, 0, false,
     {E, E, E, E, E, E, E, E}, " Range Error: 10 bytes at 0 do not fit in 8 bytes\n"},
    {"negative odd offset", {0xAA, 0xBB}, {}, -3, false,
     {E, E, E, E, E, E, E, E}, " Range Error: 2 bytes at fffffffd do not fit in 8 bytes\n"},
    {"offset at the 32-bit limit", {0xAA, 0xBB}, {}, INT32_MAX, false,
     {E, E, E, E, E, E, E, E}, " Range Error: 2 bytes at 7fffffff do not fit in 8 bytes\n"},
    {"end past the 32-bit limit", {1, 2, 3}, {}, INT32_MAX - 1, false,
     {E, E, E, E, E, E, E, E}, " Range Error: 4 bytes at 7ffffffe do not fit in 8 bytes\n"},
};
// clang-format on

TEST(Merge, LaysWordsByteExchanged) {
  for (const MergeCase& Case : kMergeCases) {
    Bytes Rom(8, E);
    Bytes Source = Case.Source;
    Source.insert(Source.end(), Case.After.begin(), Case.After.end());
    const Bytes SourceBefore = Source;
    const MergePlan Plan =
        mergewords(Rom.data(), 8, Source.data(), static_cast<int32_t>(Source.size()), Case.Off,
                   static_cast<int32_t>(Case.Source.size()));
    EXPECT_EQ(Plan.Fits, Case.Ok) << Case.Label;
    EXPECT_EQ(Hex(Rom), Hex(Case.Rom)) << Case.Label;
    EXPECT_EQ(reportlines(Plan), Case.Out) << Case.Label;
    EXPECT_EQ(Source, SourceBefore) << Case.Label;
  }
}

TEST(Merge, CountsPastTheLimitWithoutOverflow) {
  // A 2147483647-byte source rounds up to 2147483648 bytes, which no 32-bit count holds.
  const MergePlan Plan = planmerge(8, 0, INT32_MAX);
  EXPECT_FALSE(Plan.Fits);
  EXPECT_EQ(rangeerror(Plan), "Range Error: 2147483648 bytes at 0 do not fit in 8 bytes");
}

TEST(Merge, MatchesTheByteRuleOnRandomData) {
  // Every size up to several word blocks, then sizes on either side of larger block multiples.
  std::mt19937 Gen(20261222);
  for (const int32_t Size : LengthsAround(70, {128, 256, 1024, 4096})) {
    for (const int32_t Off : {0, 1, 2, 3, 16, 17}) {
      // After: bytes the source buffer holds after the data; Skew: bytes before the data in it.
      for (const int32_t After : {0, 1}) {
        for (const int32_t Skew : {0, 1}) {
          // Exact-size buffers, so that the sanitizer sees any access past either end; the ROM
          // image ends right after the words or up to two bytes later.
          const int32_t Size1 = Off + Size + Size % 2 + Size % 3;
          Bytes Rom = RandomBytes(static_cast<size_t>(Size1), Gen);
          const Bytes SourceBuffer =
              RandomBytes(static_cast<size_t>(Skew) + static_cast<size_t>(Size + After), Gen);
          const uint8_t* Source = SourceBuffer.data() + Skew;
          const Bytes Want = refmerge(Rom, Bytes(Source, Source + Size + After), Off, Size);
          const bool Ok = mergewords(Rom.data(), Size1, Source, Size + After, Off, Size).Fits;
          const ptrdiff_t Diff = FirstDifference(Rom, Want);
          ASSERT_TRUE(Ok && Diff < 0)
              << "size " << Size << ", offset " << Off << ", " << After << " byte(s) after, skew "
              << Skew << ": merge returned " << Ok << ", first wrong ROM byte " << Diff;
        }
      }
    }
  }
}

}  // namespace

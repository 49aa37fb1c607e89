/*
 * Holds convertpart to the result of refconvert on files of an 80-byte head and 0 to 9 pixels. The
 * expected bytes of each part are cut from that result, and convertpart must mark out the same
 * ones in its own copy of the file, or say why there are none. A file one byte short of its head
 * comes last.
 */
#include "convert.h"

#include <gtest/gtest.h>

#include <string>

#include "reference.h"
#include "test.h"

namespace {

TEST(ConvertPart, TheBytesQuorvinMergesForEveryPixelCountModuloFour) {
  for (int32_t Pixels = 0; Pixels <= 9; ++Pixels) {
    // A head of readable bytes, then pixels, some above 15.
    Bytes File = Ramp(80, 0x30);
    for (int32_t k = 0; k < Pixels; ++k) File.push_back(static_cast<uint8_t>(k * 5 + 9));
    int64_t Length = 0;
    const Bytes Converted = refconvert(File, &Length);
    // What a merge lays: the converted length rounded up to even, the byte after it completing
    // an odd one.
    const Bytes Laid(Converted.begin(), Converted.begin() + Length + Length % 2);
    // Part, the bytes expected.
    const struct {
      Part P;
      Bytes Want;
    } Cases[] = {{Part::kWhole, Laid},
                 {Part::kColours, Bytes(Laid.begin(), Laid.begin() + 32)},
                 {Part::kPixels, Bytes(Laid.begin() + 32, Laid.end())}};
    for (const auto& C : Cases) {
      const std::string Label =
          std::to_string(Pixels) + " pixels, part " + std::to_string(static_cast<int>(C.P));
      // The conversion works in place, so each part needs a copy not yet converted.
      Bytes Work = File;
      int32_t From = -1;
      int32_t Got = -1;
      const std::string Error =
          convertpart(Work.data(), static_cast<int32_t>(Work.size()), C.P, &From, &Got);
      // Only the pixel part can be empty, at 0 or 1 pixels.
      if (C.Want.empty()) {
        EXPECT_EQ(Error,
                  std::to_string(Pixels) + " pixels, no whole pair: quorvin merges none of them")
            << Label;
        continue;
      }
      ASSERT_EQ(Error, "") << Label;
      // Six pixels make 3 pairs, so the pixel part starts at 32 and is 4 bytes long.
      EXPECT_EQ(Hex(Bytes(Work.begin() + From, Work.begin() + From + Got)), Hex(C.Want)) << Label;
    }
  }
  Bytes Short(79, 0);
  int32_t From = 0;
  int32_t Length = 0;
  EXPECT_EQ(convertpart(Short.data(), 79, Part::kColours, &From, &Length),
            "79 bytes, shorter than the 80-byte head");
}

}  // namespace

/*
 * Encodes a tiny picture at three scales, decodes each PNG and compares size, palette and pixels
 * with the source.
 */
#include "pngwrite.h"

#include <gtest/gtest.h>

#include "pngread.h"
#include "testpng.h"

namespace {

TEST(EncodePng, WritesFourBitIndexedThatDecodesBackEnlarged) {
  uint8_t Palette[48];
  // All 48 bytes differ, up to 47 * 5 + 1 = 236, so swapped entries or components would show.
  for (int k = 0; k < 48; ++k) Palette[k] = static_cast<uint8_t>(k * 5 + 1);
  const Bytes Index = {0, 1, 15, 14, 7, 8};  // 3 by 2
  // Scales 1 and 3 give odd widths, 3 and 9, whose rows end in a half-used byte.
  for (const int32_t Scale : {1, 2, 3}) {
    PngFile Out;
    ASSERT_EQ(encodepng(3, 2, Index.data(), Palette, Scale, &Out), "");
    PngImage Img;
    ASSERT_EQ(decodepng(static_cast<const uint8_t*>(Out.Data.get()), Out.Size, &Img), "");
    EXPECT_EQ(Img.Head.Width, 3 * Scale);
    EXPECT_EQ(Img.Head.Height, 2 * Scale);
    EXPECT_EQ(Img.Head.Palette, Bytes(Palette, Palette + 48));
    Bytes Want;
    for (int32_t y = 0; y < 2 * Scale; ++y) {
      for (int32_t x = 0; x < 3 * Scale; ++x)
        Want.push_back(Index[static_cast<size_t>(y / Scale) * 3 + static_cast<size_t>(x / Scale)]);
    }
    EXPECT_EQ(Img.Index, Want) << "scale " << Scale;
    // The PNG says 4 bits, indexed: IHDR bit depth and colour type.
    const auto* P = static_cast<const uint8_t*>(Out.Data.get());
    // Offset 24 follows the 8-byte signature and the chunk's length, type, width and height, 4
    // bytes each.
    EXPECT_EQ(P[24], 4);
    EXPECT_EQ(P[25], 3);
  }
}

}  // namespace

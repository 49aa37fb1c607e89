#include "pixels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test.h"

namespace {

TEST(PeekPixels, PlanViewAndPalettes) {
  // Pixels, the ROM image bytes a merge of the packed pixels alone covers: whole pairs, rounded up
  // to even.
  const struct {
    int32_t Pixels;
    int64_t Bytes;
  } Cases[] = {{1, 0}, {2, 2}, {4, 2}, {5, 2}, {6, 4}, {7, 4}, {8, 4}};
  for (const auto& C : Cases) {
    MergePlan Plan{};
    EXPECT_EQ(pixelsplan(64, 3, C.Pixels, 1, &Plan), "") << C.Pixels;
    EXPECT_EQ(Plan.Bytes, C.Bytes) << C.Pixels;
  }
  MergePlan Plan{};
  EXPECT_EQ(pixelsplan(64, 61, 8, 4, &Plan), "Range Error: 4 bytes at 3d do not fit in 64 bytes");
  EXPECT_EQ(pixelsplan(64, 0, 8, 3, &Plan).rfind("width 3 does not divide 8 pixels", 0), 0u);
  EXPECT_EQ(pixelslikeplan(64, 79, 0, &Plan), "79 bytes, shorter than the 80-byte head");
  EXPECT_EQ(pixelslikeplan(64, 81, 0, &Plan),
            "1 pixels, no whole pair: quorvin merges none of them");
  EXPECT_EQ(pixelslikeplan(64, 80 + 7, 1, &Plan), "");
  EXPECT_EQ(Plan.Size, 3);
  EXPECT_EQ(Plan.Bytes, 4);
  // 7 pixels laid from packed bytes 12 34 56 70 (each pair exchanged), shown 7 a row.
  Bytes Laid = {0x34, 0x12, 0x70, 0x56};
  uint8_t Grey[48];
  greypalette(Grey);
  const View V = pixelsview(Laid.data(), 4, 7, 7, Grey);
  std::vector<uint8_t> Row(7);
  viewrow(V, 0, Row.data());
  EXPECT_EQ(Hex(Bytes(Row.begin(), Row.end())), Hex(Bytes{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(V.Palette[3 * 15], 255);
  EXPECT_EQ(V.Palette[3 * 1 + 2], 17);
  // With 5 pixels the byte of the last lies past the laid bytes: it shows index 0.
  Laid = {0x34, 0x12};
  const View Five = pixelsview(Laid.data(), 2, 5, 5, Grey);
  Row.assign(5, 9);
  viewrow(Five, 0, Row.data());
  EXPECT_EQ(Hex(Bytes(Row.begin(), Row.end())), Hex(Bytes{1, 2, 3, 4, 0}));
  // A given palette as the hardware shows it.
  GivenPalette Given;
  Given.Colours[2] = 31 << 10 | 16 << 5 | 1;
  uint8_t Shown[48];
  shownpalette(Given, Shown);
  EXPECT_EQ(Hex(Bytes(Shown + 6, Shown + 9)), Hex(Bytes{255, 132, 8}));
}

}  // namespace

#include "convert16.h"

#include <gtest/gtest.h>

#include "test.h"
#include "wholefile.h"

namespace {

// A picture file: 32 bytes of `Fill`, the palette (entries not given are black), then the pixels.
Bytes Picture(const std::vector<std::array<uint8_t, 3>>& Palette, const Bytes& Pixels,
              uint8_t Fill = 0xEE) {
  Bytes File(32, Fill);
  for (size_t i = 0; i < 16; ++i) {
    for (size_t c = 0; c < 3; ++c) File.push_back(i < Palette.size() ? Palette[i][c] : 0);
  }
  File.insert(File.end(), Pixels.begin(), Pixels.end());
  return File;
}

// Converts `File` in place and returns the converted length.
int32_t Convert(Bytes& File) { return convert16(File.data(), static_cast<int32_t>(File.size())); }

TEST(Convert16, WorkedExample) {
  // Entries 0, 1, 2 and 15 are given; the rest stay black.
  std::vector<std::array<uint8_t, 3>> Palette(16, {0, 0, 0});
  Palette[0] = {255, 128, 8};
  Palette[1] = {8, 8, 8};
  Palette[2] = {7, 7, 7};
  Palette[15] = {255, 255, 255};
  Bytes File = Picture(Palette, {0x01, 0x0F, 0x03, 0xF5});
  const Bytes Before = File;
  ASSERT_EQ(Convert(File), 34);
  Bytes Want = {0xFC, 0x02, 0x08, 0x42};
  Want.resize(30, 0x00);
  Want.insert(Want.end(), {0xFF, 0xFE, 0x1F, 0x25});
  // With an even pixel count every byte from the converted length on is the file's own.
  Want.insert(Want.end(), Before.begin() + 34, Before.end());
  EXPECT_EQ(Hex(File), Hex(Want));
}

TEST(Convert16, PaletteKeepsFiveBitsOfEachComponent) {
  // R, G, B; the word's bytes, high byte first.
  const struct {
    uint8_t R, G, B;
    uint8_t High, Low;
  } Cases[] = {
      {0, 0, 0, 0x00, 0x00},       {7, 7, 7, 0x00, 0x00},       {8, 8, 8, 0x08, 0x42},
      {248, 248, 248, 0xFF, 0xFE}, {255, 255, 255, 0xFF, 0xFE}, {255, 0, 0, 0xF8, 0x00},
      {128, 0, 0, 0x80, 0x00},     {0, 255, 0, 0x07, 0xC0},     {0, 0, 255, 0x00, 0x3E},
      {255, 128, 8, 0xFC, 0x02},
  };
  for (const auto& Case : Cases) {
    // The entry is placed last, so the words before it show that entries do not mix.
    std::vector<std::array<uint8_t, 3>> Palette(16, {0, 0, 0});
    Palette[15] = {Case.R, Case.G, Case.B};
    Bytes File = Picture(Palette, {});
    ASSERT_EQ(Convert(File), 32);
    Bytes Want(30, 0x00);
    Want.insert(Want.end(), {Case.High, Case.Low});
    EXPECT_EQ(Hex(Bytes(File.begin(), File.begin() + 32)), Hex(Want))
        << "entry (" << +Case.R << ", " << +Case.G << ", " << +Case.B << ")";
  }
}

TEST(Convert16, PacksPixelBytesInEightBits) {
  // First and second pixel byte of a pair, packed byte.
  const struct {
    uint8_t B1, B2, Packed;
  } Cases[] = {
      {0x01, 0x0F, 0x1F}, {0x0F, 0x00, 0xF0}, {0x12, 0x34, 0x54},
      {0x0F, 0x10, 0x00}, {0xFF, 0xFF, 0xEF}, {0x10, 0x05, 0x05},
  };
  for (const auto& Case : Cases) {
    Bytes File = Picture({}, {Case.B1, Case.B2});
    ASSERT_EQ(Convert(File), 33);
    EXPECT_EQ(File[32], Case.Packed) << "pair (" << Hex({Case.B1}) << ", " << Hex({Case.B2}) << ")";
  }
}

TEST(Convert16, LengthAndTheByteAfterThePairs) {
  // Pixels, converted length, the bytes from offset 32 to the converted length and one past it.
  // A lone last pixel goes to the high half of the byte after the pairs; with an even count that
  // byte is the file's own (here a palette byte, 0x00).
  const struct {
    Bytes Pixels;
    int32_t Length;
    Bytes Tail;
  } Cases[] = {
      {{}, 32, {0x00}},
      {{0x07}, 32, {0x70}},
      {{0x01, 0x02}, 33, {0x12, 0x00}},
      {{0x01, 0x02, 0x0C}, 33, {0x12, 0xC0}},
      {{0x01, 0x02, 0x03, 0x04}, 34, {0x12, 0x34, 0x00}},
      {{0x01, 0x02, 0x03, 0x04, 0x1D}, 34, {0x12, 0x34, 0xD0}},
  };
  for (const auto& Case : Cases) {
    Bytes File = Picture({}, Case.Pixels);
    EXPECT_EQ(Convert(File), Case.Length) << "pixels " << Hex(Case.Pixels);
    EXPECT_EQ(
        Hex(Bytes(File.begin() + 32, File.begin() + 32 + static_cast<ptrdiff_t>(Case.Tail.size()))),
        Hex(Case.Tail))
        << "pixels " << Hex(Case.Pixels);
  }
}

TEST(Convert16, NeverReadsTheFirst32Bytes) {
  const std::vector<std::array<uint8_t, 3>> Palette = {{10, 20, 30}, {200, 100, 50}};
  Bytes A = Picture(Palette, Ramp(9), 0x00);
  Bytes B = Picture(Palette, Ramp(9), 0xFF);
  ASSERT_EQ(Convert(A), Convert(B));
  EXPECT_EQ(A, B);
}

TEST(Convert16, MatchesThePerPixelRuleOnRandomData) {
  // Every pixel count up to several blocks, then counts on either side of larger block multiples.
  std::mt19937 Gen(20261222);
  for (const int32_t Count : LengthsAround(140, {256, 1024, 4096, 65536})) {
    // An exact-size buffer, so that the sanitizer sees any access past its end.
    Bytes File = RandomBytes(static_cast<size_t>(kHead) + static_cast<size_t>(Count), Gen);
    int64_t Length = 0;
    const Bytes Want = refconvert(File, &Length);
    ASSERT_EQ(Convert(File), Length) << Count << " pixels";
    const ptrdiff_t Diff = FirstDifference(File, Want);
    ASSERT_LT(Diff, 0) << Count << " pixels: first wrong byte " << Diff;
  }
}

TEST(Convert16, RefusesAFileShorterThanTheHead) {
  for (const size_t Size : {size_t{1}, size_t{31}, size_t{79}}) {
    Bytes File = Ramp(Size);
    EXPECT_EQ(Convert(File), -1) << Size << " bytes";
    EXPECT_EQ(File, Ramp(Size)) << Size << " bytes";
  }
}

// `Head` followed by `Rest` bytes counting up.
Bytes Starting(Bytes Head, size_t Rest) {
  const Bytes Tail = Ramp(Rest);
  Head.insert(Head.end(), Tail.begin(), Tail.end());
  return Head;
}

TEST(Convert16, PictureStepRefusesWhatIsNoPictureFile) {
  const Bytes Png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const Bytes NearlyPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\r'};
  const std::string PngError = "Picture Error: a PNG image, not a picture file";
  // Label, the file, the converted length (-1: refused), the error.
  const struct {
    const char* Label;
    Bytes File;
    int32_t Length;
    std::string Error;
  } Cases[] = {
      {"1 byte", Ramp(1), -1, "Picture Error: 1 bytes, shorter than the 80-byte head"},
      {"79 bytes", Ramp(79), -1, "Picture Error: 79 bytes, shorter than the 80-byte head"},
      {"the PNG signature alone", Png, -1, PngError},
      {"a PNG image shorter than the head", Starting(Png, 59), -1, PngError},
      {"a PNG image", Starting(Png, 440), -1, PngError},
      {"the signature's last byte changed", Starting(NearlyPng, 440), 32 + 184, ""},
      {"7 bytes of the signature", Bytes(Png.begin(), Png.begin() + 7), -1,
       "Picture Error: 7 bytes, shorter than the 80-byte head"},
      {"one pixel", Ramp(81), 32, ""},
  };
  for (const auto& Case : Cases) {
    Source Src;
    buffersource(Case.File.data(), static_cast<int32_t>(Case.File.size()), &Src);
    std::string Error;
    EXPECT_EQ(convertpicture(&Src, static_cast<int32_t>(Case.File.size()), &Error), Case.Length)
        << Case.Label;
    EXPECT_EQ(Error, Case.Error) << Case.Label;
  }
}

}  // namespace

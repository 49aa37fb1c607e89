#include "picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "test.h"
#include "testpng.h"

namespace {

// The picture file made from the PNG file `Png`.
Made MakeFrom(const Bytes& Png, bool Exact, bool Dither) {
  PngInput In;
  In.Adr = Png.data();
  In.Size = static_cast<int64_t>(Png.size());
  return makepicture(In, Exact, Dither);
}

// The picture file made from the PNG for `Plan`, onto `Given` when it is not null.
Made MakeFrom(const PngPlan& Plan, bool Exact, bool Dither, const GivenPalette* Given = nullptr) {
  const Bytes Png = MakePng(Plan);
  PngInput In;
  In.Adr = Png.data();
  In.Size = static_cast<int64_t>(Png.size());
  return makepicture(In, Exact, Dither, Given);
}

// An indexed plan of 8-bit indices, `Width` pixels a row.
PngPlan Indexed(uint32_t Width, const std::vector<uint16_t>& Indices,
                const std::vector<std::array<uint8_t, 3>>& Plte) {
  return IndexedPlan(8, Width, Indices, Plte);
}

// The head bytes 32..79 for 16 palette entries.
Bytes PaletteBytes(const Bytes& File) { return Bytes(File.begin() + 32, File.begin() + 80); }

TEST(Signature, LayoutAndTheChecksThatReadIt) {
  Bytes File(80 + 6, 0xEE);
  writesignature(File.data(), 3, 2);
  const Bytes Want = {'r', 'o', 'm', 'p', 'i', 'c', 1, 0, 3, 0, 0, 0, 2, 0, 0, 0,
                      0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Hex(Bytes(File.begin(), File.begin() + 32)), Hex(Want));
  EXPECT_EQ(File[32], 0xEE) << "the signature reaches past byte 31";
  EXPECT_EQ(signaturewidth(File.data(), 86), 3);
  // Label, byte changed, its new value: each makes the signature unusable.
  const struct {
    const char* Label;
    size_t At;
    uint8_t Value;
  } Cases[] = {{"magic", 0, 'R'},
               {"version", 6, 2},
               {"width times height", 8, 2},
               {"height", 12, 3},
               {"width 0", 8, 0}};
  for (const auto& C : Cases) {
    Bytes Bad = File;
    Bad[C.At] = C.Value;
    EXPECT_EQ(signaturewidth(Bad.data(), 86), 0) << C.Label;
  }
  EXPECT_EQ(signaturewidth(File.data(), 85), 0) << "a pixel short";
  // Width times height is taken whole: 2 x 0x80000003 wraps to 6 in 32 bits, the file's count.
  Bytes Wrapped = File;
  writesignature(Wrapped.data(), 2, static_cast<int32_t>(0x80000003u));
  EXPECT_EQ(signaturewidth(Wrapped.data(), 86), 0) << "2 x 0x80000003";
  EXPECT_EQ(signaturewidth(File.data(), 79), 0) << "shorter than the head";
}

TEST(MakePicture, IndexedKeepsIndicesAndEntryOrderWithFiveBitColours) {
  // Unsorted, with a duplicate (1 and 3) and an unused entry (4); 20 entries, only 16 used.
  std::vector<std::array<uint8_t, 3>> Plte = {
      {255, 128, 8}, {3, 250, 129}, {77, 77, 77}, {3, 250, 129}, {1, 2, 3}};
  for (int k = 5; k < 20; ++k) Plte.push_back({static_cast<uint8_t>(12 * k), 0, 0});
  const std::vector<uint16_t> Indices = {2, 0, 1, 3, 15, 2};
  const Made M = MakeFrom(Indexed(3, Indices, Plte), true, false);
  ASSERT_EQ(M.Error, "");
  EXPECT_TRUE(M.Warnings.empty());
  ASSERT_EQ(M.File.size(), 86u);
  EXPECT_EQ(signaturewidth(M.File.data(), 86), 3);
  EXPECT_EQ(Bytes(M.File.begin() + 80, M.File.end()), Bytes({2, 0, 1, 3, 15, 2}));
  // Each component's 5-bit value widened: 128 (16) gives 132, 250 (31) 255, 129 (16) 132.
  Bytes Want = {255, 132, 8, 0, 255, 132, 74, 74, 74, 0, 255, 132, 0, 0, 0};
  for (int k = 5; k < 16; ++k)
    Want.insert(Want.end(), {widen(static_cast<uint32_t>(12 * k) >> 3), 0, 0});
  EXPECT_EQ(Hex(PaletteBytes(M.File)), Hex(Want));
}

TEST(MakePicture, ColoursPastSixteenAreReducedOrRefused) {
  std::vector<uint8_t> Rgb;
  for (int k = 0; k < 17; ++k) Rgb.insert(Rgb.end(), {static_cast<uint8_t>(8 * k), 0, 0});
  const Bytes Img = MakePng(RgbPlan(17, 1, Rgb));
  const Made Reduced = MakeFrom(Img, false, false);
  EXPECT_EQ(Reduced.Error, "");
  ASSERT_EQ(Reduced.Warnings.size(), 2u);
  EXPECT_EQ(Reduced.Warnings[0], "warning: 17 colours (at 5 bits a component) reduced to 16");
  // 17 pixels: the last is never merged, which comes last.
  EXPECT_EQ(Reduced.Warnings[1].rfind("warning: 17 pixels, 1 more than a multiple of 4", 0), 0u);
  const Made Refused = MakeFrom(Img, true, false);
  EXPECT_EQ(Refused.Error, "17 colours (at 5 bits a component), more than 16");
  EXPECT_TRUE(Refused.File.empty());
  // Two 8-bit colours with the same nearest displayable colour are one: 3 lies nearer level 0
  // (shown as 0) than level 1 (shown as 8). 16 remain, mapped exactly.
  Rgb[3] = 3;
  const Made Exact = MakeFrom(RgbPlan(17, 1, Rgb), true, false);
  EXPECT_EQ(Exact.Error, "");
  EXPECT_EQ(Exact.Warnings.size(), 1u);  // the last pixel's alone
  EXPECT_EQ(Exact.File[80], Exact.File[81]);
}

TEST(MakePicture, IndexedWithHighIndicesTakesTheColourPath) {
  std::vector<std::array<uint8_t, 3>> Plte;
  Plte.reserve(40);
  for (int k = 0; k < 40; ++k) Plte.push_back({static_cast<uint8_t>(8 * (k % 20)), 0, 0});
  // Indices 0..19 and 20..39 repeat the same 20 colours: 19 displayable ones (128 and 136 are
  // both nearest 132).
  std::vector<uint16_t> Indices;
  for (uint16_t k = 0; k < 40; ++k) Indices.push_back(k);
  const Made Refused = MakeFrom(Indexed(8, Indices, Plte), true, false);
  EXPECT_EQ(Refused.Error,
            "19 colours (at 5 bits a component), more than 16; pixel 0,2 has index 16");
  // Only 16 colours among indices 0..31: exact, with a warning that the indices were not kept.
  for (int k = 16; k < 40; ++k) Plte[static_cast<size_t>(k)] = Plte[static_cast<size_t>(k % 16)];
  const Made Mapped = MakeFrom(Indexed(8, Indices, Plte), true, false);
  EXPECT_EQ(Mapped.Error, "");
  ASSERT_EQ(Mapped.Warnings.size(), 1u);
  EXPECT_EQ(Mapped.Warnings[0],
            "warning: pixel 0,2 has index 16, so the palette is made from the colours, in order "
            "of first use");
  for (size_t k = 0; k < 40; ++k) EXPECT_EQ(Mapped.File[80 + k], k % 16) << "pixel " << k;
}

TEST(MakePicture, HighIndicesWithATransparentEntryLeaveFifteenColours) {
  // 20 distinct colours, entry 17 transparent: its pixel takes index 0, and the other 19 colours
  // share entries 1..15.
  std::vector<std::array<uint8_t, 3>> Plte;
  std::vector<uint16_t> Indices;
  for (uint16_t k = 0; k < 20; ++k) {
    Plte.push_back({static_cast<uint8_t>(12 * k), 0, 0});
    Indices.push_back(k);
  }
  PngPlan S = Indexed(20, Indices, Plte);
  S.TrnsAlpha.assign(18, 255);
  S.TrnsAlpha[17] = 0;
  const Made M = MakeFrom(S, false, false);
  ASSERT_EQ(M.Error, "");
  EXPECT_EQ(M.Warnings,
            (std::vector<std::string>{
                "warning: 19 colours (at 5 bits a component) reduced to 15 and the transparent "
                "index 0",
                "warning: pixel 16,0 has index 16, so the palette is made from the colours, in "
                "order of first use"}));
  for (size_t k = 0; k < 20; ++k) {
    EXPECT_EQ(M.File[80 + k] == 0, k == 17) << "pixel " << k;
    EXPECT_LT(M.File[80 + k], 16) << "pixel " << k;
  }
  EXPECT_EQ(Hex(Bytes(M.File.begin() + 32, M.File.begin() + 35)), Hex({0, 0, 0}));
}

TEST(MakePicture, AnInterlacedImageGivesThePictureOfItsPlainTwin) {
  // Rows come pass by pass from an interlaced image, but dithering runs top to bottom: the
  // picture must be the same as the plain image's, mapped pass by pass without dithering and
  // stripe by stripe with it. 1100 by 1000 pixels of many colours take two stripes of rows; the
  // small image one. Width, height.
  const struct {
    uint32_t Width;
    uint32_t Height;
  } Cases[] = {{1100, 1000}, {13, 7}};
  for (const auto& C : Cases) {
    std::vector<uint8_t> Rgb;
    for (uint32_t y = 0; y < C.Height; ++y) {
      for (uint32_t x = 0; x < C.Width; ++x) {
        Rgb.insert(Rgb.end(), {static_cast<uint8_t>(x * 255 / C.Width),
                               static_cast<uint8_t>(y * 255 / C.Height),
                               static_cast<uint8_t>((x * 7 + y * 3) % 256)});
      }
    }
    PngPlan Plain = RgbPlan(C.Width, C.Height, Rgb);
    PngPlan Adam7 = Plain;
    Adam7.Adam7 = true;
    for (const bool Dither : {false, true}) {
      const Made A = MakeFrom(Plain, false, Dither);
      const Made B = MakeFrom(Adam7, false, Dither);
      ASSERT_EQ(A.Error, "");
      ASSERT_EQ(B.Error, "");
      EXPECT_EQ(FirstDifference(B.File, A.File), -1)
          << C.Width << " x " << C.Height << (Dither ? ", dithered" : "");
    }
  }
}

TEST(MakePicture, TransparentPixelsTakeIndexZero) {
  PngPlan S;
  S.ColourType = 6;
  S.Width = 3;
  S.Samples = {255, 0, 0, 255, 9, 9, 9, 0, 0, 255, 0, 255};
  const Made M = MakeFrom(S, true, false);
  ASSERT_EQ(M.Error, "");
  EXPECT_EQ(Bytes(M.File.begin() + 80, M.File.end()), Bytes({1, 0, 2}));
  EXPECT_EQ(Hex(Bytes(M.File.begin() + 32, M.File.begin() + 41)),
            Hex({0, 0, 0, 255, 0, 0, 0, 255, 0}));
}

TEST(MakePicture, LowDepthGreyKeepsItsTransparentLevelOnAGivenPalette) {
  // 2-bit grey levels 0, 85, 170 and 255, the third transparent by tRNS; the palette given holds
  // black, grey level 10 and white in entries 1 to 3, entry 0 being the transparent pixels'.
  PngPlan S;
  S.ColourType = 0;
  S.Depth = 2;
  S.Width = 4;
  S.Samples = {0, 1, 2, 3};
  const Bytes Png = AfterIhdr(MakePng(S), Chunk("tRNS", {0, 2}));
  GivenPalette Given;
  Given.Colours[2] = 10 << 10 | 10 << 5 | 10;
  Given.Colours[3] = 0x7FFF;
  Given.Entries = 4;
  PngInput In;
  In.Adr = Png.data();
  In.Size = static_cast<int64_t>(Png.size());
  for (const bool Exact : {false, true}) {
    const Made M = makepicture(In, Exact, false, &Given);
    ASSERT_EQ(M.Error, "") << "exact " << Exact;
    EXPECT_EQ(Bytes(M.File.begin() + 80, M.File.end()), Bytes({1, 2, 0, 3})) << "exact " << Exact;
  }
}

TEST(MakePicture, ColoursThatFitBetweenLevelsAreNeverDithered) {
  // A 16 by 4 ramp of 16 colours, each 3 or 4 from its displayed level (as most 8-bit colours lie):
  // error diffusion would mix neighbouring entries; a picture whose colours fit takes them as
  // they are, dithered or not.
  std::vector<uint8_t> Rgb;
  for (uint8_t y = 0; y < 4; ++y) {
    for (uint8_t x = 0; x < 16; ++x) {
      const auto V = static_cast<uint8_t>((2 * x + 1) << 3 | (2 * x + 1) >> 2);
      Rgb.insert(Rgb.end(), {static_cast<uint8_t>(V + 3 + x % 2), static_cast<uint8_t>(V - 4), 99});
    }
  }
  const Made Plain = MakeFrom(RgbPlan(16, 4, Rgb), true, false);
  const Made Dithered = MakeFrom(RgbPlan(16, 4, Rgb), true, true);
  ASSERT_EQ(Plain.Error, "");
  ASSERT_EQ(Dithered.Error, "");
  EXPECT_EQ(Hex(Dithered.File), Hex(Plain.File));
}

TEST(MakePicture, AGivenPaletteOfFewEntriesAndTies) {
  // Pixels (R, G, B, alpha) as RGBA; the palette's 15-bit colours, of which Entries are given;
  // --exact; the indices, or the refusal.
  const struct {
    const char* Label;
    std::vector<uint8_t> Rgba;
    std::vector<uint16_t> Palette;
    int32_t Entries;
    bool Exact;
    Bytes Index;
    const char* Error;
  } Cases[] = {
      // One red entry: white and black take it, never the black fillers after it.
      {"one entry", {255, 255, 255, 255, 0, 0, 0, 255}, {31 << 10}, 1, false, {0, 0}, ""},
      {"one entry, exact",
       {255, 0, 0, 255, 0, 0, 0, 255},
       {31 << 10},
       1,
       true,
       {},
       "pixel 1,0 is #000000, shown as #000000, which the palette does not hold"},
      // Beside a transparent pixel, the one entry is index 0 and leaves none for black.
      {"one entry, transparent",
       {0, 0, 0, 255, 9, 9, 9, 0},
       {0},
       1,
       false,
       {},
       "the palette's one entry is index 0, the transparent pixels', which leaves none for the "
       "other pixels"},
      {"one entry, only transparent", {9, 9, 9, 0}, {0}, 1, true, {0}, ""},
      // (4, 4, 4) lies as near (8, 8, 8) as (0, 0, 0), the colour it is shown as: it takes that.
      {"tie", {4, 4, 4, 255}, {1 << 10 | 1 << 5 | 1, 0}, 2, false, {1}, ""},
      {"tie, exact", {4, 4, 4, 255}, {1 << 10 | 1 << 5 | 1, 0}, 2, true, {1}, ""},
      {"tie, after a transparent pixel",
       {4, 4, 4, 255, 0, 0, 0, 0},
       {31, 1 << 10 | 1 << 5 | 1, 0},
       3,
       true,
       {2, 0},
       ""},
  };
  for (const auto& C : Cases) {
    PngPlan S;
    S.ColourType = 6;
    S.Width = static_cast<uint32_t>(C.Rgba.size() / 4);
    S.Samples.assign(C.Rgba.begin(), C.Rgba.end());
    GivenPalette Given;
    std::copy(C.Palette.begin(), C.Palette.end(), Given.Colours.begin());
    Given.Entries = C.Entries;
    const Made M = MakeFrom(S, C.Exact, false, &Given);
    EXPECT_EQ(M.Error, C.Error) << C.Label;
    if (M.Error.empty()) {
      EXPECT_EQ(Hex(Bytes(M.File.begin() + 80, M.File.end())), Hex(C.Index)) << C.Label;
    }
  }
  // An indexed PNG's palette of 4 entries, none black: a near-black pixel and a dark grey take the
  // grey, entry 1, never a black filler past entry 3; beside a transparent pixel too.
  const Bytes Pal = MakePng(Indexed(1, {0}, {{200, 0, 0}, {99, 99, 99}, {0, 0, 200}, {0, 200, 0}}));
  GivenPalette Four;
  PngInput PalIn;
  PalIn.Adr = Pal.data();
  PalIn.Size = static_cast<int64_t>(Pal.size());
  ASSERT_EQ(palettefile(PalIn, &Four), "");
  ASSERT_EQ(Four.Entries, 4);
  PngPlan Dark;
  Dark.ColourType = 6;
  Dark.Width = 3;
  Dark.Samples = {2, 2, 9, 255, 40, 40, 40, 255, 200, 0, 0, 255};
  const Made Near = MakeFrom(Dark, false, false, &Four);
  ASSERT_EQ(Near.Error, "");
  EXPECT_EQ(Hex(Bytes(Near.File.begin() + 80, Near.File.end())), Hex({1, 1, 0}));
  Dark.Samples[11] = 0;
  const Made Beside = MakeFrom(Dark, false, true, &Four);
  ASSERT_EQ(Beside.Error, "");
  EXPECT_EQ(Hex(Bytes(Beside.File.begin() + 80, Beside.File.end())), Hex({1, 1, 0}));
}

TEST(WidthError, NamesTheWidthsThatDivide) {
  // Pixels, width, the text expected.
  const struct {
    int64_t Pixels;
    int32_t Width;
    const char* Want;
  } Cases[] = {
      {30, 5, ""},
      {30, 7, "width 7 does not divide 30 pixels; widths that do: 1, 2, 3, 5, 6, 10, 15, 30"},
      {36, 0, "width 0 does not divide 36 pixels; widths that do: 1, 2, 3, 4, 6, 9, 12, 18, 36"},
      {13, 2, "width 2 does not divide 13 pixels; widths that do: 1, 13"},
      {0, 4, "the picture has no pixels"},
  };
  for (const auto& C : Cases) EXPECT_EQ(widtherror(C.Pixels, C.Width), C.Want) << C.Pixels;
}

// A picture file of `Pixels` pixels cycling through the values in `Values`, with palette entry i
// = (16i + 7, 255 - 8i, 3i + 1) and the signature.
Bytes Picture(int32_t Pixels, int32_t Width, const Bytes& Values) {
  Bytes File(80);
  writesignature(File.data(), Width, Pixels / Width);
  for (int i = 0; i < 16; ++i) {
    File[32 + 3 * static_cast<size_t>(i)] = static_cast<uint8_t>(16 * i + 7);
    File[33 + 3 * static_cast<size_t>(i)] = static_cast<uint8_t>(255 - 8 * i);
    File[34 + 3 * static_cast<size_t>(i)] = static_cast<uint8_t>(3 * i + 1);
  }
  for (int32_t k = 0; k < Pixels; ++k)
    File.push_back(Values[static_cast<size_t>(k) % Values.size()]);
  return File;
}

// renderview on a copy of the first `Size` bytes of `File`, which the view keeps.
View Render(const Bytes& File, int32_t Size, int32_t Width) {
  Bytes Copy(File.begin(),
             File.begin() + std::min<ptrdiff_t>(Size, static_cast<ptrdiff_t>(File.size())));
  View V = renderview(Copy.data(), Size, Width);
  V.Held = std::move(Copy);
  V.Converted = V.Held.data();
  return V;
}

// Every pixel's index in view `V`, row by row.
Bytes Shown(const View& V) {
  Bytes All(static_cast<size_t>(V.Width) * static_cast<size_t>(V.Height));
  for (int32_t y = 0; y < V.Height; ++y)
    viewrow(V, y, All.data() + static_cast<size_t>(y) * static_cast<size_t>(V.Width));
  return All;
}

TEST(RenderView, ShowsWhatThePackingMakesOfEachPixel) {
  // Pixel bytes above 15 mix: 12 34 packs to 54, shown as 5 and 4; 0F A1 to 91.
  const Bytes File = Picture(4, 2, {0x12, 0x34, 0x0F, 0xA1});
  const View V = Render(File, static_cast<int32_t>(File.size()), 0);
  ASSERT_EQ(V.Error, "");
  EXPECT_EQ(V.Width, 2);
  EXPECT_EQ(V.Height, 2);
  EXPECT_EQ(Shown(V), Bytes({5, 4, 9, 1}));
  // Entry 1 = (23, 247, 4): 5-bit 2, 30, 0, widened 16, 247, 0.
  EXPECT_EQ(Hex(Bytes(V.Palette + 3, V.Palette + 6)), Hex({16, 247, 0}));
  // The width from -w overrides the signature, and must divide the pixels.
  EXPECT_EQ(Render(File, 84, 4).Width, 4);
  EXPECT_EQ(Render(File, 84, 3).Error, "width 3 does not divide 4 pixels; widths that do: 1, 2, 4");
  Bytes Plain = File;
  Plain[0] = 0;
  EXPECT_EQ(Render(Plain, 84, 0).Error, "no signature with the width in the head; give it with -w");
  EXPECT_EQ(Render(File, 79, 0).Error, "79 bytes, shorter than the 80-byte head");
}

TEST(PeekView, EqualsRenderForEveryPixelCountAndOffsetParity) {
  std::mt19937 Gen(3);
  for (int32_t Pixels = 1; Pixels <= 12; ++Pixels) {
    for (const int32_t Off : {0x20, 0x21}) {
      const Bytes File = Picture(Pixels, 1, {3, 0x1C, 9, 0xF0, 15});
      int64_t Length = 0;
      const Bytes Converted = refconvert(File, &Length);
      // The ROM image's bytes are noise, the last unmerged pixel's byte included.
      const Bytes Rom = refmerge(RandomBytes(256, Gen), Converted, Off, Length);
      const View Peek = peekview(Rom.data(), 256, Off, Pixels, 1);
      const View Rendered = Render(File, static_cast<int32_t>(File.size()), 1);
      ASSERT_EQ(Peek.Error, "");
      ASSERT_EQ(Rendered.Error, "");
      EXPECT_EQ(Shown(Peek), Shown(Rendered)) << Pixels << " pixels at " << Off;
      EXPECT_EQ(Bytes(Peek.Palette, Peek.Palette + 48),
                Bytes(Rendered.Palette, Rendered.Palette + 48))
          << Pixels << " pixels at " << Off;
      // With P mod 4 == 1 the last pixel's byte is not merged: it shows index 0.
      if (Pixels % 4 == 1) {
        EXPECT_EQ(Shown(Peek).back(), 0) << Pixels << " pixels";
      } else {
        EXPECT_EQ(Shown(Peek).back(), File.back() & 0x0F) << Pixels << " pixels";
      }
    }
  }
}

TEST(PeekView, RangeRuleAndWordingOfTheMerge) {
  const Bytes Rom(64, 0);
  // Offset, pixels, the text expected.
  const struct {
    int32_t Off;
    int64_t Pixels;
    const char* Want;
  } Cases[] = {
      {32, 0, "the picture has no pixels"},
      {31, 2, "Range Error: 34 bytes at 1f do not fit in 64 bytes"},
      {30, 4, ""},
      {30, 5, ""},  // 34 bytes: the unmerged last pixel's byte is not read
      {30, 6, "Range Error: 36 bytes at 1e do not fit in 64 bytes"},
      {-2, 2, "Range Error: 34 bytes at fffffffe do not fit in 64 bytes"},
      {0, 2147483568, "1 x 2147483568 pixels: more than a picture file holds"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(peekview(Rom.data(), 64, C.Off, C.Pixels, 1).Error, C.Want)
        << C.Pixels << " pixels at " << C.Off;
  }
}

// comparepieces over the picture file `File` in memory, `Piece` converted bytes at a time.
Likeness Pieces(const Bytes& Rom, const Bytes& File, int32_t Off, int32_t Piece) {
  MergePlan Plan{};
  const auto Size = static_cast<int32_t>(File.size());
  EXPECT_EQ(likeplan(static_cast<int32_t>(Rom.size()), Size, Off, &Plan), "");
  return comparepieces(
      Rom.data() + Off, Plan, Size,
      [&](int64_t At, uint8_t* Dst, size_t N) {
        std::memcpy(Dst, File.data() + At, N);
        return std::string();
      },
      Piece);
}

TEST(CompareLike, FindsTheFirstByteTheMergeWouldChange) {
  std::mt19937 Gen(5);
  // Pixel counts of every parity of pixels and of pairs, with the byte after the converted length
  // in the head (4..7) and among the pixels (100..103); pieces that end at every kind of byte.
  for (const int32_t Pixels : {4, 5, 6, 7, 100, 101, 102, 103}) {
    for (const int32_t Off : {0x10, 0x11}) {
      const Bytes File = Picture(Pixels, 1, {1, 2, 0x33, 0xF7});
      int64_t Length = 0;
      const Bytes Converted = refconvert(File, &Length);
      const Bytes Merged = refmerge(RandomBytes(160, Gen), Converted, Off, Length);
      const auto Size = static_cast<int32_t>(File.size());
      EXPECT_TRUE(comparelike(Merged.data(), 160, File.data(), Size, Off).Same);
      // Every byte the merge covers is compared, and none outside it.
      const int64_t Covered = Length + Length % 2;
      for (const int32_t Piece : {2, 6, 32, 1 << 16}) {
        const std::string Label = std::to_string(Pixels) + " pixels at " + std::to_string(Off) +
                                  ", pieces of " + std::to_string(Piece);
        EXPECT_TRUE(Pieces(Merged, File, Off, Piece).Same) << Label;
        for (int64_t k = Off - 1; k <= Off + Covered; ++k) {
          Bytes Changed = Merged;
          Changed[static_cast<size_t>(k)] ^= 0x40;
          const Likeness L = Pieces(Changed, File, Off, Piece);
          const bool Inside = k >= Off && k < Off + Covered;
          EXPECT_EQ(L.Same, !Inside) << Label << ", byte " << k;
          if (Inside) {
            EXPECT_EQ(L.Offset, k) << Label;
            EXPECT_EQ(L.RomByte, Changed[static_cast<size_t>(k)]) << Label;
            EXPECT_EQ(L.Want, Merged[static_cast<size_t>(k)]) << Label;
          }
        }
      }
    }
  }
  const Bytes Rom(40, 0);
  const Bytes File = Picture(20, 1, {1});
  EXPECT_EQ(comparelike(Rom.data(), 40, File.data(), 100, 0).Error,
            "Range Error: 42 bytes at 0 do not fit in 40 bytes");
  EXPECT_EQ(comparelike(Rom.data(), 40, File.data(), 60, 0).Error,
            "60 bytes, shorter than the 80-byte head");
}

}  // namespace

namespace {

TEST(MakeWithGivenPalette, APngDrawnInItIndexForIndexKeepsItsIndicesTwinsIncluded) {
  // Given: 16 colours, entries 2 and 5 twins. The PNG holds them with other low bits, which the
  // 5 bits a component do not see.
  GivenPalette Given;
  std::vector<std::array<uint8_t, 3>> Plte;
  for (uint16_t k = 0; k < 16; ++k) {
    const auto L = static_cast<uint16_t>(k == 5 ? 2 : k);
    Given.Colours[k] = static_cast<uint16_t>(L * 2 << 10 | (31 - L) << 5 | 7);
    Plte.push_back({static_cast<uint8_t>(L * 2 << 3 | 5), static_cast<uint8_t>((31 - L) << 3),
                    static_cast<uint8_t>(7 << 3 | 7)});
  }
  const std::vector<uint16_t> Indices = {5, 2, 5, 0, 9, 2};
  const Bytes Kept = {5, 2, 5, 0, 9, 2};
  std::vector<std::array<uint8_t, 3>> Off = Plte;
  Off[9][2] = 8 << 3;  // entry 9 a level away in blue
  PngPlan Transparent = Indexed(3, Indices, Plte);
  Transparent.TrnsAlpha = {0};
  GivenPalette Fewer = Given;
  Fewer.Entries = 9;  // entry 9 is no colour of the palette
  // Label, PNG, palette, indices kept.
  const struct {
    const char* Label;
    PngPlan Png;
    const GivenPalette& Palette;
    bool Keeps;
  } Cases[] = {{"drawn in it", Indexed(3, Indices, Plte), Given, true},
               {"an entry a level away", Indexed(3, Indices, Off), Given, false},
               {"a used entry transparent", Transparent, Given, false},
               {"an index past the palette's colours", Indexed(3, Indices, Plte), Fewer, false}};
  for (const auto& C : Cases) {
    const Bytes Png = MakePng(C.Png);
    PngInput In;
    In.Adr = Png.data();
    In.Size = static_cast<int64_t>(Png.size());
    const Made M = makepicture(In, false, false, &C.Palette);
    ASSERT_EQ(M.Error, "") << C.Label;
    const Bytes Got(M.File.begin() + 80, M.File.end());
    EXPECT_EQ(Got == Kept, C.Keeps) << C.Label << ": " << Hex(Got);
    // The head holds the given palette, widened.
    for (size_t k = 0; k < 16 && C.Keeps; ++k) {
      EXPECT_EQ(M.File[32 + 3 * k + 2], 7 << 3 | 7 >> 2) << C.Label;
      EXPECT_EQ(M.File[32 + 3 * k] >> 3, C.Palette.Colours[k] >> 10) << C.Label;
    }
  }
}

}  // namespace

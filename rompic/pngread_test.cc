#include "pngread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "testpng.h"

namespace {

// An unsorted palette with a duplicate (entries 1 and 3) and an entry no pixel uses (4).
const std::vector<std::array<uint8_t, 3>> kPlte = {
    {200, 10, 7}, {3, 250, 129}, {77, 77, 77}, {3, 250, 129}, {1, 2, 3}};

TEST(DecodePng, IndexedKeepsIndicesAndPaletteAtEveryDepthAndInterlacing) {
  // Bit depth, Adam7, width: 7 and 9 pixels a row leave part of a byte over at the low depths.
  const struct {
    uint8_t Depth;
    bool Adam7;
    uint32_t Width;
  } Cases[] = {{1, false, 9}, {2, false, 7}, {4, false, 9}, {8, false, 7},
               {1, true, 9},  {2, true, 7},  {4, true, 9},  {8, true, 7}};
  for (const auto& C : Cases) {
    const uint16_t Top = C.Depth == 1 ? 2 : 4;  // indices below Top, within the palette
    std::vector<uint16_t> Indices;
    for (uint32_t k = 0; k < C.Width * 5; ++k)
      Indices.push_back(static_cast<uint16_t>((k * 7 + k / 3) % Top));
    const std::vector<std::array<uint8_t, 3>> Plte(kPlte.begin(),
                                                   kPlte.begin() + std::min(5, 1 << C.Depth));
    PngPlan S = IndexedPlan(C.Depth, C.Width, Indices, Plte);
    S.Adam7 = C.Adam7;
    const Bytes File = MakePng(S);
    PngImage Img;
    ASSERT_EQ(decodepng(File.data(), static_cast<int32_t>(File.size()), &Img), "")
        << "depth " << int{C.Depth} << " Adam7 " << C.Adam7;
    EXPECT_TRUE(Img.Head.Indexed);
    EXPECT_EQ(Img.Head.Width, static_cast<int32_t>(C.Width));
    EXPECT_EQ(Img.Head.Height, 5);
    EXPECT_EQ(Img.Index, Bytes(Indices.begin(), Indices.end()))
        << "depth " << int{C.Depth} << " Adam7 " << C.Adam7;
    Bytes Want = {200, 10, 7, 3, 250, 129, 77, 77, 77, 3, 250, 129, 1, 2, 3};
    Want.resize(3 * Plte.size());
    EXPECT_EQ(Img.Head.Palette, Want);
  }
}

TEST(DecodePng, PaletteIsNeitherGammaCorrectedNorTouchedByTrns) {
  PngPlan S = IndexedPlan(8, 2, {0, 1}, {{10, 100, 250}, {128, 64, 32}});
  S.Gama = 100000;  // a gamma of 1.0 against the usual 0.45455: correction would change values
  S.TrnsAlpha = {0, 128};
  const Bytes File = MakePng(S);
  PngImage Img;
  ASSERT_EQ(decodepng(File.data(), static_cast<int32_t>(File.size()), &Img), "");
  EXPECT_EQ(Img.Head.Palette, Bytes({10, 100, 250, 128, 64, 32}));
  EXPECT_EQ(Img.Head.Alpha, Bytes({0, 128}));
  EXPECT_EQ(Img.Index, Bytes({0, 1}));
}

TEST(DecodePng, LowDepthGreyIsIndexedByItsLevels) {
  // Depth, the palette of its levels.
  const struct {
    uint8_t Depth;
    Bytes Levels;
  } Cases[] = {{1, {0, 255}},
               {2, {0, 85, 170, 255}},
               {4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}}};
  for (const auto& C : Cases) {
    PngPlan S;
    S.ColourType = 0;
    S.Depth = C.Depth;
    S.Width = 3;
    const auto Top = static_cast<uint16_t>(C.Levels.size() - 1);
    S.Samples = {Top, 0, 1};
    const Bytes File = MakePng(S);
    PngImage Img;
    ASSERT_EQ(decodepng(File.data(), static_cast<int32_t>(File.size()), &Img), "");
    EXPECT_TRUE(Img.Head.Indexed) << "depth " << int{C.Depth};
    EXPECT_EQ(Img.Index, Bytes({static_cast<uint8_t>(Top), 0, 1})) << "depth " << int{C.Depth};
    Bytes Want;
    for (const uint8_t L : C.Levels) Want.insert(Want.end(), {L, L, L});
    EXPECT_EQ(Img.Head.Palette, Want) << "depth " << int{C.Depth};
  }
}

TEST(DecodePng, ColourRoundsSixteenBitComponentsAndMasksTheKey) {
  // Colour type, depth, samples of one pixel, the tRNS colour key's bytes (or none), the colour
  // expected, the warning expected. A 16-bit component v is the 8-bit v / 257 rounded: 257 k + 128
  // rounds down to k, 257 k + 129 up.
  const struct {
    const char* Label;
    uint8_t Type;
    uint8_t Depth;
    std::vector<uint16_t> Samples;
    Bytes Key;
    uint32_t Want;  // the 8-bit colour, or kTransparent
    const char* Warning;
  } Cases[] = {
      {"RGB 8", 2, 8, {0xFF, 0x87, 0x07}, {}, 0xFF8707, nullptr},
      {"RGB 16, rounded", 2, 16, {2047, 2048, 65535}, {}, 0x0808FF, nullptr},
      {"RGB 16, about a half", 2, 16, {128, 129, 65406}, {}, 0x0001FE, nullptr},
      {"RGB 16, 4.67 and 20.6", 2, 16, {1200, 5302, 65407}, {}, 0x0515FF, nullptr},
      {"grey 8", 0, 8, {0x7F}, {}, 0x7F7F7F, nullptr},
      {"grey 16", 0, 16, {0x8000}, {}, 0x808080, nullptr},
      {"grey 16, 4.67", 0, 16, {1200}, {}, 0x050505, nullptr},
      {"RGBA, alpha 0", 6, 8, {0xFF, 0xFF, 0xFF, 0}, {}, kTransparent, nullptr},
      {"RGBA, alpha 1 counts as opaque", 6, 8, {0xFF, 0, 0, 1}, {}, 0xFF0000, nullptr},
      {"grey and alpha 16, alpha 0", 4, 16, {0xFFFF, 0}, {}, kTransparent, nullptr},
      {"RGB with the tRNS colour key", 2, 8, {1, 2, 3}, {0, 1, 0, 2, 0, 3}, kTransparent, nullptr},
      {"grey with the tRNS key", 0, 8, {1}, {0, 1}, kTransparent, nullptr},
      {"grey key with bits above the depth",
       0,
       8,
       {163},
       {0x01, 0xa3},
       kTransparent,
       "tRNS sample 0x01a3 has bits above the bit depth 8: taken as 0x00a3"},
      {"RGB key with bits above the depth",
       2,
       8,
       {1, 2, 3},
       {0x80, 1, 0, 2, 0, 3},
       kTransparent,
       "tRNS sample 0x8001 has bits above the bit depth 8: taken as 0x0001"},
      {"grey 16 key", 0, 16, {0x01a3}, {0x01, 0xa3}, kTransparent, nullptr},
  };
  for (const auto& C : Cases) {
    PngPlan S;
    S.ColourType = C.Type;
    S.Depth = C.Depth;
    S.Samples = C.Samples;
    // A second pixel that misses the key.
    const size_t N = C.Samples.size();
    S.Width = 2;
    for (size_t k = 0; k < N; ++k) S.Samples.push_back(5);
    Bytes File = MakePng(S);
    if (!C.Key.empty()) File = AfterIhdr(File, Chunk("tRNS", C.Key));
    PngImage Img;
    ASSERT_EQ(decodepng(File.data(), static_cast<int32_t>(File.size()), &Img), "") << C.Label;
    EXPECT_FALSE(Img.Head.Indexed) << C.Label;
    ASSERT_EQ(Img.Colour.size(), 2u) << C.Label;
    EXPECT_EQ(Img.Colour[0], C.Want) << C.Label;
    EXPECT_EQ(Img.Colour[1] & kTransparent, 0) << C.Label << ": the pixel off the key";
    EXPECT_EQ(Img.Warnings, C.Warning == nullptr ? std::vector<std::string>{}
                                                 : std::vector<std::string>{C.Warning})
        << C.Label;
  }
}

// Standard CRC-32 of PNG chunks, bit by bit.
uint32_t Crc(const uint8_t* Adr, size_t Length) {
  uint32_t C = 0xFFFFFFFFu;
  for (size_t k = 0; k < Length; ++k) {
    C ^= Adr[k];
    for (int b = 0; b < 8; ++b) C = (C >> 1) ^ (0xEDB88320u & (0u - (C & 1u)));
  }
  return ~C;
}

// `File` with the IHDR width and height replaced and the chunk's CRC made right again.
Bytes WithSize(Bytes File, uint32_t Width, uint32_t Height) {
  for (int k = 0; k < 4; ++k) {
    File[16 + static_cast<size_t>(k)] = static_cast<uint8_t>(Width >> (24 - 8 * k));
    File[20 + static_cast<size_t>(k)] = static_cast<uint8_t>(Height >> (24 - 8 * k));
  }
  const uint32_t C = Crc(File.data() + 12, 17);
  for (int k = 0; k < 4; ++k)
    File[29 + static_cast<size_t>(k)] = static_cast<uint8_t>(C >> (24 - 8 * k));
  return File;
}

TEST(DecodePng, RefusesBadInputWithItsReason) {
  const Bytes Good = MakePng(IndexedPlan(8, 4, {0, 1, 2, 0}, kPlte));
  Bytes BadCrc = Good;
  BadCrc[30] ^= 0x01;
  Bytes NotPng = Good;
  NotPng[1] = 'Q';
  // The image data a zlib stream whose one block is of the reserved type, its CRC right: damage,
  // whatever errno held before.
  Bytes NoDeflate(Good.begin(), Good.begin() + static_cast<ptrdiff_t>(ChunkStarts(Good)[2]));
  for (const Bytes& C : {Chunk("IDAT", {0x78, 0x01, 0x07, 0, 0}), Chunk("IEND", {})}) {
    NoDeflate.insert(NoDeflate.end(), C.begin(), C.end());
  }
  // Label, file, the reason expected.
  const struct {
    const char* Label;
    Bytes File;
    std::string Want;
  } Cases[] = {
      {"not a PNG", NotPng, "not a PNG file"},
      {"text", Bytes({'h', 'e', 'l', 'l', 'o'}), "not a PNG file"},
      {"truncated in the image data", Bytes(Good.begin(), Good.end() - 20), "truncated PNG"},
      {"the signature alone", Bytes(Good.begin(), Good.begin() + 8), "truncated PNG"},
      {"a damaged header", BadCrc, "corrupt PNG: "},
      {"image data that does not inflate", NoDeflate, "corrupt PNG: IDAT stream error"},
      {"index past the palette", MakePng(IndexedPlan(8, 3, {0, 4, 5}, kPlte)),
       "pixel 2,0 has index 5, past the palette's 5 entries"},
      {"too many pixels", WithSize(Good, 65536, 32768),
       "65536 x 32768 pixels: more than a picture file holds"},
      // Within the limit, but far more than the file's image data can inflate to: refused before
      // memory for the claimed size is taken.
      {"a small file claiming a huge image", WithSize(Good, 40000, 40000),
       "truncated PNG: its data cannot hold 40000 x 40000 pixels"},
      // The most pixels a picture file holds pass the size check (and fail the next one).
      {"as many pixels as a picture file holds", WithSize(Good, 2147483567, 1),
       "truncated PNG: its data cannot hold 2147483567 x 1 pixels"},
      {"one pixel too many", WithSize(Good, 2147483568, 1),
       "2147483568 x 1 pixels: more than a picture file holds"},
      {"a width that overflows 32-bit sizes", WithSize(Good, 2147483647, 1),
       "2147483647 x 1 pixels: more than a picture file holds"},
      // Damage the format forbids, though the file decodes: a second PLTE after the one put
      // right after IHDR (12 + 3 bytes), a chunk type with a digit.
      {"a second PLTE", AfterIhdr(Good, Chunk("PLTE", {9, 9, 9})),
       "corrupt PNG: a second PLTE chunk at byte 48"},
      {"a chunk type with a digit", AfterIhdr(Good, Chunk("tE1t", {'K', 0, 'v'})),
       "corrupt PNG: the chunk at byte 33 has the type 74453174, not four letters"},
  };
  for (const auto& C : Cases) {
    PngImage Img;
    errno = ENOMEM;
    const std::string Got = decodepng(C.File.data(), static_cast<int32_t>(C.File.size()), &Img);
    EXPECT_EQ(Got.substr(0, C.Want.size()), C.Want) << C.Label << ": " << Got;
  }
}

}  // namespace

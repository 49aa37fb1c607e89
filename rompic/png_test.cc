#include "png.h"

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

// `A` followed by `B`.
Bytes operator+(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// A valid indexed PNG with a text chunk and a tRNS: every kind of chunk the reader walks.
Bytes Walked() {
  PngPlan S = IndexedPlan(8, 3, {0, 1, 2, 2, 1, 0}, kPlte);
  S.TrnsAlpha = {0, 255};
  return AfterIhdr(MakePng(S), Chunk("tEXt", {'K', 'e', 'y', 0, 'v'}));
}

// The type of the chunk at `At` of `Png`.
std::string TypeAt(const Bytes& Png, size_t At) {
  return std::string(Png.begin() + static_cast<ptrdiff_t>(At) + 4,
                     Png.begin() + static_cast<ptrdiff_t>(At) + 8);
}

TEST(DamagedPng, EveryCutAndEveryBadCrcIsRefused) {
  const Bytes Good = Walked();
  PngImage Img;
  ASSERT_EQ(decodepng(Good.data(), static_cast<int32_t>(Good.size()), &Img), "");
  // Every cut, at a chunk boundary or inside a chunk, the one just before IEND included.
  for (size_t Cut = 0; Cut < Good.size(); ++Cut) {
    const std::string Got = decodepng(Good.data(), static_cast<int32_t>(Cut), &Img);
    EXPECT_NE(Got, "") << "cut at " << Cut;
    if (Cut >= 33) {
      EXPECT_EQ(Got.rfind("truncated PNG", 0), 0u) << "cut at " << Cut << ": " << Got;
    }
  }
  const std::vector<size_t> Starts = ChunkStarts(Good);
  EXPECT_EQ(decodepng(Good.data(), static_cast<int32_t>(Starts.back()), &Img),
            "truncated PNG: no IEND chunk after the image data");
  // A CRC flipped in each chunk, the ancillary ones that are skipped included.
  for (const size_t At : Starts) {
    const std::string Type = TypeAt(Good, At);
    // The chunk ends where the next begins, IEND at the end of the file.
    size_t End = Good.size();
    for (const size_t Next : Starts) {
      if (Next > At) {
        End = Next;
        break;
      }
    }
    Bytes Bad = Good;
    Bad[End - 1] ^= 0x10;
    EXPECT_EQ(decodepng(Bad.data(), static_cast<int32_t>(Bad.size()), &Img),
              "corrupt PNG: the CRC of the " + Type + " chunk at byte " + std::to_string(At) +
                  " does not match")
        << Type;
  }
}

TEST(DamagedPng, AnInvalidTrnsOrAMisplacedPlteIsIgnoredWithAWarning) {
  const Bytes Trns2 = Chunk("tRNS", {0, 0});
  const Bytes Plte = Chunk("PLTE", {1, 2, 3, 4, 5, 6});
  const Bytes Indexed = MakePng(IndexedPlan(8, 2, {0, 1}, {{9, 9, 9}, {200, 0, 0}}));
  // tRNS after PLTE in the file: the indexed PNG's PLTE ends at byte 33 + 18.
  const auto AfterPlte = [&](const Bytes& Chunks) {
    Bytes Out(Indexed.begin(), Indexed.begin() + 51);
    Out.insert(Out.end(), Chunks.begin(), Chunks.end());
    Out.insert(Out.end(), Indexed.begin() + 51, Indexed.end());
    return Out;
  };
  PngPlan Rgb = RgbPlan(1, 1, {1, 2, 3});
  PngPlan Grey;
  Grey.ColourType = 0;
  Grey.Samples = {7};
  PngPlan Rgba;
  Rgba.ColourType = 6;
  Rgba.Samples = {1, 2, 3, 255};
  // Label, file, the warning expected.
  const struct {
    const char* Label;
    Bytes File;
    const char* Want;
  } Cases[] = {
      {"longer than PLTE", AfterPlte(Chunk("tRNS", {0, 0, 0})),
       "tRNS longer than the palette: ignored"},
      {"before PLTE", AfterIhdr(Indexed, Trns2), "tRNS before the palette: ignored"},
      {"a second tRNS", AfterPlte(Chunk("tRNS", {255}) + Trns2), "a second tRNS: ignored"},
      {"the wrong length for RGB", AfterIhdr(MakePng(Rgb), Trns2),
       "tRNS of the wrong length for RGB: ignored"},
      {"the wrong length for grey", AfterIhdr(MakePng(Grey), Chunk("tRNS", {0, 7, 0})),
       "tRNS of the wrong length for greyscale: ignored"},
      {"in an RGBA image", AfterIhdr(MakePng(Rgba), Chunk("tRNS", {0, 1, 0, 2, 0, 3})),
       "tRNS in an image with an alpha channel: ignored"},
      {"PLTE in a greyscale image", AfterIhdr(MakePng(Grey), Plte),
       "PLTE in a greyscale image: ignored"},
  };
  for (const auto& C : Cases) {
    PngImage Img;
    ASSERT_EQ(decodepng(C.File.data(), static_cast<int32_t>(C.File.size()), &Img), "") << C.Label;
    EXPECT_EQ(Img.Warnings, std::vector<std::string>{C.Want}) << C.Label;
    // Nothing of the ignored chunk is used: no pixel became transparent.
    for (const uint8_t A : Img.Head.Alpha) EXPECT_EQ(A, 255) << C.Label;
    for (const uint32_t P : Img.Colour) EXPECT_EQ(P & kTransparent, 0u) << C.Label;
  }
  // A valid tRNS is used and warns of nothing.
  PngImage Img;
  const Bytes Valid = AfterPlte(Trns2);
  ASSERT_EQ(decodepng(Valid.data(), static_cast<int32_t>(Valid.size()), &Img), "");
  EXPECT_TRUE(Img.Warnings.empty());
  EXPECT_EQ(Img.Head.Alpha, Bytes({0, 0}));
}

TEST(DamagedPng, UnusedChunksAreSkippedUnreadHoweverManyOrLarge) {
  const Bytes Small = MakePng(IndexedPlan(8, 2, {0, 1}, {{9, 9, 9}, {200, 0, 0}}));
  // Text and a profile that inflate to 256 MiB each, which are never inflated, and 200,000 text
  // chunks, far past libspng's own count of chunks.
  const Bytes Bomb = DeflatedZeros(size_t{256} << 20);
  Bytes Ztxt = {'K', 0, 0};
  Ztxt.insert(Ztxt.end(), Bomb.begin(), Bomb.end());
  Bytes Iccp = {'P', 0, 0};
  Iccp.insert(Iccp.end(), Bomb.begin(), Bomb.end());
  Bytes Many;
  const Bytes Text = Chunk("tEXt", {'K', 0, 'v'});
  for (int k = 0; k < 200000; ++k) Many.insert(Many.end(), Text.begin(), Text.end());
  // Label, file.
  const struct {
    const char* Label;
    Bytes File;
  } Cases[] = {
      {"zTXt bomb", AfterIhdr(Small, Chunk("zTXt", Ztxt))},
      {"iCCP bomb", AfterIhdr(Small, Chunk("iCCP", Iccp))},
      {"200,000 tEXt chunks", AfterIhdr(Small, Many)},
  };
  for (const auto& C : Cases) {
    PngImage Img;
    EXPECT_EQ(decodepng(C.File.data(), static_cast<int32_t>(C.File.size()), &Img), "") << C.Label;
    EXPECT_EQ(Img.Index, Bytes({0, 1})) << C.Label;
    EXPECT_TRUE(Img.Warnings.empty()) << C.Label;
  }
}

// Every step of pixels of `*R` (started) as "y,x0,step:values" lines, then its finish.
std::string Passes(PngReader* R) {
  std::string Text;
  PngRow Row;
  for (;;) {
    bool Done = false;
    const std::string Error = R->next(&Row, &Done);
    if (!Error.empty()) return Text + Error;
    if (Done) break;
    Text += std::to_string(Row.Y) + "," + std::to_string(Row.X0) + "," + std::to_string(Row.Step);
    for (int32_t k = 0; k < Row.Count; ++k) {
      Text += " " + std::to_string(Row.Colour[static_cast<size_t>(k)]);
    }
    Text += "\n";
  }
  return Text + R->finish();
}

TEST(PngReader, ALaterPassWalksTheChunksBeforeTheImageDataNoMore) {
  // A later pass hands libspng the bytes before the image data that the first pass kept (IHDR,
  // PLTE, tRNS) and reads on from the image data: a chunk before it damaged after the first pass
  // is never read again, while the signature and IHDR are read again and must be the same.
  PngPlan S = RgbPlan(3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  S.Adam7 = true;
  const Bytes Clean =
      AfterIhdr(MakePng(S), Chunk("tEXt", {'K', 0, 'v'}) + Chunk("tRNS", {0, 4, 0, 5, 0, 6}));
  Bytes File = Clean;
  uint8_t* Adr = File.data();  // the bytes the reader reads, changed between its passes
  PngInput In;
  In.Adr = Adr;
  In.Size = static_cast<int64_t>(File.size());
  PngReader R(In);
  ASSERT_EQ(R.start(), "");
  const std::string First = Passes(&R);
  EXPECT_NE(First.find("16777216"), std::string::npos) << "the keyed pixel is transparent\n"
                                                       << First;
  Adr[33 + 12] ^= 0xFF;  // the text chunk's data
  ASSERT_EQ(R.start(), "");
  EXPECT_EQ(Passes(&R), First);
  Adr[33 + 12] ^= 0xFF;
  Adr[16 + 3] ^= 1;  // the width
  EXPECT_EQ(R.start(), "changed while it was read; run again once it is left alone");
}

TEST(EncodePng, WritesFourBitIndexedThatDecodesBackEnlarged) {
  uint8_t Palette[48];
  for (int k = 0; k < 48; ++k) Palette[k] = static_cast<uint8_t>(k * 5 + 1);
  const Bytes Index = {0, 1, 15, 14, 7, 8};  // 3 by 2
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
    EXPECT_EQ(P[24], 4);
    EXPECT_EQ(P[25], 3);
  }
}

}  // namespace

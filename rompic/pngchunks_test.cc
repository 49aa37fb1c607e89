#include "pngchunks.h"

#include <gtest/gtest.h>

#include <string>

#include "pngread.h"
#include "test.h"
#include "testpng.h"

namespace {

// An unsorted palette with a duplicate (entries 1 and 3) and an entry no pixel uses (4).
const std::vector<std::array<uint8_t, 3>> kPlte = {
    {200, 10, 7}, {3, 250, 129}, {77, 77, 77}, {3, 250, 129}, {1, 2, 3}};

// `A` followed by `B`.
Bytes operator+(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

TEST(PngChunks, PassesOnOnlyTheChunksTheImageNeedsAndReplaysThemForALaterPass) {
  PngPlan S = IndexedPlan(8, 3, {0, 1, 2}, kPlte);
  S.TrnsAlpha = {0, 255};
  const Bytes Needed = MakePng(S);  // IHDR, PLTE, tRNS, the image data and IEND
  const Bytes File = AfterIhdr(Needed, Chunk("tEXt", {'K', 0, 'v'}) + Chunk("pHYs", Bytes(9, 1)));
  PngInput In;
  In.Adr = File.data();
  In.Size = static_cast<int64_t>(File.size());
  PngChunks F(In, kMaxPixels);
  for (const bool Later : {false, true}) {
    ASSERT_EQ(F.begin(Later), "") << "later " << Later;
    EXPECT_EQ(F.first(), !Later);
    Bytes Got(Needed.size());
    ASSERT_EQ(F.read(Got.data(), Got.size()), 0) << "later " << Later << ": " << F.error();
    EXPECT_EQ(Hex(Got), Hex(Needed)) << "later " << Later;
    uint8_t More = 0;
    EXPECT_NE(F.read(&More, 1), 0) << "later " << Later;
    EXPECT_EQ(F.error(), "corrupt PNG: read past IEND") << "later " << Later;
    EXPECT_TRUE(F.warnings().empty()) << "later " << Later;
  }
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

}  // namespace

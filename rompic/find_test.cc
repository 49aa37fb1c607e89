#include "find.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert16.h"
#include "merge.h"
#include "test.h"

namespace {

// A picture file with a ramp for its head and `Pixels` as its pixels.
Bytes PictureOf(const Bytes& Pixels) {
  Bytes File = Ramp(kHead, 0x31);
  File.insert(File.end(), Pixels.begin(), Pixels.end());
  return File;
}

// The picture's conversion as quorvin makes it: the converted bytes and one byte past them.
Bytes Converted(Bytes File) {
  const int32_t Size = convert16(File.data(), static_cast<int32_t>(File.size()));
  File.resize(static_cast<size_t>(Size) + 1);
  return File;
}

// Lays `Src`'s first `Size` bytes into `Rom` at `Off` as quorvin's merge does.
void Merge(Bytes* Rom, int32_t Off, const Bytes& Src, int32_t Size) {
  const MergePlan Plan = mergewords(Rom->data(), static_cast<int32_t>(Rom->size()), Src.data(),
                                    static_cast<int32_t>(Src.size()), Off, Size);
  ASSERT_TRUE(Plan.Fits) << Off;
}

// Every offset found by findall, with " " and the renumbering for kAnyPalette.
std::vector<std::string> FindAll(const Needle& N, const Bytes& Rom, int32_t Align = 1,
                                 int32_t Block = kFindBlock) {
  std::vector<std::string> Found;
  const std::string Error = findall(
      N, static_cast<int32_t>(Rom.size()), Align,
      [&](int64_t At, uint8_t* Dst, size_t Count) {
        std::memcpy(Dst, Rom.data() + At, Count);
        return std::string();
      },
      [&](int32_t Off, const uint8_t* Map) {
        Found.push_back(std::to_string(Off) + (Map != nullptr ? " " + renumbering(N, Map) : ""));
      },
      Block);
  EXPECT_EQ(Error, "");
  return Found;
}

// The pattern of `File` for `Mode`, which must be made.
Needle NeedleOf(const Bytes& File, FindMode Mode) {
  Needle N;
  EXPECT_EQ(pictureneedle(File.data(), static_cast<int32_t>(File.size()), Mode, &N), "");
  return N;
}

// Pairs picture index `P` with ROM index `Q` beside the pairings so far (-1 where none); false
// when either already stands for another.
bool Pair(int P, int Q, int* Pic, int* Back) {
  if ((Pic[P] >= 0 && Pic[P] != Q) || (Back[Q] >= 0 && Back[Q] != P)) return false;
  Pic[P] = Q;
  Back[Q] = P;
  return true;
}

// True when ROM byte `R` matches converted byte `W`, the `j`th looked for, in `Mode` (not
// kAnyPalette).
bool SameByte(uint8_t R, uint8_t W, size_t j, FindMode Mode) {
  const uint8_t Mask = Mode == FindMode::kPalette && j % 2 == 1 ? 0xFE : 0xFF;
  return (R & Mask) == (W & Mask);
}

// A match at `Off` by the plain reading of what the merge lays: converted byte j at Off + (j
// with its lowest bit inverted); `From` the first converted byte looked for, `Len` how many.
// For kAnyPalette `*Map` gets the renumbering.
bool NaiveMatch(const Bytes& Rom, size_t Off, const Bytes& Conv, size_t From, size_t Len,
                FindMode Mode, std::string* Map) {
  if (Off + Len + Len % 2 > Rom.size()) return false;
  int Pic[16];
  int Back[16];
  std::fill(Pic, Pic + 16, -1);
  std::fill(Back, Back + 16, -1);
  for (size_t j = 0; j < Len; ++j) {
    const uint8_t R = Rom[Off + (j ^ 1)];
    const uint8_t W = Conv[From + j];
    const bool Same = Mode != FindMode::kAnyPalette
                          ? SameByte(R, W, j, Mode)
                          : Pair(W >> 4, R >> 4, Pic, Back) && Pair(W & 15, R & 15, Pic, Back);
    if (!Same) return false;
  }
  std::string Text;
  for (int P = 0; P < 16; ++P) {
    if (Pic[P] < 0) continue;
    if (!Text.empty()) Text += ' ';
    Text += std::to_string(P) + "=" + std::to_string(Pic[P]);
  }
  *Map = Text;
  return true;
}

// Every match of NaiveMatch at the multiples of `Align`, as FindAll gives them.
std::vector<std::string> NaiveFind(const Bytes& Rom, const Bytes& Conv, size_t From, size_t Len,
                                   FindMode Mode, int32_t Align) {
  std::vector<std::string> Found;
  for (size_t Off = 0; Off < Rom.size(); Off += static_cast<size_t>(Align)) {
    std::string Map;
    if (NaiveMatch(Rom, Off, Conv, From, Len, Mode, &Map)) {
      Found.push_back(std::to_string(Off) + (Mode == FindMode::kAnyPalette ? " " + Map : ""));
    }
  }
  return Found;
}

// The kPalette pattern of the palette of picture file `File`, from its converted colour words.
Needle PaletteNeedleOf(const Bytes& File) {
  GivenPalette P;
  const Bytes Conv = Converted(File);
  for (size_t i = 0; i < 16; ++i) {
    const unsigned W = unsigned{Conv[2 * i]} << 8 | Conv[2 * i + 1];
    P.Colours[i] = static_cast<uint16_t>((W >> 11) << 10 | (W >> 6 & 31) << 5 | (W >> 1 & 31));
  }
  return paletteneedle(P);
}

TEST(FindTest, EveryModeFindsWhatAPlainScanFindsAtEveryBlockLengthAndAlignment) {
  // ROM bytes and pixels from a few values, so that the filters let many starts through and
  // many match: a filter that drops a match, or a block seam that loses one, shows.
  std::mt19937 Gen(28);
  Bytes Rom(40000);
  for (uint8_t& B : Rom) B = static_cast<uint8_t>((Gen() % 3) << 4 | Gen() % 3);
  Bytes Pixels(9);  // 4 pairs and one unpaired pixel; a converted length of 36
  for (uint8_t& P : Pixels) P = static_cast<uint8_t>(Gen() % 3);
  Pixels[0] = 1;
  Pixels[1] = 2;
  Bytes Odd = Pixels;  // 5 pairs: an odd converted length of 37
  Odd.push_back(0);
  Odd[9] = 1;
  const Bytes File = PictureOf(Pixels);
  const Bytes OddFile = PictureOf(Odd);
  // The palette of the picture merged, each word's lowest bit set on the way in.
  Bytes Words = Converted(File);
  for (size_t i = 1; i < 32; i += 2) Words[i] |= 1;
  for (const int32_t Off : {0, 600, 2048, 2960}) Merge(&Rom, Off, Converted(File), 36);
  for (const int32_t Off : {7, 1001, 1250, 1290, 2047}) Merge(&Rom, Off, Converted(OddFile), 37);
  Merge(&Rom, 1500, Words, 32);
  // Mode, the picture, the first converted byte looked for and how many.
  const struct {
    FindMode Mode;
    const Bytes& File;
    size_t From;
    size_t Len;
  } Cases[] = {
      {FindMode::kPicture, File, 0, 36},    {FindMode::kPicture, OddFile, 0, 37},
      {FindMode::kPixels, File, 32, 4},     {FindMode::kPixels, OddFile, 32, 5},
      {FindMode::kAnyPalette, File, 32, 4}, {FindMode::kAnyPalette, OddFile, 32, 5},
      {FindMode::kPalette, File, 0, 32},
  };
  for (const auto& C : Cases) {
    const Needle N =
        C.Mode == FindMode::kPalette ? PaletteNeedleOf(C.File) : NeedleOf(C.File, C.Mode);
    const Bytes Conv = Converted(C.File);
    for (const int32_t Align : {1, 2, 3}) {
      const std::vector<std::string> Want = NaiveFind(Rom, Conv, C.From, C.Len, C.Mode, Align);
      ASSERT_GE(Want.size(), 1u) << "mode " << static_cast<int>(C.Mode) << ", " << C.Len
                                 << " bytes, align " << Align;
      for (const int32_t Block : {1, 37, 64, 1000, 50000}) {
        EXPECT_EQ(FindAll(N, Rom, Align, Block), Want)
            << "mode " << static_cast<int>(C.Mode) << ", " << C.Len << " bytes, align " << Align
            << ", block " << Block;
      }
    }
  }
}

TEST(FindTest, OnlyTheBytePastAnOddConversionIsLeftUncompared) {
  const Bytes File = PictureOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // 5 pairs: 37 converted bytes
  const Bytes Conv = Converted(File);
  Bytes Rom(100, 0xEE);
  Merge(&Rom, 40, Conv, 37);
  const Needle N = NeedleOf(File, FindMode::kPicture);
  ASSERT_EQ(N.Want.size(), 38u);
  // ROM byte, the value put there, found.
  const struct {
    size_t At;
    uint8_t Value;
    bool Found;
  } Cases[] = {
      {40 + 36, 0x00, true},   // the byte from past the picture: any value
      {40 + 36, 0xFF, true},   //
      {40 + 37, 0x00, false},  // the last converted byte
      {40 + 35, 0x00, false},  // the one before
      {40, 0x00, false},       // the first colour word's low byte
  };
  for (const auto& C : Cases) {
    Bytes Changed = Rom;
    Changed[C.At] = C.Value;
    EXPECT_EQ(FindAll(N, Changed),
              C.Found ? std::vector<std::string>{"40"} : std::vector<std::string>{})
        << "byte " << C.At << " = " << int{C.Value};
  }
}

TEST(FindTest, AnyPaletteWantsOneRomIndexForEachPictureIndexAndNoneShared) {
  // Pixels 0 1 2 1 0 2: packed 01 21 02, laid as 21 01 ?? 02.
  const Needle N = NeedleOf(PictureOf({0, 1, 2, 1, 0, 2}), FindMode::kAnyPalette);
  // ROM bytes, what is found.
  const struct {
    Bytes Rom;
    std::vector<std::string> Found;
  } Cases[] = {
      {{0x21, 0x01, 0x77, 0x02}, {"0 0=0 1=1 2=2"}},
      {{0x7A, 0x3A, 0x00, 0x37}, {"0 0=3 1=10 2=7"}},
      {{0x77, 0x37, 0x00, 0x37}, {}},  // 1 and 2 both onto 7
      {{0x7A, 0x3A, 0x00, 0x3A}, {}},  // 2 onto 7, then onto 10
      {{0x55, 0x55, 0x55, 0x55}, {}},  // a uniform run
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(FindAll(N, C.Rom), C.Found) << Hex(C.Rom);
    // The full check alone, without the filter in front of it.
    uint8_t Map[16];
    EXPECT_EQ(matchesat(N, C.Rom.data(), Map), !C.Found.empty()) << Hex(C.Rom);
  }
}

TEST(FindTest, PicturesWithNothingToTellAreRefused) {
  // Pixels, mode, the reason.
  const struct {
    Bytes File;
    FindMode Mode;
    const char* Why;
  } Cases[] = {
      {Ramp(79), FindMode::kPicture, "79 bytes, shorter than the 80-byte head"},
      {PictureOf({3}), FindMode::kPixels, "no whole pixel pair to look for"},
      {PictureOf({3}), FindMode::kAnyPalette, "no whole pixel pair to look for"},
      {PictureOf({3, 3, 3, 3, 4}), FindMode::kAnyPalette,
       "its pixels use one colour index alone, which every uniform run would match"},
  };
  for (const auto& C : Cases) {
    Needle N;
    EXPECT_EQ(pictureneedle(C.File.data(), static_cast<int32_t>(C.File.size()), C.Mode, &N), C.Why)
        << Hex(C.File);
  }
  // A lone unpaired pixel leaves the colour words to look for.
  Needle N;
  const Bytes One = PictureOf({3});
  EXPECT_EQ(pictureneedle(One.data(), 81, FindMode::kPicture, &N), "");
  EXPECT_EQ(N.Want.size(), 32u);
}

}  // namespace

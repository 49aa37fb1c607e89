#include "reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace {

// A displayable 15-bit colour from its 5-bit levels.
constexpr uint16_t Level(uint32_t R, uint32_t G, uint32_t B) {
  return static_cast<uint16_t>(R << 10 | G << 5 | B);
}

// The 8-bit colour of pixel `k` as the reduction shows it.
uint32_t Shown(const Reduction& R, size_t k) { return shown(R.Palette[R.Index[k]]); }

// Mean squared error per pixel (over the three components) between each pixel and its entry.
double MeanError(const std::vector<uint32_t>& Colour, const Reduction& R) {
  double Sum = 0;
  for (size_t k = 0; k < Colour.size(); ++k) {
    if (Colour[k] & kTransparent) continue;
    Sum += distance8(Colour[k], Shown(R, k));
  }
  return Sum / static_cast<double>(Colour.size());
}

// Reduces `Pixels` in rows of `Width`.
Reduction Reduce(const std::vector<uint32_t>& Pixels, int32_t Width, bool Dither) {
  return reduce(Pixels.data(), static_cast<int32_t>(Pixels.size()), Width, Dither);
}

TEST(Reduce, NearestLevelIsTheClosestWidenedValue) {
  // 8-bit value, the level expected (its widened value), and why.
  const struct {
    uint32_t V;
    uint32_t Want;
  } Cases[] = {
      {0, 0},     // 0
      {3, 0},     // 0 is 3 away, 8 is 5
      {4, 0},     // 0 and 8 both 4 away: the lower, as truncation gives
      {7, 1},     // 8 is 1 away; truncation would give 0
      {8, 1},     // 8
      {250, 30},  // 247 is 3 away, 255 is 5
      {255, 31},  // 255
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(nearestlevel(C.V), C.Want) << C.V;
    // The same in each component of a colour.
    EXPECT_EQ(displayed(rgb8(C.V, 0, 0)), Level(C.Want, 0, 0)) << C.V;
    EXPECT_EQ(displayed(rgb8(255, C.V, 0)), Level(31, C.Want, 0)) << C.V;
    EXPECT_EQ(displayed(rgb8(0, 0, C.V)), Level(0, 0, C.Want)) << C.V;
  }
  // No level lies nearer than the one chosen, for every 8-bit value.
  for (uint32_t V = 0; V < 256; ++V) {
    const auto Off = [&](uint32_t L) {
      return std::abs(static_cast<int>(L << 3 | L >> 2) - static_cast<int>(V));
    };
    for (uint32_t L = 0; L < 32; ++L) ASSERT_LE(Off(nearestlevel(V)), Off(L)) << V << " " << L;
  }
}

TEST(Reduce, FewColoursMapExactlyInOrderOfFirstUse) {
  const uint32_t A = rgb8(255, 0, 0);
  const uint32_t B = rgb8(0, 255, 0);
  const uint32_t C = rgb8(8, 16, 25);
  const uint32_t T = kTransparent;
  // Label, pixels, palette expected (first entries), indices expected, room.
  const struct {
    const char* Label;
    std::vector<uint32_t> Pixels;
    std::vector<uint16_t> Palette;
    std::vector<uint8_t> Index;
    int32_t Room;
  } Cases[] = {
      {"first use, not colour order",
       {A, C, B, C, A},
       {Level(31, 0, 0), Level(1, 2, 3), Level(0, 31, 0)},
       {0, 1, 2, 1, 0},
       16},
      {"colours of one displayed colour share its entry",
       {rgb8(7, 0, 0), rgb8(9, 0, 0), A},
       {Level(1, 0, 0), Level(31, 0, 0)},
       {0, 0, 1},
       16},
      {"transparent pixels take entry 0",
       {A, T, B, T},
       {0, Level(31, 0, 0), Level(0, 31, 0)},
       {1, 0, 2, 0},
       15},
      {"black is a colour like any other", {rgb8(3, 3, 3), A}, {0, Level(31, 0, 0)}, {0, 1}, 16},
      {"only transparent pixels", {T, T}, {0}, {0, 0}, 15},
  };
  for (const auto& Case : Cases) {
    const Reduction R = Reduce(Case.Pixels, static_cast<int32_t>(Case.Pixels.size()), false);
    EXPECT_FALSE(R.Reduced) << Case.Label;
    EXPECT_EQ(R.Room, Case.Room) << Case.Label;
    std::vector<uint16_t> Want = Case.Palette;
    Want.resize(16, 0);
    EXPECT_EQ(R.Palette, Want) << Case.Label;
    EXPECT_EQ(R.Index, Case.Index) << Case.Label;
  }
}

TEST(Reduce, SixteenColoursAreExactSeventeenAreReduced) {
  for (const uint32_t Count : {15u, 16u, 17u}) {
    std::vector<uint32_t> Pixels;
    for (uint32_t k = 0; k < Count; ++k) Pixels.push_back(rgb8(k << 3 | k >> 2, 255, 0));
    const Reduction R = Reduce(Pixels, static_cast<int32_t>(Count), false);
    EXPECT_EQ(R.Colours, static_cast<int32_t>(Count));
    EXPECT_EQ(R.Reduced, Count > 16) << Count << " colours";
    // With 17 neighbouring levels, one pair shares an entry: every pixel within one level (9).
    for (size_t k = 0; k < Pixels.size(); ++k) {
      EXPECT_LE(distance8(Pixels[k], Shown(R, k)), 81) << Count << " colours, pixel " << k;
    }
  }
}

TEST(Reduce, ManyColoursGiveSixteenNearestEntriesAndSmallError) {
  std::mt19937 Gen(7);
  std::vector<uint32_t> Grey;  // 256 grey levels, equally used
  for (uint32_t k = 0; k < 256 * 4; ++k) Grey.push_back(rgb8(k % 256, k % 256, k % 256));
  std::vector<uint32_t> Clusters;  // 16 tight clusters
  for (uint32_t k = 0; k < 4000; ++k) {
    const uint32_t Centre = (k % 8) * 32;
    Clusters.push_back(rgb8(Centre + Gen() % 4, 255 - Centre - Gen() % 4, Gen() % 2 * 240));
  }
  std::vector<uint32_t> Noise;
  Noise.reserve(5000);
  for (int k = 0; k < 5000; ++k) Noise.push_back(Gen() & 0xFFFFFFu);
  // Label, pixels, bound on the mean squared error per pixel.
  const struct {
    const char* Label;
    std::vector<uint32_t> Pixels;
    double Bound;
  } Cases[] = {
      // 16 equal steps of 16 levels: 3 * 16 * 16 / 12 = 64, and more where the middle of a step
      // is not displayable (levels lie 8 or 9 apart).
      {"grey ramp", Grey, 100},
      // Each of the 16 (cluster, blue) groups gets an entry: the rest is the clusters' spread and
      // up to 4 from a cluster's mean to the nearest displayable colour in each component.
      {"clusters", Clusters, 20},
      // Uniform noise: 16 boxes of 128 by 128 by 64 would give (2 * 128 * 128 + 64 * 64) / 12.
      {"noise", Noise, 3072},
  };
  for (const auto& C : Cases) {
    const Reduction R = Reduce(C.Pixels, 8, false);
    EXPECT_TRUE(R.Reduced) << C.Label;
    const std::set<uint8_t> Used(R.Index.begin(), R.Index.end());
    EXPECT_EQ(Used.size(), 16u) << C.Label;
    EXPECT_LE(MeanError(C.Pixels, R), C.Bound) << C.Label;
    for (size_t k = 0; k < C.Pixels.size(); ++k) {
      for (const uint16_t P : R.Palette) {
        ASSERT_LE(distance8(C.Pixels[k], Shown(R, k)), distance8(C.Pixels[k], shown(P)))
            << C.Label << ", pixel " << k;
      }
    }
  }
}

// The squared error of the pixels counted in `H` when each bin takes the entry of `C` nearest its
// mean, past the bins' own spread: what the palette's choice lowers.
double BinError(const Histogram& H, const Choice& C) {
  double Sum = 0;
  for (const uint16_t D : H.order()) {
    const Histogram::Bin& B = H.bins()[D];
    double Best = 1e30;
    for (int32_t e = C.First; e < C.End; ++e) {
      const uint32_t S = shown(C.Palette[static_cast<size_t>(e)]);
      double Dist = 0;
      for (size_t a = 0; a < 3; ++a) {
        const double V = static_cast<double>(B.S[a]) / static_cast<double>(B.N) -
                         static_cast<double>(S >> (16 - 8 * a) & 255u);
        Dist += V * V;
      }
      Best = std::min(Best, Dist);
    }
    Sum += static_cast<double>(B.N) * Best;
  }
  return Sum;
}

TEST(Reduce, AFewColoursPastSixteenUseEveryEntryAndMovesNeverRaiseTheError) {
  // Images of 17 to 30 colours close together (within 2 to 13 levels in each component), between
  // the levels, some of large flat areas and some of a few pixels: k-means can leave two entries
  // on one displayed colour, or one that no colour is nearest. A move whose trial does not help is
  // not kept, so neither one move nor all of them leave the error above k-means'; and no entry is
  // left idle, a duplicate or unused.
  for (uint32_t Seed = 1; Seed <= 1000; ++Seed) {
    std::mt19937 Gen(Seed);
    const auto Next = [&Gen] { return static_cast<uint32_t>(Gen()); };
    const uint32_t Colours = 17 + Next() % 14;
    const uint32_t Span = 8 * (2 + Next() % 12);
    std::vector<uint32_t> Pixels;
    for (uint32_t c = 0; c < Colours; ++c) {
      const uint32_t R = 64 + Next() % Span;
      const uint32_t G = 64 + Next() % Span;
      const uint32_t B = 64 + Next() % Span;
      const uint32_t Count = Next() % 3 == 0 ? 200 + Next() % 2000 : 1 + Next() % 60;
      Pixels.insert(Pixels.end(), Count, rgb8(R, G, B));
    }
    Pixels.resize(Pixels.size() / 4 * 4);
    Histogram H;
    H.add(Pixels.data(), static_cast<int32_t>(Pixels.size()));
    if (H.order().size() <= 16) continue;
    const double KMeans = BinError(H, choosepalette(H, 0));
    ASSERT_LE(BinError(H, choosepalette(H, 1)), KMeans) << "seed " << Seed << ", one move";
    ASSERT_LE(BinError(H, choosepalette(H)), KMeans) << "seed " << Seed;
    const Reduction R = Reduce(Pixels, 4, false);
    const std::set<uint8_t> Used(R.Index.begin(), R.Index.end());
    ASSERT_EQ(Used.size(), 16u) << "seed " << Seed << ", " << H.order().size() << " colours";
  }
}

TEST(Reduce, PaletteIsTheKMeansFixedPointNotTheBoxMeans) {
  // Colours whose counts fall steeply along a diagonal, and a sparse spread across it: the greedy
  // cuts, one component at a time at a level boundary, leave boxes whose means are not where
  // k-means settles. At its fixed point every entry is the displayable colour nearest the mean
  // of the pixels that take it.
  std::vector<uint32_t> Pixels;
  for (uint32_t v = 0; v < 256; v += 3) {
    const auto Count = static_cast<uint32_t>(1 + 60 * std::exp(-static_cast<double>(v) / 30));
    for (uint32_t n = 0; n < Count; ++n) Pixels.push_back(rgb8(v, (v * 7 + n * 13) % 256, 255 - v));
  }
  Pixels.resize(Pixels.size() / 4 * 4);
  const Reduction R = Reduce(Pixels, 4, false);
  ASSERT_TRUE(R.Reduced);
  std::array<std::array<double, 4>, 16> Sum{};
  for (size_t k = 0; k < Pixels.size(); ++k) {
    auto& S = Sum[R.Index[k]];
    for (size_t a = 0; a < 3; ++a) S[a] += Pixels[k] >> (16 - 8 * a) & 255u;
    S[3] += 1;
  }
  for (size_t e = 0; e < 16; ++e) {
    if (Sum[e][3] == 0) continue;
    uint32_t Mean = 0;
    for (size_t a = 0; a < 3; ++a)
      Mean = Mean << 8 | static_cast<uint32_t>(std::lround(Sum[e][a] / Sum[e][3]));
    EXPECT_EQ(R.Palette[e], displayed(Mean)) << "entry " << e;
  }
}

TEST(Reduce, ASalientClusterOfOnePercentKeepsItsEntry) {
  // 99 % of the pixels a smooth grey ramp, 1 % a dull green panel near the middle greys: merged
  // into a grey it would cost more than one grey entry fewer does.
  std::vector<uint32_t> Pixels;
  for (uint32_t k = 0; k < 9900; ++k) {
    const uint32_t V = k * 256 / 9900;
    Pixels.push_back(rgb8(V, V, V));
  }
  const uint32_t Green = rgb8(100, 140, 100);
  for (int k = 0; k < 100; ++k) Pixels.push_back(Green);
  const Reduction R = Reduce(Pixels, 100, false);
  ASSERT_TRUE(R.Reduced);
  EXPECT_LE(distance8(Green, Shown(R, Pixels.size() - 1)), 3 * 5 * 5)
      << "green shown as " << std::hex << Shown(R, Pixels.size() - 1);
}

// The entry from `First` on of `Palette` that holds the displayed colour of `V` (R, G, B), else
// the one nearest `V`; the first of equals.
size_t ReferenceNearest(const std::array<int, 3>& V, const std::vector<uint16_t>& Palette,
                        size_t First) {
  const uint16_t Own = displayed(
      rgb8(static_cast<uint32_t>(V[0]), static_cast<uint32_t>(V[1]), static_cast<uint32_t>(V[2])));
  for (size_t e = First; e < 16; ++e) {
    if (Palette[e] == Own) return e;
  }
  size_t Best = First;
  int BestD = 1 << 30;
  for (size_t e = First; e < 16; ++e) {
    const uint32_t S = shown(Palette[e]);
    int D = 0;
    for (size_t a = 0; a < 3; ++a) {
      const int Diff = V[a] - static_cast<int>(S >> (16 - 8 * a) & 255);
      D += Diff * Diff;
    }
    if (D < BestD) {
      BestD = D;
      Best = e;
    }
  }
  return Best;
}

// The colour a pixel of colour `C` wants, given the error carried to it in sixteenths, of which
// it takes kTaken sixteenths (the sixteenths cut towards zero, then rounded to a whole).
std::array<int, 3> ReferenceWant(uint32_t C, const std::array<int, 3>& Carry) {
  std::array<int, 3> Want{};
  for (size_t a = 0; a < 3; ++a) {
    const int Taken = Carry[a] * kTaken / 16;
    const int Carried = static_cast<int>(std::floor((Taken + 8) / 16.0));
    const int V =
        static_cast<int>(C >> (16 - 8 * a) & 255) + std::min(kCarry, std::max(-kCarry, Carried));
    Want[a] = std::min(255, std::max(0, V));
  }
  return Want;
}

// The error diffusion the mapper is to do, written out plainly: rows alternately from the left and
// from the right; a pixel whose displayed colour an entry holds, or near its nearest entry, takes
// it and passes on its own error; any other adds kTaken sixteenths of the error carried to it
// (rounded, at most kCarry), held within 0..255, takes
// the nearest entry to that and passes on the difference: 7/16 ahead, 3/16 behind below, 5/16
// below, 1/16 ahead below. Entries `First`..15 are the colours.
std::vector<uint8_t> ReferenceDither(const std::vector<uint32_t>& Pixels, size_t Width,
                                     const std::vector<uint16_t>& Palette, size_t First) {
  const size_t Height = Pixels.size() / Width;
  // Error carried to each pixel, a column of margin on each side, and a row past the last.
  std::vector<std::vector<std::array<int, 3>>> Carry(Height + 1,
                                                     std::vector<std::array<int, 3>>(Width + 2));
  std::vector<uint8_t> Out(Pixels.size());
  for (size_t y = 0; y < Height; ++y) {
    const bool Right = y % 2 == 0;
    for (size_t Step = 0; Step < Width; ++Step) {
      const size_t x = Right ? Step : Width - 1 - Step;
      // Columns in Carry: this one, the one ahead and the one behind.
      const size_t Here = x + 1;
      const size_t Ahead = Right ? x + 2 : x;
      const size_t Behind = Right ? x : x + 2;
      const uint32_t C = Pixels[y * Width + x];
      std::array<int, 3> Want = ReferenceWant(C, {});
      size_t Pick = ReferenceNearest(Want, Palette, First);
      if (Palette[Pick] != displayed(C) && distance8(C, shown(Palette[Pick])) > kCloseEnough) {
        Want = ReferenceWant(C, Carry[y][Here]);
        Pick = ReferenceNearest(Want, Palette, First);
      }
      Out[y * Width + x] = static_cast<uint8_t>(Pick);
      const uint32_t S = shown(Palette[Pick]);
      for (size_t a = 0; a < 3; ++a) {
        const int E = Want[a] - static_cast<int>(S >> (16 - 8 * a) & 255);
        Carry[y][Ahead][a] += 7 * E;
        Carry[y + 1][Behind][a] += 3 * E;
        Carry[y + 1][Here][a] += 5 * E;
        Carry[y + 1][Ahead][a] += 1 * E;
      }
    }
  }
  return Out;
}

TEST(Reduce, DitherIsTheErrorDiffusionOverTheReturnedPalette) {
  std::mt19937 Gen(3);
  // Label, pixels, width. One row shows the error passed ahead; more rows the three passed below.
  std::vector<uint32_t> Row;
  for (uint32_t x = 0; x < 64; ++x) Row.push_back(rgb8(x * 4, 90 + x, 200 - 2 * x));
  std::vector<uint32_t> Field;
  for (uint32_t y = 0; y < 24; ++y) {
    for (uint32_t x = 0; x < 32; ++x)
      Field.push_back(rgb8(x * 8, y * 10, (x * y + Gen() % 16) & 255));
  }
  const struct {
    const char* Label;
    std::vector<uint32_t> Pixels;
    size_t Width;
  } Cases[] = {{"one row", Row, 64}, {"gradient field", Field, 32}};
  for (const auto& C : Cases) {
    const Reduction R = Reduce(C.Pixels, static_cast<int32_t>(C.Width), true);
    ASSERT_TRUE(R.Reduced) << C.Label;
    // The same mapping onto the returned palette, given, so that no renumbering follows.
    const Reduction Again = reduce(C.Pixels.data(), static_cast<int32_t>(C.Pixels.size()),
                                   static_cast<int32_t>(C.Width), true, &R.Palette);
    const std::vector<uint8_t> Want = ReferenceDither(C.Pixels, C.Width, R.Palette, 0);
    EXPECT_EQ(Again.Index, Want) << C.Label;
    // The reduction's own dithering picks the same colours.
    for (size_t k = 0; k < C.Pixels.size(); ++k)
      ASSERT_EQ(Shown(R, k), Shown(Again, k)) << C.Label << ", pixel " << k;
  }
}

TEST(Reduce, DitherMixesEntriesWhereAGradientLiesBetweenThem) {
  // A red ramp of 64 levels, each a block 8 pixels wide in each of 16 rows: plain mapping gives a
  // block one entry and shifts its mean; dithering mixes two entries so that the mean stays.
  constexpr int32_t Width = 64 * 8;
  std::vector<uint32_t> Pixels;
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < Width; ++x)
      Pixels.push_back(rgb8(static_cast<uint32_t>(x / 8 * 4), 0, 0));
  }
  const Reduction Plain = Reduce(Pixels, Width, false);
  const Reduction Dithered = Reduce(Pixels, Width, true);
  ASSERT_TRUE(Dithered.Reduced);
  // Sum over the blocks of how far each block's mean red lies from its level, and the blocks
  // whose pixels take more than one entry.
  const auto Blocks = [&](const Reduction& R, int* Mixed) {
    double Sum = 0;
    *Mixed = 0;
    for (int32_t b = 0; b < 64; ++b) {
      double Red = 0;
      std::set<uint8_t> Entries;
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 8 * b; x < 8 * b + 8; ++x) {
          const auto k = static_cast<size_t>(y) * Width + static_cast<size_t>(x);
          Red += Shown(R, k) >> 16;
          Entries.insert(R.Index[k]);
        }
      }
      Sum += std::abs(Red / 128 - 4 * b);
      *Mixed += Entries.size() > 1;
    }
    return Sum;
  };
  int PlainMixed = 0;
  int DitherMixed = 0;
  const double PlainShift = Blocks(Plain, &PlainMixed);
  const double DitherShift = Blocks(Dithered, &DitherMixed);
  EXPECT_EQ(PlainMixed, 0);
  EXPECT_GE(DitherMixed, 16);
  // Blocks at a level that an entry holds stay flat, with their own small shift.
  EXPECT_LT(DitherShift, PlainShift / 2.5) << "plain " << PlainShift;
  // Transparent pixels keep entry 0 under dithering too, and no other pixel takes it.
  Pixels[5] = kTransparent;
  const Reduction WithHole = Reduce(Pixels, Width, true);
  EXPECT_EQ(WithHole.Index[5], 0);
  for (size_t k = 0; k < Pixels.size(); ++k) {
    if (k != 5) {
      ASSERT_NE(WithHole.Index[k], 0) << "pixel " << k;
    }
  }
}

TEST(Reduce, AFlatAreaBesideADitheredGradientKeepsItsEntry) {
  // 64 by 32: the left half flat, its colour 3 or 4 from its displayed level in each component;
  // the right half a gradient of many colours around it, dithered. The flat half's displayed
  // colour gets an entry; every pixel of it takes that entry, whatever error the gradient passes
  // into it and whatever entries lie near it.
  for (const std::array<uint32_t, 3> Flat :
       {std::array<uint32_t, 3>{128, 128, 128}, std::array<uint32_t, 3>{30, 160, 60}}) {
    std::vector<uint32_t> Pixels;
    for (uint32_t y = 0; y < 32; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        Pixels.push_back(x < 32
                             ? rgb8(Flat[0], Flat[1], Flat[2])
                             : rgb8(Flat[0] + x - 48, Flat[1] + 2 * y - 32, Flat[2] + y - x / 2));
      }
    }
    const Reduction R = Reduce(Pixels, 64, true);
    ASSERT_TRUE(R.Reduced);
    ASSERT_EQ(R.Palette[R.Index[0]], displayed(Pixels[0])) << std::hex << Pixels[0];
    for (size_t k = 0; k < Pixels.size(); ++k) {
      if (k % 64 < 32) {
        ASSERT_EQ(R.Index[k], R.Index[0]) << std::hex << Pixels[0] << std::dec << ", pixel " << k;
      }
    }
  }
}

TEST(Reduce, AGivenPaletteKeepsItsOrder) {
  // Entries in no colour order; the pixels are nearest 5, 2 and 9.
  std::vector<uint16_t> Given(16, Level(31, 31, 31));
  Given[2] = Level(31, 0, 0);
  Given[5] = Level(0, 0, 0);
  Given[9] = Level(0, 31, 0);
  const std::vector<uint32_t> Pixels = {rgb8(10, 10, 10), rgb8(240, 20, 0), rgb8(0, 200, 30),
                                        kTransparent};
  const Reduction R = reduce(Pixels.data(), 3, 3, false, &Given);
  EXPECT_EQ(R.Palette, Given);
  EXPECT_EQ(R.Index, (std::vector<uint8_t>{5, 2, 9}));
  // With a transparent pixel, entry 0 is its own, whatever colour it has: black goes to 5 still,
  // and white, which entry 0 holds as well, to the first other.
  Given[0] = Level(0, 0, 0);
  std::vector<uint32_t> More = {rgb8(0, 0, 0), rgb8(255, 255, 255), kTransparent};
  const Reduction T = reduce(More.data(), 3, 3, false, &Given);
  EXPECT_EQ(T.Index, (std::vector<uint8_t>{5, 1, 0}));
  // Only the first `Entries` are colours.
  const Reduction Few = reduce(More.data(), 2, 2, false, &Given, 3);
  EXPECT_EQ(Few.Index, (std::vector<uint8_t>{0, 1}));
}

}  // namespace

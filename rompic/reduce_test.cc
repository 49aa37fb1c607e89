#include "reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace {

// A 15-bit colour from its components.
constexpr uint16_t Rgb15(uint32_t R, uint32_t G, uint32_t B) {
  return static_cast<uint16_t>(R << 10 | G << 5 | B);
}

// The 8-bit colour of a pixel whose 15-bit colour has these components.
uint32_t Rgb(uint32_t R, uint32_t G, uint32_t B) { return shown(Rgb15(R, G, B)); }

// Mean squared distance between each pixel's colour and the palette colour it was given.
double MeanError(const std::vector<uint32_t>& Colour, const Reduction& R) {
  double Sum = 0;
  for (size_t k = 0; k < Colour.size(); ++k) {
    if (Colour[k] & kTransparent) continue;
    Sum += distance(displayed(Colour[k]), R.Palette[R.Index[k]]);
  }
  return Sum / static_cast<double>(Colour.size());
}

TEST(Reduce, FewColoursMapExactlyInOrderOfFirstUse) {
  // Label, pixels, palette expected (first entries), indices expected.
  const uint32_t A = Rgb(31, 0, 0);
  const uint32_t B = Rgb(0, 31, 0);
  const uint32_t C = Rgb(1, 2, 3);
  const uint32_t T = kTransparent;
  const uint16_t A15 = Rgb15(31, 0, 0);
  const uint16_t B15 = Rgb15(0, 31, 0);
  const uint16_t C15 = Rgb15(1, 2, 3);
  const struct {
    const char* Label;
    std::vector<uint32_t> Pixels;
    std::vector<uint16_t> Palette;
    std::vector<uint8_t> Index;
    int32_t Room;
  } Cases[] = {
      {"first use, not colour order", {A, C, B, C, A}, {A15, C15, B15}, {0, 1, 2, 1, 0}, 16},
      {"transparent pixels take entry 0", {A, T, B, T}, {0, A15, B15}, {1, 0, 2, 0}, 15},
      {"black is a colour like any other", {Rgb(0, 0, 0), A}, {0, A15}, {0, 1}, 16},
      {"the top 5 bits of each component",
       {0xFFFFFF, 0x070707, 0xF80808},
       {0x7FFF, 0, Rgb15(31, 1, 1)},
       {0, 1, 2},
       16},
      {"only transparent pixels", {T, T}, {0}, {0, 0}, 15},
  };
  for (const auto& Case : Cases) {
    const Reduction R = reduce(Case.Pixels.data(), static_cast<int32_t>(Case.Pixels.size()),
                               static_cast<int32_t>(Case.Pixels.size()), false);
    EXPECT_FALSE(R.Reduced) << Case.Label;
    EXPECT_EQ(R.Room, Case.Room) << Case.Label;
    ASSERT_EQ(R.Palette.size(), 16u) << Case.Label;
    std::vector<uint16_t> Want = Case.Palette;
    Want.resize(16, 0);
    EXPECT_EQ(R.Palette, Want) << Case.Label;
    EXPECT_EQ(R.Index, Case.Index) << Case.Label;
  }
}

TEST(Reduce, SixteenColoursAreExactSeventeenAreReduced) {
  for (const int32_t Count : {15, 16, 17}) {
    std::vector<uint32_t> Pixels;
    Pixels.reserve(static_cast<size_t>(Count));
    for (int32_t k = 0; k < Count; ++k) Pixels.push_back(Rgb(static_cast<uint32_t>(k), 31, 0));
    const Reduction R = reduce(Pixels.data(), Count, Count, false);
    EXPECT_EQ(R.Colours, Count);
    EXPECT_EQ(R.Reduced, Count > 16) << Count << " colours";
    // With 17 neighbours in a row, the reduction merges one pair: every pixel within one step.
    for (size_t k = 0; k < Pixels.size(); ++k) {
      EXPECT_LE(distance(displayed(Pixels[k]), R.Palette[R.Index[k]]), 1)
          << Count << " colours, pixel " << k;
    }
  }
}

TEST(Reduce, ManyColoursGiveSixteenEntriesAndSmallError) {
  // Label, pixels, bound on the mean squared error in 5-bit units.
  std::mt19937 Gen(7);
  std::vector<uint32_t> Grey;  // 32 grey levels, equally used
  for (uint32_t k = 0; k < 32 * 20; ++k) Grey.push_back(Rgb(k % 32, k % 32, k % 32));
  std::vector<uint32_t> Clusters;  // 8 clusters of nearby colours
  for (int k = 0; k < 4000; ++k) {
    const uint32_t Centre = static_cast<uint32_t>(k % 8) * 4;
    Clusters.push_back(Rgb(Centre + Gen() % 2, 31 - Centre - Gen() % 2, Gen() % 2 * 30));
  }
  std::vector<uint32_t> Noise;
  Noise.reserve(5000);
  for (int k = 0; k < 5000; ++k) Noise.push_back(Gen() % 0x1000000);
  const struct {
    const char* Label;
    std::vector<uint32_t> Pixels;
    double Bound;
  } Cases[] = {
      // Two neighbouring levels share an entry: half the pixels are one step off in each component.
      {"grey ramp", Grey, 1.5},
      // Each of the 16 (cluster, blue) groups gets an entry; the rest is within the clusters.
      {"clusters", Clusters, 1.0},
      // Uniform noise: 16 boxes of 16 by 16 by 8 would give (256 + 256 + 64) / 12 = 48.
      {"noise", Noise, 48.0},
  };
  for (const auto& C : Cases) {
    const auto Count = static_cast<int32_t>(C.Pixels.size());
    const Reduction R = reduce(C.Pixels.data(), Count, 40, false);
    EXPECT_TRUE(R.Reduced) << C.Label;
    std::set<uint8_t> Used(R.Index.begin(), R.Index.end());
    EXPECT_EQ(Used.size(), 16u) << C.Label;
    EXPECT_LE(*Used.rbegin(), 15) << C.Label;
    EXPECT_LE(MeanError(C.Pixels, R), C.Bound) << C.Label;
    // Every pixel is given its nearest palette entry.
    for (size_t k = 0; k < C.Pixels.size(); ++k) {
      for (const uint16_t P : R.Palette) {
        ASSERT_LE(distance(displayed(C.Pixels[k]), R.Palette[R.Index[k]]),
                  distance(displayed(C.Pixels[k]), P))
            << C.Label << ", pixel " << k;
      }
    }
  }
}

TEST(Reduce, DitherKeepsAnAreasMeanColour) {
  // A red ramp of 32 levels, each a block 8 pixels wide in each of 32 rows: 16 entries cannot
  // hold every level, so plain mapping shifts half the blocks by a step; dithering mixes the two
  // neighbouring entries so that each block's mean stays near its level.
  constexpr int32_t Width = 32 * 8;
  std::vector<uint32_t> Pixels;
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < Width; ++x) Pixels.push_back(Rgb(static_cast<uint32_t>(x / 8), 0, 0));
  }
  const auto Count = static_cast<int32_t>(Pixels.size());
  const Reduction Plain = reduce(Pixels.data(), Count, Width, false);
  const Reduction Dithered = reduce(Pixels.data(), Count, Width, true);
  ASSERT_TRUE(Dithered.Reduced);
  // Sum over the levels of how far each block's mean red lies from its level.
  const auto Shift = [&](const Reduction& R) {
    double Sum = 0;
    for (int32_t Level = 0; Level < 32; ++Level) {
      double Red = 0;
      for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 8 * Level; x < 8 * Level + 8; ++x) {
          Red += R.Palette[R.Index[static_cast<size_t>(y) * Width + static_cast<size_t>(x)]] >> 10 &
                 31;
        }
      }
      Sum += std::abs(Red / 256 - Level);
    }
    return Sum;
  };
  EXPECT_GE(Shift(Plain), 8.0);
  EXPECT_LT(Shift(Dithered), Shift(Plain) / 4) << "plain " << Shift(Plain);
  // Transparent pixels keep entry 0 under dithering too, and no other pixel takes it.
  Pixels[5] = kTransparent;
  const Reduction WithHole = reduce(Pixels.data(), Count, Width, true);
  EXPECT_EQ(WithHole.Index[5], 0);
  for (size_t k = 0; k < Pixels.size(); ++k) {
    if (k != 5) {
      EXPECT_NE(WithHole.Index[k], 0) << "pixel " << k;
    }
  }
}

}  // namespace

#include "reduce.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace {

// Distinct 15-bit colours.
constexpr int32_t kColours = 32768;

// Passes of k-means after the box splitting; later passes barely move a centre.
constexpr int32_t kPasses = 8;

// Component `Axis` (0 R, 1 G, 2 B) of a 15-bit colour.
int32_t component(uint16_t C, int32_t Axis) { return C >> (10 - 5 * Axis) & 31; }

// A 15-bit colour from its three components, each rounded and held within 0..31.
uint16_t colour(double R, double G, double B) {
  const auto Clamp = [](double V) {
    return static_cast<uint16_t>(std::lround(std::min(31.0, std::max(0.0, V))));
  };
  return static_cast<uint16_t>(Clamp(R) << 10 | Clamp(G) << 5 | Clamp(B));
}

// A histogram entry: a colour and how many pixels have it.
struct Entry {
  uint16_t C;
  int64_t N;
};

// Weighted sums of a set of colours, from which its squared error about its mean follows.
struct Sums {
  double W = 0;
  std::array<double, 3> S{};
  double Q = 0;
  void add(const Entry& E) {
    const auto N = static_cast<double>(E.N);
    W += N;
    for (int32_t a = 0; a < 3; ++a) {
      const double V = component(E.C, a);
      S[static_cast<size_t>(a)] += N * V;
      Q += N * V * V;
    }
  }
  // Squared error of the set about its mean.
  double error() const {
    if (W == 0) return 0;
    return Q - (S[0] * S[0] + S[1] * S[1] + S[2] * S[2]) / W;
  }
};

// A box: a range of histogram entries, and the best cut found for it.
struct Box {
  size_t Begin;
  size_t End;
  double Gain = 0;    // how much the cut lowers the squared error
  int32_t Axis = 0;   // the component the cut is on
  int32_t Below = 0;  // entries whose component is below this go to the first half
};

// Finds the cut of `B` that lowers the squared error most, over every component and value.
void bestcut(std::vector<Entry>& Hist, Box* B) {
  B->Gain = 0;
  Sums All;
  for (size_t k = B->Begin; k < B->End; ++k) All.add(Hist[k]);
  const double Before = All.error();
  for (int32_t a = 0; a < 3; ++a) {
    // Sums of the entries with each value of the component, then every cut between values.
    std::array<Sums, 32> Per{};
    for (size_t k = B->Begin; k < B->End; ++k)
      Per[static_cast<size_t>(component(Hist[k].C, a))].add(Hist[k]);
    Sums Left;
    for (int32_t v = 1; v < 32; ++v) {
      const Sums& P = Per[static_cast<size_t>(v - 1)];
      Left.W += P.W;
      Left.Q += P.Q;
      for (size_t c = 0; c < 3; ++c) Left.S[c] += P.S[c];
      if (Left.W == 0 || Left.W == All.W) continue;
      Sums Right;
      Right.W = All.W - Left.W;
      Right.Q = All.Q - Left.Q;
      for (size_t c = 0; c < 3; ++c) Right.S[c] = All.S[c] - Left.S[c];
      const double Gain = Before - Left.error() - Right.error();
      if (Gain > B->Gain) {
        B->Gain = Gain;
        B->Axis = a;
        B->Below = v;
      }
    }
  }
}

// The mean colour of each of up to `Room` boxes: boxes split greedily at the cut that lowers the
// squared error most, until `Room` boxes or no cut lowers it.
std::vector<std::array<double, 3>> boxmeans(std::vector<Entry>& Hist, int32_t Room) {
  std::vector<Box> Boxes{{0, Hist.size()}};
  bestcut(Hist, Boxes.data());
  while (static_cast<int32_t>(Boxes.size()) < Room) {
    size_t Pick = 0;
    for (size_t b = 1; b < Boxes.size(); ++b) {
      if (Boxes[b].Gain > Boxes[Pick].Gain) Pick = b;
    }
    Box& B = Boxes[Pick];
    if (B.Gain <= 0) break;
    const int32_t Axis = B.Axis;
    const int32_t Below = B.Below;
    const auto Mid = std::partition(Hist.begin() + static_cast<ptrdiff_t>(B.Begin),
                                    Hist.begin() + static_cast<ptrdiff_t>(B.End),
                                    [&](const Entry& E) { return component(E.C, Axis) < Below; });
    Box Second{static_cast<size_t>(Mid - Hist.begin()), B.End};
    B.End = Second.Begin;
    bestcut(Hist, &B);
    bestcut(Hist, &Second);
    Boxes.push_back(Second);
  }
  std::vector<std::array<double, 3>> Centre;
  for (const Box& B : Boxes) {
    Sums S;
    for (size_t k = B.Begin; k < B.End; ++k) S.add(Hist[k]);
    Centre.push_back({S.S[0] / S.W, S.S[1] / S.W, S.S[2] / S.W});
  }
  return Centre;
}

// The centre in `Centre` nearest to colour `C`; the first of equals.
size_t nearestcentre(const std::vector<std::array<double, 3>>& Centre, uint16_t C) {
  size_t Best = 0;
  double BestD = 1e30;
  for (size_t c = 0; c < Centre.size(); ++c) {
    double D = 0;
    for (int32_t a = 0; a < 3; ++a) {
      const double V = component(C, a) - Centre[c][static_cast<size_t>(a)];
      D += V * V;
    }
    if (D < BestD) {
      BestD = D;
      Best = c;
    }
  }
  return Best;
}

// Up to `Room` centres for the histogram: the box means, moved by k-means passes over it.
std::vector<std::array<double, 3>> centres(std::vector<Entry>& Hist, int32_t Room) {
  std::vector<std::array<double, 3>> Centre = boxmeans(Hist, Room);
  for (int32_t Pass = 0; Pass < kPasses; ++Pass) {
    std::vector<Sums> Next(Centre.size());
    for (const Entry& E : Hist) Next[nearestcentre(Centre, E.C)].add(E);
    for (size_t c = 0; c < Centre.size(); ++c) {
      // A centre that lost all its colours stays where it was.
      const Sums& N = Next[c];
      if (N.W > 0) Centre[c] = {N.S[0] / N.W, N.S[1] / N.W, N.S[2] / N.W};
    }
  }
  return Centre;
}

}  // namespace

uint16_t displayed(uint32_t Rgb) {
  return static_cast<uint16_t>((Rgb >> 19 & 31u) << 10 | (Rgb >> 11 & 31u) << 5 | (Rgb >> 3 & 31u));
}

uint32_t shown(uint16_t C) {
  const auto Widen = [](uint32_t V) { return V << 3 | V >> 2; };
  return rgb8(Widen(C >> 10 & 31u), Widen(C >> 5 & 31u), Widen(C & 31u));
}

int32_t distance(uint16_t A, uint16_t B) {
  int32_t D = 0;
  for (int32_t a = 0; a < 3; ++a) {
    const int32_t V = component(A, a) - component(B, a);
    D += V * V;
  }
  return D;
}

Histogram::Histogram() : Bins(kColours) {}

void Histogram::add(const uint32_t* Colour, int32_t Count) {
  for (int32_t k = 0; k < Count; ++k) {
    if (Colour[k] & kTransparent) {
      Transparent = true;
    } else {
      ++Bins[displayed(Colour[k])].N;
    }
  }
}

Choice choosepalette(const Histogram& H) {
  Choice C;
  C.First = H.transparent() ? 1 : 0;
  C.Room = 16 - C.First;
  std::vector<Entry> Used;
  const std::vector<Histogram::Bin>& Bins = H.bins();
  for (size_t c = 0; c < Bins.size(); ++c) {
    if (Bins[c].N > 0) Used.push_back({static_cast<uint16_t>(c), Bins[c].N});
  }
  C.Colours = static_cast<int32_t>(Used.size());
  C.Reduced = C.Colours > C.Room;
  auto At = C.Palette.begin() + C.First;
  if (C.Reduced) {
    for (const auto& M : centres(Used, C.Room)) *At++ = colour(M[0], M[1], M[2]);
  } else {
    for (const Entry& E : Used) *At++ = E.C;
  }
  C.End = static_cast<int32_t>(At - C.Palette.begin());
  return C;
}

RowMapper::RowMapper(const Choice& C, int32_t RowWidth, bool Diffuse)
    : Palette(C.Palette),
      First(C.First),
      End(C.End),
      Width(RowWidth),
      Dither(Diffuse && C.Reduced),
      Map(this->Dither ? 0 : kColours, 255) {
  if (this->Dither) {
    Here.resize(static_cast<size_t>(RowWidth) + 2);
    Next.resize(static_cast<size_t>(RowWidth) + 2);
  }
}

uint8_t RowMapper::nearest(double R, double G, double B) const {
  int32_t Best = First;
  double BestD = 1e30;
  for (int32_t k = First; k < End; ++k) {
    const uint16_t P = Palette[static_cast<size_t>(k)];
    const double DR = component(P, 0) - R;
    const double DG = component(P, 1) - G;
    const double DB = component(P, 2) - B;
    const double D = DR * DR + DG * DG + DB * DB;
    if (D < BestD) {
      BestD = D;
      Best = k;
    }
  }
  return static_cast<uint8_t>(Best);
}

void RowMapper::row(const uint32_t* Colour, uint8_t* Index) {
  const auto W = static_cast<size_t>(Width);
  if (!Dither) {
    for (size_t x = 0; x < W; ++x) {
      if (Colour[x] & kTransparent) {
        Index[x] = 0;
        continue;
      }
      const uint16_t C = displayed(Colour[x]);
      if (Map[C] == 255) Map[C] = nearest(component(C, 0), component(C, 1), component(C, 2));
      Index[x] = Map[C];
    }
    return;
  }
  // The error this row receives was carried into Next by the row before.
  std::swap(Here, Next);
  std::fill(Next.begin(), Next.end(), std::array<double, 3>{});
  for (size_t x = 0; x < W; ++x) {
    if (Colour[x] & kTransparent) {
      Index[x] = 0;
      continue;
    }
    const uint16_t C = displayed(Colour[x]);
    std::array<double, 3> Want{};
    for (size_t a = 0; a < 3; ++a) {
      Want[a] =
          std::min(31.0, std::max(0.0, component(C, static_cast<int32_t>(a)) + Here[x + 1][a]));
    }
    const uint8_t Pick = nearest(Want[0], Want[1], Want[2]);
    Index[x] = Pick;
    for (size_t a = 0; a < 3; ++a) {
      const double E = Want[a] - component(Palette[Pick], static_cast<int32_t>(a));
      Here[x + 2][a] += E * 7 / 16;
      Next[x][a] += E * 3 / 16;
      Next[x + 1][a] += E * 5 / 16;
      Next[x + 2][a] += E * 1 / 16;
    }
  }
}

void renumber(uint8_t* Index, int64_t Count, Choice* C) {
  std::array<int32_t, 16> Order{};
  Order.fill(-1);
  int32_t Next = 0;
  if (C->First == 1) Order[0] = Next++;
  for (int64_t k = 0; k < Count; ++k) {
    const uint8_t I = Index[k];
    if (Order[I] < 0) Order[I] = Next++;
    Index[k] = static_cast<uint8_t>(Order[I]);
  }
  std::vector<uint16_t> Palette(16, 0);
  for (size_t k = 0; k < 16; ++k) {
    if (Order[k] >= 0) Palette[static_cast<size_t>(Order[k])] = C->Palette[k];
  }
  C->Palette = Palette;
}

Reduction reduce(const uint32_t* Colour, int32_t Count, int32_t Width, bool Dither) {
  Histogram H;
  H.add(Colour, Count);
  Choice C = choosepalette(H);
  Reduction R;
  R.Index.resize(static_cast<size_t>(Count));
  RowMapper M(C, Width, Dither);
  for (int32_t k = 0; k < Count; k += Width) M.row(Colour + k, R.Index.data() + k);
  renumber(R.Index.data(), Count, &C);
  R.Palette = C.Palette;
  R.Colours = C.Colours;
  R.Room = C.Room;
  R.Reduced = C.Reduced;
  return R;
}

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

// The entry of `Palette` nearest to the colour with components `R`, `G`, `B`; the first of equals.
uint8_t nearest(const std::vector<uint16_t>& Palette, size_t First, double R, double G, double B) {
  size_t Best = First;
  double BestD = 1e30;
  for (size_t k = First; k < Palette.size(); ++k) {
    const double DR = component(Palette[k], 0) - R;
    const double DG = component(Palette[k], 1) - G;
    const double DB = component(Palette[k], 2) - B;
    const double D = DR * DR + DG * DG + DB * DB;
    if (D < BestD) {
      BestD = D;
      Best = k;
    }
  }
  return static_cast<uint8_t>(Best);
}

// Maps every pixel onto `Palette` (whose entries from `First` on are the colours) with
// Floyd-Steinberg error diffusion, row by row from the left, on the 5-bit components. A
// transparent pixel neither takes nor passes on any error.
void dither(const uint16_t* Colour, int32_t Count, int32_t Width,
            const std::vector<uint16_t>& Palette, size_t First, std::vector<uint8_t>* Index) {
  const auto W = static_cast<size_t>(Width);
  // The error carried into this row and the next, one column of margin at each side.
  std::vector<std::array<double, 3>> Here(W + 2);
  std::vector<std::array<double, 3>> Next(W + 2);
  for (int32_t k = 0; k < Count; ++k) {
    const auto x = static_cast<size_t>(k % Width);
    if (x == 0 && k > 0) {
      std::swap(Here, Next);
      std::fill(Next.begin(), Next.end(), std::array<double, 3>{});
    }
    const uint16_t C = Colour[k];
    if (C & kTransparent) {
      (*Index)[static_cast<size_t>(k)] = 0;
      continue;
    }
    std::array<double, 3> Want{};
    for (size_t a = 0; a < 3; ++a) {
      Want[a] =
          std::min(31.0, std::max(0.0, component(C, static_cast<int32_t>(a)) + Here[x + 1][a]));
    }
    const uint8_t Pick = nearest(Palette, First, Want[0], Want[1], Want[2]);
    (*Index)[static_cast<size_t>(k)] = Pick;
    for (size_t a = 0; a < 3; ++a) {
      const double E = Want[a] - component(Palette[Pick], static_cast<int32_t>(a));
      Here[x + 2][a] += E * 7 / 16;
      Next[x][a] += E * 3 / 16;
      Next[x + 1][a] += E * 5 / 16;
      Next[x + 2][a] += E * 1 / 16;
    }
  }
}

// Maps every pixel to the entry of `Palette` (colours from `First` on) nearest its colour, each
// used colour looked up once; transparent pixels take entry 0.
void mapnearest(const uint16_t* Colour, int32_t Count, const std::vector<Entry>& Used,
                const std::vector<uint16_t>& Palette, size_t First, std::vector<uint8_t>* Index) {
  std::vector<uint8_t> Map(kColours);
  for (const Entry& E : Used) {
    Map[E.C] = nearest(Palette, First, component(E.C, 0), component(E.C, 1), component(E.C, 2));
  }
  for (int32_t k = 0; k < Count; ++k) {
    const uint16_t C = Colour[k];
    (*Index)[static_cast<size_t>(k)] = (C & kTransparent) ? 0 : Map[C];
  }
}

// Renumbers the entries of `Palette` in the order the pixels of `R` first use them (entry 0 first
// when `Transparent`), into R->Palette; unused entries become black and go last.
void renumber(const std::vector<uint16_t>& Palette, bool Transparent, Reduction* R) {
  std::vector<int32_t> Order(Palette.size(), -1);
  int32_t Next = 0;
  if (Transparent) Order[0] = Next++;
  for (uint8_t& I : R->Index) {
    if (Order[I] < 0) Order[I] = Next++;
    I = static_cast<uint8_t>(Order[I]);
  }
  R->Palette.assign(16, 0);
  for (size_t k = 0; k < Palette.size(); ++k) {
    if (Order[k] >= 0) R->Palette[static_cast<size_t>(Order[k])] = Palette[k];
  }
}

}  // namespace

int32_t distance(uint16_t A, uint16_t B) {
  int32_t D = 0;
  for (int32_t a = 0; a < 3; ++a) {
    const int32_t V = component(A, a) - component(B, a);
    D += V * V;
  }
  return D;
}

Reduction reduce(const uint16_t* Colour, int32_t Count, int32_t Width, bool Dither) {
  Reduction R;
  std::vector<int64_t> Hist(kColours);
  bool Transparent = false;
  for (int32_t k = 0; k < Count; ++k) {
    if (Colour[k] & kTransparent) {
      Transparent = true;
    } else {
      ++Hist[Colour[k]];
    }
  }
  const size_t First = Transparent ? 1 : 0;
  R.Room = 16 - static_cast<int32_t>(First);
  std::vector<Entry> Used;
  for (size_t c = 0; c < Hist.size(); ++c) {
    if (Hist[c] > 0) Used.push_back({static_cast<uint16_t>(c), Hist[c]});
  }
  R.Colours = static_cast<int32_t>(Used.size());
  R.Reduced = R.Colours > R.Room;
  // The working palette: the transparent entry, then the colours (every used one, or the centres).
  std::vector<uint16_t> Palette(First, 0);
  if (R.Reduced) {
    for (const auto& C : centres(Used, R.Room)) Palette.push_back(colour(C[0], C[1], C[2]));
  } else {
    for (const Entry& E : Used) Palette.push_back(E.C);
  }
  R.Index.resize(static_cast<size_t>(Count));
  if (R.Reduced && Dither) {
    dither(Colour, Count, Width, Palette, First, &R.Index);
  } else {
    mapnearest(Colour, Count, Used, Palette, First, &R.Index);
  }
  renumber(Palette, Transparent, &R);
  return R;
}

#include "reduce.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// Distinct 15-bit colours.
constexpr int32_t kColours = 32768;

// Most k-means passes for one start; a pass that moves no centre ends them sooner.
constexpr int32_t kPasses = 24;

// Most colours tried, best first, for one move of the least useful centre.
constexpr size_t kTries = 4;

// Component `Axis` (0 R, 1 G, 2 B) of a 15-bit colour.
int32_t component(uint16_t C, int32_t Axis) { return C >> (10 - 5 * Axis) & 31; }

// Component `Axis` (0 R, 1 G, 2 B) of an 8-bit colour.
int32_t component8(uint32_t C, int32_t Axis) {
  return static_cast<int32_t>(C >> (16 - 8 * Axis) & 255u);
}

// The 8-bit value that the 5-bit level `V` widens to.
int32_t widened(int32_t V) { return V << 3 | V >> 2; }

// The 5-bit level whose widened value lies nearest the real value `V`; the lower of equals.
int32_t levelnear(double V) {
  int32_t Best = 0;
  for (int32_t v = 1; v < 32; ++v) {
    const double D = widened(v) - V;
    const double BestD = widened(Best) - V;
    if (D * D < BestD * BestD) Best = v;
  }
  return Best;
}

// Each 8-bit value's nearest level, made once.
const std::array<uint8_t, 256>& levels() {
  static const std::array<uint8_t, 256> Level = [] {
    std::array<uint8_t, 256> L{};
    for (int32_t v = 0; v < 256; ++v)
      L[static_cast<size_t>(v)] = static_cast<uint8_t>(levelnear(v));
    return L;
  }();
  return Level;
}

// A colour the reduction works on: a histogram bin's displayed colour, pixels and mean.
struct Entry {
  uint16_t C;
  double N;
  std::array<double, 3> M;  // mean 8-bit R, G, B
  std::array<double, 3> S;  // sums
  double Q;                 // sum of squares
};

// Weighted sums of a set of colours, from which its squared error about its mean follows.
struct Sums {
  double W = 0;
  std::array<double, 3> S{};
  double Q = 0;
  void add(const Entry& E) {
    W += E.N;
    for (size_t a = 0; a < 3; ++a) S[a] += E.S[a];
    Q += E.Q;
  }
  // Squared error of the set about its mean.
  double error() const {
    if (W == 0) return 0;
    return Q - (S[0] * S[0] + S[1] * S[1] + S[2] * S[2]) / W;
  }
};

// A box: a range of entries, and the best cut found for it.
struct Box {
  size_t Begin;
  size_t End;
  double Gain = 0;    // how much the cut lowers the squared error
  int32_t Axis = 0;   // the component the cut is on
  int32_t Below = 0;  // entries whose level is below this go to the first half
};

// Finds the cut of `B` that lowers the squared error most, over every component and level.
void bestcut(const std::vector<Entry>& Used, Box* B) {
  B->Gain = 0;
  Sums All;
  for (size_t k = B->Begin; k < B->End; ++k) All.add(Used[k]);
  const double Before = All.error();
  for (int32_t a = 0; a < 3; ++a) {
    // Sums of the entries at each level of the component, then every cut between levels.
    std::array<Sums, 32> Per{};
    for (size_t k = B->Begin; k < B->End; ++k)
      Per[static_cast<size_t>(component(Used[k].C, a))].add(Used[k]);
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

// A centre: a point in 8-bit space.
using Point = std::array<double, 3>;

// The displayable colour nearest the point `P`, as a 15-bit colour.
uint16_t snap(const Point& P) {
  return static_cast<uint16_t>(levelnear(P[0]) << 10 | levelnear(P[1]) << 5 | levelnear(P[2]));
}

// The point where the 15-bit colour `C` is shown.
Point at(uint16_t C) {
  return {static_cast<double>(widened(component(C, 0))),
          static_cast<double>(widened(component(C, 1))),
          static_cast<double>(widened(component(C, 2)))};
}

// The mean of each of up to `Room` boxes: boxes split greedily at the cut that lowers the squared
// error most, until `Room` boxes or no cut lowers it.
std::vector<Point> boxmeans(std::vector<Entry> Used, int32_t Room) {
  std::vector<Box> Boxes{{0, Used.size()}};
  bestcut(Used, Boxes.data());
  while (static_cast<int32_t>(Boxes.size()) < Room) {
    size_t Pick = 0;
    for (size_t b = 1; b < Boxes.size(); ++b) {
      if (Boxes[b].Gain > Boxes[Pick].Gain) Pick = b;
    }
    Box& B = Boxes[Pick];
    if (B.Gain <= 0) break;
    const int32_t Axis = B.Axis;
    const int32_t Below = B.Below;
    const auto Mid = std::partition(Used.begin() + static_cast<ptrdiff_t>(B.Begin),
                                    Used.begin() + static_cast<ptrdiff_t>(B.End),
                                    [&](const Entry& E) { return component(E.C, Axis) < Below; });
    Box Second{static_cast<size_t>(Mid - Used.begin()), B.End};
    B.End = Second.Begin;
    bestcut(Used, &B);
    bestcut(Used, &Second);
    Boxes.push_back(Second);
  }
  std::vector<Point> Centre;
  for (const Box& B : Boxes) {
    Sums S;
    for (size_t k = B.Begin; k < B.End; ++k) S.add(Used[k]);
    Centre.push_back({S.S[0] / S.W, S.S[1] / S.W, S.S[2] / S.W});
  }
  return Centre;
}

// Squared distance between an entry's mean and the point `C`.
double meandistance(const Entry& E, const Point& C) {
  double D = 0;
  for (size_t a = 0; a < 3; ++a) D += (E.M[a] - C[a]) * (E.M[a] - C[a]);
  return D;
}

// For each entry, its nearest and second-nearest centre and their distances.
struct Assignment {
  std::vector<size_t> Near;
  std::vector<double> D1;
  std::vector<double> D2;
  double Error = 0;  // the pixels' squared error about their centres, past their bins' own
};

// Assigns every entry of `Used` to its nearest centre: of equals, one at the entry's own displayed
// colour, as its pixels take it, else the first.
Assignment assign(const std::vector<Entry>& Used, const std::vector<Point>& Centre) {
  Assignment A;
  A.Near.resize(Used.size());
  A.D1.resize(Used.size());
  A.D2.resize(Used.size());
  for (size_t k = 0; k < Used.size(); ++k) {
    double D1 = 1e30;
    double D2 = 1e30;
    size_t Near = 0;
    for (size_t c = 0; c < Centre.size(); ++c) {
      const double D = meandistance(Used[k], Centre[c]);
      if (D < D1 || (D == D1 && Centre[c] == at(Used[k].C))) {
        D2 = D1;
        D1 = D;
        Near = c;
      } else if (D < D2) {
        D2 = D;
      }
    }
    A.Near[k] = Near;
    A.D1[k] = D1;
    A.D2[k] = D2;
    A.Error += Used[k].N * D1;
  }
  return A;
}

// Lloyd's passes: each entry to its nearest centre, each centre to the mean of its entries (with
// `Snap`, to the displayable colour nearest that mean), until no centre moves. Returns the error.
double kmeans(const std::vector<Entry>& Used, bool Snap, std::vector<Point>* Centre) {
  for (int32_t Pass = 0; Pass < kPasses; ++Pass) {
    const Assignment A = assign(Used, *Centre);
    std::vector<Sums> Next(Centre->size());
    for (size_t k = 0; k < Used.size(); ++k) Next[A.Near[k]].add(Used[k]);
    bool Moved = false;
    for (size_t c = 0; c < Centre->size(); ++c) {
      // A centre that lost all its colours stays where it was.
      const Sums& N = Next[c];
      if (N.W == 0) continue;
      Point P = {N.S[0] / N.W, N.S[1] / N.W, N.S[2] / N.W};
      if (Snap) P = at(snap(P));
      for (size_t a = 0; a < 3; ++a) Moved = Moved || std::abs(P[a] - (*Centre)[c][a]) > 1e-3;
      (*Centre)[c] = P;
    }
    if (!Moved) return A.Error;
  }
  return assign(Used, *Centre).Error;
}

// The colours that no centre shows, with what their pixels would gain from a centre at their own
// displayed colour (0 where they lie as near another), most first: a large bin already served by
// a centre at its own colour is passed over.
std::vector<std::pair<double, size_t>> gains(const std::vector<Entry>& Used,
                                             const std::vector<Point>& Centre,
                                             const Assignment& A) {
  std::vector<bool> Shown(kColours);
  for (const Point& P : Centre) Shown[snap(P)] = true;
  std::vector<std::pair<double, size_t>> Gain;
  for (size_t k = 0; k < Used.size(); ++k) {
    if (Shown[Used[k].C]) continue;
    const double G = Used[k].N * (A.D1[k] - meandistance(Used[k], at(Used[k].C)));
    if (G >= 0) Gain.emplace_back(G, k);
  }
  std::sort(Gain.begin(), Gain.end(), [](const auto& X, const auto& Y) {
    return X.first > Y.first || (X.first == Y.first && X.second < Y.second);
  });
  return Gain;
}

// Moves each centre that serves no colour (one that shows an earlier one's colour included) onto
// the colour that gains most from a centre of its own, while there is one: no move raises the
// error, and a colour at its own centre keeps it, so every centre ends up used.
void fillidle(const std::vector<Entry>& Used, std::vector<Point>* Centre) {
  for (size_t Round = 0; Round < 2 * Centre->size(); ++Round) {
    const Assignment A = assign(Used, *Centre);
    std::vector<bool> Serves(Centre->size());
    for (const size_t c : A.Near) Serves[c] = true;
    for (size_t c = 1; c < Centre->size(); ++c) {
      for (size_t Earlier = 0; Earlier < c; ++Earlier)
        Serves[c] = Serves[c] && (*Centre)[c] != (*Centre)[Earlier];
    }
    const auto Idle = std::find(Serves.begin(), Serves.end(), false);
    if (Idle == Serves.end()) return;
    const std::vector<std::pair<double, size_t>> Gain = gains(Used, *Centre, A);
    if (Gain.empty()) return;
    (*Centre)[static_cast<size_t>(Idle - Serves.begin())] = at(Used[Gain[0].second].C);
  }
}

// Up to `Room` displayed colours for the entries: the box means moved by k-means, then snapped to
// displayable colours and moved by k-means among those; then, up to `Moves` times while it lowers
// the error, the centre whose loss costs least moved onto one of the colours that gain most from
// a centre of their own, so that a small cluster of a distinct colour that the boxes merged into a
// large one gets its entry; last, unless `Moves` is 0, centres that serve no colour are put where
// they gain most.
std::vector<uint16_t> centres(const std::vector<Entry>& Used, int32_t Room, int32_t Moves) {
  std::vector<Point> Centre = boxmeans(Used, Room);
  (void)kmeans(Used, false, &Centre);
  for (Point& P : Centre) P = at(snap(P));
  double Error = kmeans(Used, true, &Centre);
  for (int32_t Move = 0; Move < Moves; ++Move) {
    const Assignment A = assign(Used, Centre);
    std::vector<double> Loss(Centre.size());
    for (size_t k = 0; k < Used.size(); ++k) Loss[A.Near[k]] += Used[k].N * (A.D2[k] - A.D1[k]);
    const auto Least =
        static_cast<size_t>(std::min_element(Loss.begin(), Loss.end()) - Loss.begin());
    const std::vector<std::pair<double, size_t>> Gain = gains(Used, Centre, A);
    bool Lowered = false;
    for (size_t t = 0; t < std::min(kTries, Gain.size()) && !Lowered; ++t) {
      std::vector<Point> Trial = Centre;
      Trial[Least] = at(Used[Gain[t].second].C);
      const double TrialError = kmeans(Used, true, &Trial);
      if (TrialError < Error) {
        Centre = Trial;
        Error = TrialError;
        Lowered = true;
      }
    }
    if (!Lowered) break;
  }
  if (Moves > 0) fillidle(Used, &Centre);
  std::vector<uint16_t> Out;
  Out.reserve(Centre.size());
  for (const Point& P : Centre) Out.push_back(snap(P));
  return Out;
}

// Rounds `E` sixteenths to the nearest whole, halves upwards.
int32_t sixteenths(int32_t E) {
  const int32_t N = E + 8;
  return N >= 0 ? N / 16 : -((15 - N) / 16);
}

}  // namespace

uint32_t nearestlevel(uint32_t V) { return levels()[V & 255u]; }

uint16_t displayed(uint32_t Rgb) {
  return static_cast<uint16_t>(nearestlevel(Rgb >> 16 & 255u) << 10 |
                               nearestlevel(Rgb >> 8 & 255u) << 5 | nearestlevel(Rgb & 255u));
}

uint16_t truncated(uint32_t Rgb) {
  return static_cast<uint16_t>((Rgb >> 19 & 31u) << 10 | (Rgb >> 11 & 31u) << 5 | (Rgb >> 3 & 31u));
}

uint32_t shown(uint16_t C) {
  return rgb8(static_cast<uint32_t>(widened(component(C, 0))),
              static_cast<uint32_t>(widened(component(C, 1))),
              static_cast<uint32_t>(widened(component(C, 2))));
}

int32_t distance8(uint32_t A, uint32_t B) {
  int32_t D = 0;
  for (int32_t a = 0; a < 3; ++a) {
    const int32_t V = component8(A, a) - component8(B, a);
    D += V * V;
  }
  return D;
}

Histogram::Histogram() : Bins(kColours) {}

void Histogram::add(const uint32_t* Colour, int32_t Count) {
  const std::array<uint8_t, 256>& Level = levels();
  for (int32_t k = 0; k < Count; ++k) {
    const uint32_t C = Colour[k];
    if (C & kTransparent) {
      Transparent = true;
      continue;
    }
    const uint32_t R = C >> 16 & 255u;
    const uint32_t G = C >> 8 & 255u;
    const uint32_t B = C & 255u;
    const auto D = static_cast<uint16_t>(Level[R] << 10 | Level[G] << 5 | Level[B]);
    Bin& Into = Bins[D];
    if (Into.N++ == 0) Order.push_back(D);
    Into.S[0] += R;
    Into.S[1] += G;
    Into.S[2] += B;
    Into.Q += R * R + G * G + B * B;
  }
}

Choice choosepalette(const Histogram& H, int32_t Moves) {
  Choice C;
  C.First = H.transparent() ? 1 : 0;
  C.Room = 16 - C.First;
  C.Colours = static_cast<int32_t>(H.order().size());
  C.Reduced = C.Colours > C.Room;
  if (!C.Reduced) {
    for (size_t k = 0; k < H.order().size(); ++k)
      C.Palette[static_cast<size_t>(C.First) + k] = H.order()[k];
    C.End = C.First + std::max(C.Colours, 1);
    C.Renumber = true;
    return C;
  }
  std::vector<Entry> Used;
  for (const uint16_t D : H.order()) {
    const Histogram::Bin& B = H.bins()[D];
    const auto N = static_cast<double>(B.N);
    Entry E{D, N, {}, {}, static_cast<double>(B.Q)};
    for (size_t a = 0; a < 3; ++a) {
      E.S[a] = static_cast<double>(B.S[a]);
      E.M[a] = E.S[a] / N;
    }
    Used.push_back(E);
  }
  const std::vector<uint16_t> Centre = centres(Used, C.Room, Moves);
  for (size_t k = 0; k < Centre.size(); ++k)
    C.Palette[static_cast<size_t>(C.First) + k] = Centre[k];
  C.End = C.First + static_cast<int32_t>(Centre.size());
  C.Renumber = true;
  return C;
}

Choice givenpalette(const Histogram& H, const std::vector<uint16_t>& Given, int32_t Entries) {
  Choice C;
  C.Palette = Given;
  C.Palette.resize(16, 0);
  C.First = H.transparent() ? 1 : 0;
  // Entries past the given ones are fillers that no pixel may take.
  C.End = std::max(std::min(Entries, 16), C.First);
  C.Room = C.End - C.First;
  C.Colours = static_cast<int32_t>(H.order().size());
  // Reduced when some displayed colour is not among the entries.
  for (const uint16_t D : H.order()) {
    const auto Begin = C.Palette.begin() + C.First;
    if (std::find(Begin, C.Palette.begin() + C.End, D) == C.Palette.begin() + C.End) {
      C.Reduced = true;
    }
  }
  return C;
}

RowMapper::RowMapper(const Choice& C, int32_t Columns, bool Diffuse)
    : First(C.First),
      End(C.End),
      Width(Columns),
      Dither(Diffuse && C.Reduced),
      Here(3 * (static_cast<size_t>(Columns) + 2)),
      Next(3 * (static_cast<size_t>(Columns) + 2)),
      Cache(size_t{1} << 16),
      Held(kColours, kNone) {
  for (const uint16_t P : C.Palette) Shown.push_back(shown(P));
  for (int32_t k = End - 1; k >= First; --k)
    Held[C.Palette[static_cast<size_t>(k)]] = static_cast<uint8_t>(k);
}

uint8_t RowMapper::nearest(uint32_t Rgb) {
  const uint8_t Own = Held[displayed(Rgb)];
  if (Own != kNone) return Own;
  // A slot holds the colour, the entry in bits 24..27 and bit 31 once filled.
  const uint32_t Slot = (Rgb * 2654435761u) >> 16;
  const uint32_t Filled = Cache[Slot];
  if ((Filled & 0x80FFFFFFu) == (Rgb | 0x80000000u)) {
    return static_cast<uint8_t>(Filled >> 24 & 15u);
  }
  int32_t Best = First;
  int32_t BestD = distance8(Rgb, Shown[static_cast<size_t>(First)]);
  for (int32_t k = First + 1; k < End; ++k) {
    const int32_t D = distance8(Rgb, Shown[static_cast<size_t>(k)]);
    if (D < BestD) {
      BestD = D;
      Best = k;
    }
  }
  Cache[Slot] = Rgb | static_cast<uint32_t>(Best) << 24 | 0x80000000u;
  return static_cast<uint8_t>(Best);
}

void RowMapper::row(const uint32_t* Colour, uint8_t* Index) {
  if (!Dither) {
    for (int32_t x = 0; x < Width; ++x)
      Index[x] = (Colour[x] & kTransparent) ? 0 : nearest(Colour[x]);
    ++Row;
    return;
  }
  // Serpentine: even rows from the left, odd ones from the right.
  const int32_t Dir = Row % 2 == 0 ? 1 : -1;
  for (int32_t Step = 0; Step < Width; ++Step) {
    const int32_t x = Dir > 0 ? Step : Width - 1 - Step;
    const uint32_t C = Colour[x];
    if (C & kTransparent) {
      Index[x] = 0;
      continue;
    }
    std::array<int32_t, 3> E{};
    const auto At = static_cast<size_t>(x + 1) * 3;  // this column in Here and Next
    const uint8_t Pick = diffused(C, At, &E);
    Index[x] = Pick;
    const auto Ahead = static_cast<size_t>(x + 1 + Dir) * 3;
    const auto Behind = static_cast<size_t>(x + 1 - Dir) * 3;
    for (size_t a = 0; a < 3; ++a) {
      Here[Ahead + a] += E[a] * 7;
      Next[Behind + a] += E[a] * 3;
      Next[At + a] += E[a] * 5;
      Next[Ahead + a] += E[a];
    }
  }
  std::swap(Here, Next);
  std::fill(Next.begin(), Next.end(), 0);
  ++Row;
}

uint8_t RowMapper::diffused(uint32_t C, size_t At, std::array<int32_t, 3>* E) {
  uint8_t Pick = nearest(C);
  std::array<int32_t, 3> Want{};
  if (Held[displayed(C)] != kNone || distance8(C, Shown[Pick]) <= kCloseEnough) {
    for (size_t a = 0; a < 3; ++a) Want[a] = component8(C, static_cast<int32_t>(a));
  } else {
    for (size_t a = 0; a < 3; ++a) {
      const int32_t Carried =
          std::min(kCarry, std::max(-kCarry, sixteenths(Here[At + a] * kTaken / 16)));
      const int32_t V = component8(C, static_cast<int32_t>(a)) + Carried;
      Want[a] = std::min(255, std::max(0, V));
    }
    Pick = nearest(rgb8(static_cast<uint32_t>(Want[0]), static_cast<uint32_t>(Want[1]),
                        static_cast<uint32_t>(Want[2])));
  }
  for (size_t a = 0; a < 3; ++a)
    (*E)[a] = Want[a] - component8(Shown[Pick], static_cast<int32_t>(a));
  return Pick;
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
  C->End = std::max(Next, C->First + 1);
}

Reduction reduce(const uint32_t* Colour, int32_t Count, int32_t Width, bool Dither,
                 const std::vector<uint16_t>* Given, int32_t Entries) {
  Histogram H;
  H.add(Colour, Count);
  Choice C = Given != nullptr ? givenpalette(H, *Given, Entries) : choosepalette(H);
  Reduction R;
  R.Index.resize(static_cast<size_t>(Count));
  RowMapper Map(C, Width, Dither);
  for (int32_t y = 0; y < Count / Width; ++y) {
    Map.row(Colour + static_cast<ptrdiff_t>(y) * Width,
            R.Index.data() + static_cast<ptrdiff_t>(y) * Width);
  }
  if (C.Renumber) renumber(R.Index.data(), Count, &C);
  R.Palette = C.Palette;
  R.Colours = C.Colours;
  R.Room = C.Room;
  R.Reduced = C.Reduced;
  return R;
}

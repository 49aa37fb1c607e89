#include "find.h"

#include <algorithm>
#include <cstring>

#include "convert16.h"
#include "merge.h"
#include "wholefile.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The pairs of pixels the any-palette filter compares: equal indices (a match must repeat them)
// and then differing ones (which keep a uniform run out), among the pattern's first bytes.
constexpr size_t kEqualPairs = 4;
constexpr size_t kUnequalPairs = 1;
constexpr int32_t kFilterBytes = 256;

// The index of pixel `X` of the pattern bytes `Bytes`.
inline unsigned nibble(const uint8_t* Bytes, int32_t X) {
  const unsigned Byte = Bytes[X / 2];
  return (X % 2 == 0 ? Byte >> 4 : Byte) & 15u;
}

// Lays the `Len` converted bytes at `Bytes` (a buffer of `Len` rounded up to even) as the merge
// lays them from an even offset: each pair exchanged. With an odd `Len` the last byte lands one
// further on and the byte before it, which the merge takes from past the converted bytes, is
// not compared.
void lay(uint8_t* Bytes, uint8_t* Mask, int32_t Len) {
  for (int32_t j = 0; j + 1 < Len; j += 2) std::swap(Bytes[j], Bytes[j + 1]);
  if (Len % 2 != 0) {
    Bytes[Len] = Bytes[Len - 1];
    Bytes[Len - 1] = 0;
    Mask[Len - 1] = 0;
  }
}

// Byte `k` of `V`.
inline uint8_t at(const std::vector<uint8_t>& V, int32_t k) { return V[static_cast<size_t>(k)]; }

// A byte rare in ROM images makes the better filter: neither 0 nor ff.
inline bool plain(uint8_t V) { return V != 0x00 && V != 0xFF; }

// Chooses the two bytes that the filter of `N` checks first: compared in full where any is,
// plain, and the second unlike the first.
void anchors(Needle* N) {
  const auto Size = static_cast<int32_t>(N->Want.size());
  const uint8_t* Want = N->Want.data();
  const uint8_t* Mask = N->Mask.data();
  const auto Score = [&](int32_t k) {
    return (Mask[k] == 0xFF ? 4 : Mask[k] != 0 ? 2 : 0) + (plain(Want[k]) ? 1 : 0);
  };
  int32_t First = -1;
  for (int32_t k = 0; k < Size; ++k) {
    if (Mask[k] != 0 && (First < 0 || Score(k) > Score(First))) First = k;
  }
  First = std::max(First, 0);
  const auto Unlike = [&](int32_t k) { return Score(k) * 2 + (Want[k] != Want[First] ? 1 : 0); };
  int32_t Second = -1;
  for (int32_t k = 0; k < Size; ++k) {
    if (k != First && Mask[k] != 0 && (Second < 0 || Unlike(k) > Unlike(Second))) Second = k;
  }
  N->First = First;
  N->Second = Second < 0 ? First : Second;
}

// Chooses the any-palette filter's pixel pairs of `N` and notes the indices its pixels use.
void pixelpairs(Needle* N) {
  const auto Size = static_cast<int32_t>(N->Want.size());
  int32_t FirstAt[16];
  std::fill(FirstAt, FirstAt + 16, -1);
  std::vector<int32_t> Order;  // the first pixel of each index, in the order they come
  size_t Equal = 0;
  for (int32_t k = 0; k < Size; ++k) {
    if (at(N->Mask, k) == 0) continue;
    for (int32_t X = 2 * k; X < 2 * k + 2; ++X) {
      const unsigned V = nibble(N->Want.data(), X);
      N->Used = static_cast<uint16_t>(N->Used | 1u << V);
      if (k >= kFilterBytes) continue;
      if (FirstAt[V] < 0) {
        FirstAt[V] = X;
        Order.push_back(X);
      } else if (Equal < kEqualPairs) {
        N->Pairs.push_back({FirstAt[V], X, true});
        ++Equal;
      }
    }
  }
  for (size_t i = 0; i + 1 < Order.size() && i < kUnequalPairs; ++i) {
    N->Pairs.push_back({Order[i], Order[i + 1], false});
  }
}

// True when picture index `P` may stand for ROM index `R` beside the pairings in `Map` (picture
// to ROM) and `Back` (ROM to picture), 0xff where none; records the pairing.
inline bool pairs(unsigned P, unsigned R, uint8_t* Map, uint8_t* Back) {
  if (Map[P] == 0xFF) {
    if (Back[R] != 0xFF) return false;
    Map[P] = static_cast<uint8_t>(R);
    Back[R] = static_cast<uint8_t>(P);
    return true;
  }
  return Map[P] == R;
}

// Checks the start `s` of `Buf` that the filter let through and reports a match.
inline void check(const Needle& N, const uint8_t* Buf, int32_t s, int32_t Base, int32_t Align,
                  const FoundAt& Found) {
  if ((Base + s) % Align != 0) return;
  uint8_t Map[16];
  if (matchesat(N, Buf + s, Map)) Found(Base + s, N.Mode == FindMode::kAnyPalette ? Map : nullptr);
}

// Reports the starts `s` + k of `Buf` for the bits k set in `Bits`, where the filter let them
// through, that match.
inline void checkbits(const Needle& N, const uint8_t* Buf, int32_t s, unsigned Bits, int32_t Base,
                      int32_t Align, const FoundAt& Found) {
  while (Bits != 0) {
    check(N, Buf, s + __builtin_ctz(Bits), Base, Align, Found);
    Bits &= Bits - 1;
  }
}

// The any-palette filter's pixels: for each pair, the byte each of its two pixels is in, and
// the shift that brings the pixel to the low half.
struct PairPixels {
  int32_t At[2 * (kEqualPairs + kUnequalPairs)];
  int Shift[2 * (kEqualPairs + kUnequalPairs)];
  size_t Count;
};

// The filter's pixels of `N`.
PairPixels pairpixels(const Needle& N) {
  PairPixels P{};
  P.Count = N.Pairs.size();
  for (size_t i = 0; i < P.Count; ++i) {
    P.At[2 * i] = N.Pairs[i].X / 2;
    P.Shift[2 * i] = N.Pairs[i].X % 2 == 0 ? 4 : 0;
    P.At[2 * i + 1] = N.Pairs[i].Y / 2;
    P.Shift[2 * i + 1] = N.Pairs[i].Y % 2 == 0 ? 4 : 0;
  }
  return P;
}

// The AVX2 filters are left out of the Windows build, where the compiler does not align the
// stack for the 32-byte values that such a function may keep there.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
// Reports the starts `s` + k of `Buf`, k below 64, that an AVX2 filter let through in the bytes
// of `Pass` (32 starts each), and that match; a start passes rarely, most steps none at all.
__attribute__((target("avx2"))) inline void checkpassed(const Needle& N, const uint8_t* Buf,
                                                        int32_t s, const __m256i* Pass,
                                                        int32_t Base, int32_t Align,
                                                        const FoundAt& Found) {
  if (_mm256_testz_si256(_mm256_or_si256(Pass[0], Pass[1]), _mm256_set1_epi8(-1)) != 0) return;
  for (int32_t h = 0; h < 2; ++h) {
    checkbits(N, Buf, s + 32 * h, static_cast<unsigned>(_mm256_movemask_epi8(Pass[h])), Base, Align,
              Found);
  }
}

// The filter of the byte patterns 64 starts at a time, on processors with AVX2; returns the
// starts done.
__attribute__((target("avx2"))) int32_t bytes64(const Needle& N, const uint8_t* Buf, int32_t Starts,
                                                int32_t Base, int32_t Align, const FoundAt& Found) {
  const __m256i W1 = _mm256_set1_epi8(static_cast<char>(at(N.Want, N.First)));
  const __m256i K1 = _mm256_set1_epi8(static_cast<char>(at(N.Mask, N.First)));
  const __m256i W2 = _mm256_set1_epi8(static_cast<char>(at(N.Want, N.Second)));
  const __m256i K2 = _mm256_set1_epi8(static_cast<char>(at(N.Mask, N.Second)));
  const uint8_t* P1 = Buf + N.First;
  const uint8_t* P2 = Buf + N.Second;
  int32_t s = 0;
  // 64 starts a step, tested at once: a start passes rarely.
  for (; Starts - s >= 64; s += 64) {
    __m256i Pass[2];
    for (int32_t h = 0; h < 2; ++h) {
      const __m256i A = _mm256_and_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P1 + s + 32 * h)), K1);
      const __m256i B = _mm256_and_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P2 + s + 32 * h)), K2);
      Pass[h] = _mm256_and_si256(_mm256_cmpeq_epi8(A, W1), _mm256_cmpeq_epi8(B, W2));
    }
    checkpassed(N, Buf, s, Pass, Base, Align, Found);
  }
  return s;
}

// The any-palette filter 64 starts at a time, on processors with AVX2; returns the starts done.
__attribute__((target("avx2"))) int32_t pixels64(const Needle& N, const uint8_t* Buf,
                                                 int32_t Starts, int32_t Base, int32_t Align,
                                                 const FoundAt& Found) {
  const PairPixels P = pairpixels(N);
  const __m256i Low = _mm256_set1_epi8(0x0F);
  int32_t s = 0;
  // 64 starts a step, tested at once: a start passes rarely.
  for (; Starts - s >= 64; s += 64) {
    __m256i Pass[2] = {_mm256_set1_epi8(-1), _mm256_set1_epi8(-1)};
    for (size_t i = 0; i < P.Count; ++i) {
      const __m128i Shift[2] = {_mm_cvtsi32_si128(P.Shift[2 * i]),
                                _mm_cvtsi32_si128(P.Shift[2 * i + 1])};
      for (int32_t h = 0; h < 2; ++h) {
        __m256i Index[2];
        for (size_t j = 0; j < 2; ++j) {
          const __m256i V = _mm256_loadu_si256(
              reinterpret_cast<const __m256i*>(Buf + s + 32 * h + P.At[2 * i + j]));
          Index[j] = _mm256_and_si256(_mm256_srl_epi16(V, Shift[j]), Low);
        }
        const __m256i Same = _mm256_cmpeq_epi8(Index[0], Index[1]);
        Pass[h] =
            N.Pairs[i].Equal ? _mm256_and_si256(Pass[h], Same) : _mm256_andnot_si256(Same, Pass[h]);
      }
    }
    checkpassed(N, Buf, s, Pass, Base, Align, Found);
  }
  return s;
}
#endif

// scanblock for the patterns compared byte for byte: the two chosen bytes first, 64 or 16
// starts at a time.
void scanbytes(const Needle& N, const uint8_t* Buf, int32_t Starts, int32_t Base, int32_t Align,
               const FoundAt& Found) {
  const uint8_t V1 = at(N.Want, N.First);
  const uint8_t M1 = at(N.Mask, N.First);
  const uint8_t V2 = at(N.Want, N.Second);
  const uint8_t M2 = at(N.Mask, N.Second);
  int32_t s = 0;
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
  if (__builtin_cpu_supports("avx2")) s = bytes64(N, Buf, Starts, Base, Align, Found);
#endif
#if defined(__SSE2__)
  const __m128i W1 = _mm_set1_epi8(static_cast<char>(V1));
  const __m128i K1 = _mm_set1_epi8(static_cast<char>(M1));
  const __m128i W2 = _mm_set1_epi8(static_cast<char>(V2));
  const __m128i K2 = _mm_set1_epi8(static_cast<char>(M2));
  const uint8_t* P1 = Buf + N.First;
  const uint8_t* P2 = Buf + N.Second;
  for (; Starts - s >= 16; s += 16) {
    const __m128i A = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P1 + s)), K1);
    const __m128i B = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P2 + s)), K2);
    const auto Bits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(A, W1), _mm_cmpeq_epi8(B, W2))));
    checkbits(N, Buf, s, Bits, Base, Align, Found);
  }
#endif
  for (; s < Starts; ++s) {
    if ((Buf[s + N.First] & M1) == V1 && (Buf[s + N.Second] & M2) == V2) {
      check(N, Buf, s, Base, Align, Found);
    }
  }
}

// scanblock for kAnyPalette: the equality pattern of the filter's pixel pairs first, 64 or 16
// starts at a time.
void scanpixels(const Needle& N, const uint8_t* Buf, int32_t Starts, int32_t Base, int32_t Align,
                const FoundAt& Found) {
  int32_t s = 0;
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
  if (__builtin_cpu_supports("avx2")) s = pixels64(N, Buf, Starts, Base, Align, Found);
#endif
#if defined(__SSE2__)
  const PairPixels P = pairpixels(N);
  const __m128i Low = _mm_set1_epi8(0x0F);
  const auto Index = [&](const uint8_t* From, size_t j) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + P.At[j]));
    return _mm_and_si128(_mm_srl_epi16(V, _mm_cvtsi32_si128(P.Shift[j])), Low);
  };
  for (; Starts - s >= 16; s += 16) {
    __m128i Pass = _mm_set1_epi8(-1);
    for (size_t i = 0; i < P.Count; ++i) {
      const __m128i Same = _mm_cmpeq_epi8(Index(Buf + s, 2 * i), Index(Buf + s, 2 * i + 1));
      Pass = N.Pairs[i].Equal ? _mm_and_si128(Pass, Same) : _mm_andnot_si128(Same, Pass);
    }
    checkbits(N, Buf, s, static_cast<unsigned>(_mm_movemask_epi8(Pass)), Base, Align, Found);
  }
#endif
  for (; s < Starts; ++s) {
    bool Pass = true;
    for (const NibblePair& Q : N.Pairs) {
      Pass = Pass && (nibble(Buf + s, Q.X) == nibble(Buf + s, Q.Y)) == Q.Equal;
    }
    if (Pass) check(N, Buf, s, Base, Align, Found);
  }
}

}  // namespace

std::string pictureneedle(const uint8_t* File, int32_t Size, FindMode Mode, Needle* Out) {
  if (Size < kHead) {
    return std::to_string(Size) + " bytes, shorter than the " + std::to_string(kHead) +
           "-byte head";
  }
  const int32_t Pairs = (Size - kHead) / 2;
  const int32_t From = Mode == FindMode::kPicture ? 0 : 32;
  int32_t Len = 0;
  if (!checkedadd(Pairs, 32 - From, &Len)) return "too long to look for";
  if (Len == 0) return "no whole pixel pair to look for";
  Needle N;
  N.Mode = Mode;
  N.Want.assign(static_cast<size_t>(Len) + static_cast<size_t>(Len % 2), 0);
  N.Mask.assign(N.Want.size(), 0xFF);
  if (From == 0) {
    uint8_t Head[kHead];
    std::memcpy(Head, File, kHead);
    Convert_Pal(Head);
    std::memcpy(N.Want.data(), Head, 32);
  }
  Pack_Pairs(File + kHead, Pairs, N.Want.data() + (32 - From));
  lay(N.Want.data(), N.Mask.data(), Len);
  if (Mode == FindMode::kAnyPalette) {
    pixelpairs(&N);
    if ((N.Used & (N.Used - 1)) == 0) {
      return "its pixels use one colour index alone, which every uniform run would match";
    }
  }
  anchors(&N);
  *Out = std::move(N);
  return "";
}

Needle paletteneedle(const GivenPalette& P) {
  Needle N;
  N.Mode = FindMode::kPalette;
  N.Want.assign(32, 0);
  N.Mask.assign(32, 0xFF);
  for (size_t i = 0; i < 16; ++i) {
    const uint32_t C = P.Colours[i];
    const uint32_t Word = (C >> 10 & 31u) << 11 | (C >> 5 & 31u) << 6 | (C & 31u) << 1;
    // High byte first, as the conversion leaves it; the merge then lays it low byte first.
    N.Want[2 * i] = static_cast<uint8_t>(Word >> 8);
    N.Want[2 * i + 1] = static_cast<uint8_t>(Word);
  }
  lay(N.Want.data(), N.Mask.data(), 32);
  // The word's lowest bit, in the byte laid first.
  for (size_t i = 0; i < 16; ++i) {
    N.Mask[2 * i] = 0xFE;
    N.Want[2 * i] &= 0xFE;
  }
  anchors(&N);
  return N;
}

bool matchesat(const Needle& N, const uint8_t* At, uint8_t* Map) {
  const size_t Size = N.Want.size();
  if (N.Mode != FindMode::kAnyPalette) {
    for (size_t k = 0; k < Size; ++k) {
      if ((At[k] & N.Mask[k]) != N.Want[k]) return false;
    }
    return true;
  }
  uint8_t Back[16];
  std::memset(Map, 0xFF, 16);
  std::memset(Back, 0xFF, 16);
  for (size_t k = 0; k < Size; ++k) {
    if (N.Mask[k] == 0) continue;
    const unsigned W = N.Want[k];
    const unsigned R = At[k];
    if (!pairs(W >> 4, R >> 4, Map, Back) || !pairs(W & 15u, R & 15u, Map, Back)) return false;
  }
  return true;
}

void scanblock(const Needle& N, const uint8_t* Buf, int32_t Starts, int32_t Base, int32_t Align,
               const FoundAt& Found) {
  if (N.Mode == FindMode::kAnyPalette) {
    scanpixels(N, Buf, Starts, Base, Align, Found);
  } else {
    scanbytes(N, Buf, Starts, Base, Align, Found);
  }
}

std::string findall(const Needle& N, int32_t RomSize, int32_t Align, const RomBytes& Read,
                    const FoundAt& Found, int32_t Block) {
  const auto Size = static_cast<int32_t>(N.Want.size());
  if (RomSize < Size) return "";
  Block = std::max(Block, Size);
  // Each block is read to Lead, a page boundary, with the bytes kept of the block before just
  // below it: the system copies into a page-aligned buffer fastest.
  const size_t Lead = (static_cast<size_t>(Size) - 1 + 4095) / 4096 * 4096;
  const size_t Room = Lead + static_cast<size_t>(Block);
  const Buffer Buf = NewBuffer(Room);
  if (!Buf) return "not enough memory for a buffer of " + std::to_string(Room) + " bytes";
  uint8_t* const To = Buf.get() + Lead;
  int32_t Kept = 0;  // the bytes kept below To
  int32_t Base = 0;  // the ROM image offset of the first of them
  int64_t Next = 0;  // the ROM image offset read next
  while (Next < RomSize) {
    const int32_t Step = static_cast<int32_t>(std::min<int64_t>(Block, RomSize - Next));
    std::string Why = Read(Next, To, static_cast<size_t>(Step));
    if (!Why.empty()) return Why;
    Next += Step;
    const int32_t Held = Kept + Step;
    const uint8_t* const From = To - Kept;
    // Every start whose pattern lies wholly in the bytes held; the bytes after the last one are
    // kept for the starts that reach into the next block.
    const int32_t Starts = std::max(Held - Size + 1, 0);
    if (Starts > 0) scanblock(N, From, Starts, Base, Align, Found);
    Kept = Held - Starts;
    std::memmove(To - Kept, From + Starts, static_cast<size_t>(Kept));
    Base += Starts;
  }
  return "";
}

std::string renumbering(const Needle& N, const uint8_t* Map) {
  std::string Text;
  for (unsigned P = 0; P < 16; ++P) {
    if ((N.Used >> P & 1u) == 0) continue;
    if (!Text.empty()) Text += ' ';
    Text += std::to_string(P) + '=' + std::to_string(Map[P]);
  }
  return Text;
}

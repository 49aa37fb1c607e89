#include "picture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "convert16.h"
#include "merge.h"

namespace {

// Stores `V` at `Adr` as 32-bit little-endian.
void put32(uint8_t* Adr, uint32_t V) {
  for (int32_t k = 0; k < 4; ++k) Adr[k] = static_cast<uint8_t>(V >> (8 * k));
}

// The 32-bit little-endian number at `Adr`.
uint32_t get32(const uint8_t* Adr) {
  return uint32_t{Adr[0]} | uint32_t{Adr[1]} << 8 | uint32_t{Adr[2]} << 16 | uint32_t{Adr[3]} << 24;
}

// The refusal of a picture file shorter than its head.
std::string shorthead(int32_t Size) {
  return std::to_string(Size) + " bytes, shorter than the " + std::to_string(kHead) + "-byte head";
}

// "x,y" of pixel `k` in rows of `Width`.
std::string at(int64_t k, int32_t Width) {
  return std::to_string(k % Width) + "," + std::to_string(k / Width);
}

// Bytes of colour rows an interlaced image's mapping may hold beside the picture, at the least:
// an image whose rows fit is decoded once more in all, a larger one once for each stripe of rows.
constexpr int64_t kStripeBytes = int64_t{4} << 20;

// Writes the 16 palette entries `Palette` (15-bit colours) widened into the head of `File`.
void putpalette(const std::vector<uint16_t>& Palette, uint8_t* File) {
  for (size_t k = 0; k < 16; ++k) {
    const uint16_t C = Palette[k];
    File[32 + 3 * k] = widen(C >> 10 & 31u);
    File[33 + 3 * k] = widen(C >> 5 & 31u);
    File[34 + 3 * k] = widen(C & 31u);
  }
}

// The first of the `Count` pixels of `Index` whose index is 16 or more, or -1.
int64_t firsthigh(const uint8_t* Index, int64_t Count) {
  for (int64_t k = 0; k < Count; ++k) {
    if (Index[k] >= 16) return k;
  }
  return -1;
}

// Decodes every remaining step of pixels of `R` (started), handing each to `Take`, then reads the
// rest of the file. Returns the reason for a failure, or an empty text.
template <typename Fn>
std::string eachrow(PngReader* R, Fn Take) {
  PngRow Row;
  for (;;) {
    bool Done = false;
    std::string Error = R->next(&Row, &Done);
    if (!Error.empty()) return Error;
    if (Done) break;
    Take(Row);
  }
  return R->finish();
}

// "#rrggbb" of an 8-bit colour.
std::string hex(uint32_t Rgb) {
  char Text[8];
  (void)std::snprintf(Text, sizeof Text, "#%06x", static_cast<unsigned>(Rgb & 0xFFFFFFu));
  return Text;
}

// The entries of a converted palette's 16 colour words (`Words`, high byte first) as 15-bit
// colours.
GivenPalette fromwords(const uint8_t* Words) {
  GivenPalette P;
  for (size_t i = 0; i < 16; ++i) {
    const uint32_t Word = uint32_t{Words[2 * i]} << 8 | Words[2 * i + 1];
    P.Colours[i] = static_cast<uint16_t>((Word >> 11 & 31u) << 10 | (Word >> 6 & 31u) << 5 |
                                         (Word >> 1 & 31u));
  }
  return P;
}

// The warning for a picture of `Pixels` pixels, 1 more than a multiple of 4: quorvin merges the
// converted length (32 and a byte a pixel pair) rounded up to even, which is then already even,
// so the byte after the pairs, the unpaired last pixel's, is never merged.
std::string unmergedpixel(int64_t Pixels) {
  return "warning: " + std::to_string(Pixels) +
         " pixels, 1 more than a multiple of 4: the last pixel is never merged (quorvin packs "
         "whole pairs, and takes the byte after them only to complete a word)";
}

// A refusal: the reason, and no file.
Made refused(Made M, const std::string& Why) {
  M.Error = Why;
  M.File.clear();
  M.File.shrink_to_fit();
  return M;
}

}  // namespace

void writesignature(uint8_t* File, int32_t Width, int32_t Height) {
  std::memset(File, 0, 32);
  std::memcpy(File, kMagic, sizeof kMagic);
  File[6] = kVersion;
  put32(File + 8, static_cast<uint32_t>(Width));
  put32(File + 12, static_cast<uint32_t>(Height));
}

int32_t signaturewidth(const uint8_t* File, int32_t Size) {
  if (Size < kHead || std::memcmp(File, kMagic, sizeof kMagic) != 0 || File[6] != kVersion) {
    return 0;
  }
  const uint32_t Width = get32(File + 8);
  const uint32_t Height = get32(File + 12);
  if (Width == 0 || Width > 0x7FFFFFFF ||
      uint64_t{Width} * Height != static_cast<uint64_t>(Size - kHead)) {
    return 0;
  }
  return static_cast<int32_t>(Width);
}

namespace {

// A picture in the making: the PNG's reader and header, the picture file, the pixels in it, and
// the palette chosen.
struct Making {
  PngReader* R;
  PngHeader Head;
  size_t W = 0;  // pixels a row
  int64_t Pixels = 0;
  uint8_t* Pic = nullptr;  // the picture file's pixels
  bool Exact = false;
  bool Dither = false;
  Made M;
  Choice C;
  std::string Where;  // the first pixel whose index is 16 or more, when there is one
  const GivenPalette* Given = nullptr;
  int64_t Missing = -1;     // with Given and Exact: the first pixel whose colour it lacks
  uint32_t MissingRgb = 0;  // and its colour
};

// The palette for the colours counted in `H` into `K->C`: the one given, or one chosen. Returns
// why a given one has no entry that the pixels which are not transparent may take, or "".
std::string palettefor(Making* K, const Histogram& H) {
  if (K->Given == nullptr) {
    K->C = choosepalette(H);
    return "";
  }
  K->C = givenpalette(H, K->Given->Colours, K->Given->Entries);
  if (K->C.Room > 0 || K->C.Colours == 0) return "";
  return K->C.First == 1 ? "the palette's one entry is index 0, the transparent pixels', which "
                           "leaves none for the other pixels"
                         : "the palette has no entries";
}

// With a given palette and `Exact`: notes pixel `k` of colour `Rgb` when its displayable colour is
// not among the palette's colours (`In`, by 15-bit colour) and no earlier pixel was noted.
void notemissing(Making* K, const std::vector<bool>& In, int64_t k, uint32_t Rgb) {
  if ((Rgb & kTransparent) != 0 || In[displayed(Rgb)]) return;
  if (K->Missing < 0 || k < K->Missing) {
    K->Missing = k;
    K->MissingRgb = Rgb;
  }
}

// Which 15-bit colours the choice's colour entries hold.
std::vector<bool> held(const Choice& C) {
  std::vector<bool> In(32768);
  for (int32_t k = C.First; k < C.End; ++k) In[C.Palette[static_cast<size_t>(k)]] = true;
  return In;
}

// Row `y` of the picture's pixels.
uint8_t* pixelrow(const Making& K, int64_t y) { return K.Pic + static_cast<size_t>(y) * K.W; }

// Notes the warnings about ignored chunks.
void chunkwarnings(Making* K) {
  for (const std::string& Why : K->R->warnings()) K->M.Warnings.push_back("warning: " + Why);
}

// True when the `Count` pixels of `Index` (all below 16) use only entries of the PNG `Head` that
// are opaque and hold, at 5 bits a component, the colour that `Given` holds at the same index
// among its colours: the image was drawn in the given palette, index for index.
bool drawningiven(const PngHeader& Head, const uint8_t* Index, int64_t Count,
                  const GivenPalette& Given) {
  std::array<bool, 16> Used{};
  for (int64_t k = 0; k < Count; ++k) Used[Index[k]] = true;
  for (size_t i = 0; i < 16; ++i) {
    if (!Used[i]) continue;
    if (static_cast<int32_t>(i) >= Given.Entries || 3 * i + 2 >= Head.Palette.size() ||
        i >= Head.Alpha.size() || Head.Alpha[i] == 0) {
      return false;
    }
    const uint8_t* E = &Head.Palette[3 * i];
    if (truncated(rgb8(E[0], E[1], E[2])) != Given.Colours[i]) return false;
  }
  return true;
}

// The way back from peek, before any mapping by colour: with a given palette, an indexed image
// whose indices (none 16 or more: `High` is -1) are drawn in it keeps them and takes the given
// palette, so that pixels of twin entries stay on their own entry. True when it did.
bool keptingiven(Making* K, int64_t High) {
  if (K->Given == nullptr || High >= 0 || !drawningiven(K->Head, K->Pic, K->Pixels, *K->Given)) {
    return false;
  }
  putpalette(K->Given->Colours, K->M.File.data());
  return true;
}

// Without a given palette, an indexed image whose indices are all below 16 (`High` is -1) keeps
// them and the order of its entries; entries past 16 are unused here and dropped. True when it
// did.
bool keptown(Making* K, int64_t High) {
  if (K->Given != nullptr || High >= 0) return false;
  const std::vector<uint8_t>& Plte = K->Head.Palette;
  std::vector<uint16_t> Palette(16, 0);
  for (size_t k = 0; k < 16 && 3 * k < Plte.size(); ++k) {
    Palette[k] = truncated(rgb8(Plte[3 * k], Plte[3 * k + 1], Plte[3 * k + 2]));
  }
  putpalette(Palette, K->M.File.data());
  return true;
}

// An indexed image: its indices decoded straight into the picture; kept when all are below 16,
// else their colours counted and mapped onto a palette in place. Sets `*Kept` when the indices
// were kept; returns the reason for a failure, or an empty text.
std::string makeindexed(Making* K, bool* Kept) {
  std::string Error = eachrow(K->R, [&](const PngRow& Row) {
    uint8_t* To = pixelrow(*K, Row.Y) + static_cast<size_t>(Row.X0);
    for (size_t k = 0; k < static_cast<size_t>(Row.Count); ++k) {
      To[k * static_cast<size_t>(Row.Step)] = Row.Index[k];
    }
  });
  if (!Error.empty()) return Error;
  chunkwarnings(K);
  const PngHeader& Head = K->Head;
  const int64_t High = firsthigh(K->Pic, K->Pixels);
  *Kept = keptingiven(K, High) || keptown(K, High);
  if (*Kept) return "";
  if (High >= 0 && K->Given == nullptr) {
    K->Where = "pixel " + at(High, Head.Width) + " has index " + std::to_string(K->Pic[High]);
  }
  // Each entry's colour, transparent where tRNS gives it alpha 0.
  std::vector<uint32_t> Of(256, 0);
  for (size_t k = 0; 3 * k < Head.Palette.size(); ++k) {
    const uint8_t* E = &Head.Palette[3 * k];
    Of[k] = Head.Alpha[k] == 0 ? kTransparent : rgb8(E[0], E[1], E[2]);
  }
  std::vector<uint32_t> Line(K->W);
  const auto Colours = [&](const uint8_t* Row) {
    for (size_t x = 0; x < K->W; ++x) Line[x] = Of[Row[x]];
  };
  Histogram Hist;
  for (int64_t y = 0; y < Head.Height; ++y) {
    Colours(pixelrow(*K, y));
    Hist.add(Line.data(), Head.Width);
  }
  Error = palettefor(K, Hist);
  if (!Error.empty()) return Error;
  if (K->C.Reduced && K->Exact) {
    if (K->Given == nullptr) return "";
    const std::vector<bool> In = held(K->C);
    for (int64_t k = 0; k < K->Pixels && K->Missing < 0; ++k) notemissing(K, In, k, Of[K->Pic[k]]);
    return "";
  }
  RowMapper Map(K->C, Head.Width, K->Dither);
  for (int64_t y = 0; y < Head.Height; ++y) {
    Colours(pixelrow(*K, y));
    Map.row(Line.data(), pixelrow(*K, y));
  }
  return "";
}

// The second pass over an interlaced colour image without dithering, where each pixel is mapped
// on its own: decoded once, each pass's pixels of a row mapped at the front of a row whose other
// columns are transparent, and put in their columns.
std::string mapeachpass(Making* K, RowMapper* Map) {
  std::vector<uint32_t> Line(K->W);
  std::vector<uint8_t> Index(K->W);
  std::string Error = K->R->start();
  if (!Error.empty()) return Error;
  return eachrow(K->R, [&](const PngRow& Row) {
    const auto Count = static_cast<size_t>(Row.Count);
    std::copy(Row.Colour.begin(), Row.Colour.begin() + static_cast<ptrdiff_t>(Count), Line.begin());
    std::fill(Line.begin() + static_cast<ptrdiff_t>(Count), Line.end(), kTransparent);
    Map->row(Line.data(), Index.data());
    uint8_t* To = pixelrow(*K, Row.Y) + static_cast<size_t>(Row.X0);
    for (size_t k = 0; k < Count; ++k) To[k * static_cast<size_t>(Row.Step)] = Index[k];
  });
}

// The second pass over an interlaced colour image with dithering: rows come pass by pass, but
// dithering goes top to bottom, so the image is decoded once for each stripe of rows, whose
// colours are gathered and then mapped.
std::string mapinterlaced(Making* K, RowMapper* Map) {
  if (!K->Dither) return mapeachpass(K, Map);
  const int32_t Height = K->Head.Height;
  const auto Wide = static_cast<int64_t>(K->W);
  const int64_t Rows =
      std::min<int64_t>(Height, std::max<int64_t>({1, kStripeBytes / (4 * Wide), Height / 16 + 1}));
  std::vector<uint32_t> Stripe(static_cast<size_t>(Rows) * K->W);
  for (int64_t Top = 0; Top < Height; Top += Rows) {
    std::string Error = K->R->start();
    if (Error.empty()) {
      Error = eachrow(K->R, [&](const PngRow& Row) {
        if (Row.Y < Top || Row.Y >= Top + Rows) return;
        uint32_t* To =
            Stripe.data() + static_cast<size_t>(Row.Y - Top) * K->W + static_cast<size_t>(Row.X0);
        for (size_t k = 0; k < static_cast<size_t>(Row.Count); ++k) {
          To[k * static_cast<size_t>(Row.Step)] = Row.Colour[k];
        }
      });
    }
    if (!Error.empty()) return Error;
    for (int64_t y = Top; y < std::min<int64_t>(Height, Top + Rows); ++y) {
      Map->row(Stripe.data() + static_cast<size_t>(y - Top) * K->W, pixelrow(*K, y));
    }
  }
  return "";
}

// A colour image: its colours counted in a first pass and mapped in a second, which decodes the
// image again; both cost less memory than the image's colours held whole.
std::string makecolour(Making* K) {
  Histogram Hist;
  std::string Error =
      eachrow(K->R, [&](const PngRow& Row) { Hist.add(Row.Colour.data(), Row.Count); });
  if (!Error.empty()) return Error;
  chunkwarnings(K);
  Error = palettefor(K, Hist);
  if (!Error.empty()) return Error;
  if (K->C.Reduced && K->Exact) {
    if (K->Given == nullptr) return "";
    // Decoded once more to find the first pixel whose colour the palette lacks.
    const std::vector<bool> In = held(K->C);
    Error = K->R->start();
    if (!Error.empty()) return Error;
    return eachrow(K->R, [&](const PngRow& Row) {
      const int64_t First = int64_t{Row.Y} * K->Head.Width + Row.X0;
      for (int32_t k = 0; k < Row.Count; ++k) {
        notemissing(K, In, First + int64_t{k} * Row.Step, Row.Colour[static_cast<size_t>(k)]);
      }
    });
  }
  RowMapper Map(K->C, K->Head.Width, K->Dither);
  if (K->Head.Adam7) return mapinterlaced(K, &Map);
  Error = K->R->start();
  if (!Error.empty()) return Error;
  return eachrow(K->R, [&](const PngRow& Row) { Map.row(Row.Colour.data(), pixelrow(*K, Row.Y)); });
}

// makepicture, but for the warning about the last pixel.
Made makefile(const PngInput& In, bool Exact, bool Dither, const GivenPalette* Given) {
  PngReader R(In);
  Making K;
  K.R = &R;
  K.Given = Given;
  K.Exact = Exact;
  K.Dither = Dither;
  std::string Error = R.start();
  if (!Error.empty()) return refused(std::move(K.M), Error);
  K.Head = R.header();
  const int32_t Width = K.Head.Width;
  K.W = static_cast<size_t>(Width);
  K.Pixels = int64_t{Width} * K.Head.Height;
  try {
    K.M.File.assign(static_cast<size_t>(kHead + K.Pixels), 0);
  } catch (const std::bad_alloc&) {
    return refused(std::move(K.M), "not enough memory for " + std::to_string(Width) + " x " +
                                       std::to_string(K.Head.Height) + " pixels");
  }
  writesignature(K.M.File.data(), Width, K.Head.Height);
  K.Pic = K.M.File.data() + kHead;
  bool Kept = false;
  Error = K.Head.Indexed ? makeindexed(&K, &Kept) : makecolour(&K);
  if (!Error.empty()) return refused(std::move(K.M), Error);
  if (Kept) return std::move(K.M);
  const Choice& C = K.C;
  if (Given != nullptr) {
    if (C.Reduced && Exact) {
      const uint32_t Rgb = K.MissingRgb;
      return refused(std::move(K.M), "pixel " + at(K.Missing, Width) + " is " + hex(Rgb) +
                                         ", shown as " + hex(shown(displayed(Rgb))) +
                                         ", which the palette does not hold");
    }
    putpalette(C.Palette, K.M.File.data());
    return std::move(K.M);
  }
  const std::string Room = C.Room == 16 ? "16" : "15 and the transparent index 0";
  const std::string Count = std::to_string(C.Colours) + " colours (at 5 bits a component)";
  if (C.Reduced && Exact) {
    return refused(std::move(K.M),
                   Count + ", more than " + Room + (K.Where.empty() ? "" : "; " + K.Where));
  }
  if (C.Renumber) renumber(K.Pic, K.Pixels, &K.C);
  putpalette(K.C.Palette, K.M.File.data());
  if (C.Reduced) K.M.Warnings.push_back("warning: " + Count + " reduced to " + Room);
  if (!K.Where.empty()) {
    K.M.Warnings.push_back("warning: " + K.Where +
                           ", so the palette is made from the colours, in order of first use");
  }
  return std::move(K.M);
}

}  // namespace

Made makepicture(const PngInput& In, bool Exact, bool Dither, const GivenPalette* Given) {
  Made M = makefile(In, Exact, Dither, Given);
  const int64_t Pixels = static_cast<int64_t>(M.File.size()) - kHead;
  if (M.Error.empty() && Pixels % 4 == 1) M.Warnings.push_back(unmergedpixel(Pixels));
  return M;
}

std::string widtherror(int64_t Pixels, int32_t Width) {
  if (Pixels <= 0) return "the picture has no pixels";
  if (Width > 0 && Pixels % Width == 0) return "";
  // The divisors up to the square root, and from them those above it.
  std::vector<int64_t> Low;
  std::vector<int64_t> High;
  for (int64_t w = 1; w * w <= Pixels; ++w) {
    if (Pixels % w != 0) continue;
    Low.push_back(w);
    if (Pixels / w != w) High.push_back(Pixels / w);
  }
  Low.insert(Low.end(), High.rbegin(), High.rend());
  std::string Text = "width " + std::to_string(Width) + " does not divide " +
                     std::to_string(Pixels) + " pixels; widths that do:";
  for (size_t k = 0; k < Low.size(); ++k) {
    if (Low[k] > 0x7FFFFFFF) break;
    Text += (k == 0 ? " " : ", ") + std::to_string(Low[k]);
  }
  return Text;
}

void viewrow(const View& V, int32_t y, uint8_t* Row) {
  const int64_t First = int64_t{y} * V.Width;
  for (int64_t x = 0; x < V.Width; ++x) {
    const int64_t k = First + x;
    const int64_t Byte = V.First + k / 2;
    const uint8_t B = Byte < V.Received ? V.Converted[Byte] : 0;
    Row[x] = static_cast<uint8_t>(k % 2 == 0 ? B >> 4 : B & 0x0F);
  }
}

View unpack(const uint8_t* Converted, int64_t Received, int32_t Pixels, int32_t Width) {
  View V;
  V.Width = Width;
  V.Height = Pixels / Width;
  for (int32_t i = 0; i < 16; ++i) {
    const uint32_t Word = uint32_t{Converted[2 * i]} << 8 | Converted[2 * i + 1];
    V.Palette[3 * i] = widen(Word >> 11 & 31u);
    V.Palette[3 * i + 1] = widen(Word >> 6 & 31u);
    V.Palette[3 * i + 2] = widen(Word >> 1 & 31u);
  }
  V.Converted = Converted;
  V.Received = Received;
  return V;
}

View renderview(uint8_t* File, int32_t Size, int32_t Width) {
  View V;
  if (Size < kHead) {
    V.Error = shorthead(Size);
    return V;
  }
  const int32_t Pixels = Size - kHead;
  if (Width == 0) {
    Width = signaturewidth(File, Size);
    if (Width == 0) {
      V.Error = "no signature with the width in the head; give it with -w";
      return V;
    }
  }
  V.Error = widtherror(Pixels, Width);
  if (!V.Error.empty()) return V;
  const int32_t Length = convert16(File, Size);
  const MergePlan Plan = planmerge(0x7FFFFFFF, 0, Length);
  return unpack(File, Plan.Bytes, Pixels, Width);
}

std::string sizedplan(int32_t RomSize, int32_t Off, int64_t Pixels, int32_t Width, int32_t Colours,
                      MergePlan* Plan) {
  std::string Error = widtherror(Pixels, Width);
  if (!Error.empty()) return Error;
  if (Pixels > kMaxPixels) {
    return std::to_string(Width) + " x " + std::to_string(Pixels / Width) +
           " pixels: more than a picture file holds";
  }
  *Plan = planmerge(RomSize, Off, static_cast<int32_t>(Colours + Pixels / 2));
  if (!Plan->Fits) return rangeerror(*Plan);
  return "";
}

std::string peekplan(int32_t RomSize, int32_t Off, int64_t Pixels, int32_t Width, MergePlan* Plan) {
  return sizedplan(RomSize, Off, Pixels, Width, 32, Plan);
}

View laidview(uint8_t* Laid, int64_t Bytes, int32_t Pixels, int32_t Width) {
  // Converted byte j was laid at (j with its lowest bit inverted), the byte after an odd length
  // included: swapping each pair back gives the converted bytes.
  for (int64_t j = 0; j + 1 < Bytes; j += 2) std::swap(Laid[j], Laid[j + 1]);
  return unpack(Laid, Bytes, Pixels, Width);
}

View peekview(const uint8_t* Rom, int32_t RomSize, int32_t Off, int64_t Pixels, int32_t Width) {
  MergePlan Plan{};
  const std::string Error = peekplan(RomSize, Off, Pixels, Width, &Plan);
  if (!Error.empty()) {
    View V;
    V.Error = Error;
    return V;
  }
  std::vector<uint8_t> Laid(Rom + Off, Rom + Off + Plan.Bytes);
  View V = laidview(Laid.data(), Plan.Bytes, static_cast<int32_t>(Pixels), Width);
  V.Held = std::move(Laid);
  V.Converted = V.Held.data();
  return V;
}

std::string likeplan(int32_t RomSize, int32_t Size, int32_t Off, MergePlan* Plan) {
  if (Size < kHead) return shorthead(Size);
  *Plan = planmerge(RomSize, Off, 32 + (Size - kHead) / 2);
  if (!Plan->Fits) return rangeerror(*Plan);
  return "";
}

namespace {

// The converted bytes of a picture file, made a piece at a time by convert16 from the pieces of the
// file that `Read` gives.
struct PieceConverter {
  const PictureBytes& Read;
  int32_t Pixels;
  int32_t Length;                // the converted length
  std::vector<uint8_t> Head;     // the file's head
  std::vector<uint8_t> Palette;  // converted bytes 0..31, from the head
  std::vector<uint8_t> Work;     // a file of the head and one piece's pixels

  // Reads the head and converts its palette. Returns why it cannot be read, or an empty text.
  std::string start(int32_t Piece) {
    Head.resize(static_cast<size_t>(kHead));
    std::string Error = Read(0, Head.data(), Head.size());
    Palette = Head;
    (void)convert16(Palette.data(), kHead);
    Work.resize(static_cast<size_t>(kHead) + 2 * static_cast<size_t>(Piece) + 2);
    return Error;
  }

  // Converted bytes At..At+M-1 into `Src`, and with `Tail` the byte after the converted length,
  // which the merge lays from the converted file: the unpaired last pixel shifted up, or else the
  // file's own byte there, untouched by the conversion.
  std::string fill(int32_t At, int32_t M, bool Tail, uint8_t* Src) {
    for (int32_t c = At; c < std::min(At + M, 32); ++c)
      Src[c - At] = Palette[static_cast<size_t>(c)];
    const bool Unpaired = Tail && Pixels % 2 == 1;
    const int32_t First = std::max(At, 32);  // the first packed byte of the piece
    const int32_t P0 = 2 * (First - 32);     // its first pixel
    const int32_t Count =
        std::min(std::max(0, 2 * (At + M - First)) + (Unpaired ? 1 : 0), Pixels - P0);
    if (Count > 0) {
      std::memcpy(Work.data(), Head.data(), Head.size());
      std::string Error = Read(kHead + P0, Work.data() + kHead, static_cast<size_t>(Count));
      if (!Error.empty()) return Error;
      (void)convert16(Work.data(), kHead + Count);
      for (int32_t c = First; c < At + M + (Unpaired ? 1 : 0); ++c) {
        Src[c - At] = Work[static_cast<size_t>(32 + c - First)];
      }
    }
    if (Tail && !Unpaired) return Read(Length, Src + (Length - At), 1);
    return "";
  }
};

}  // namespace

Likeness comparepieces(const uint8_t* Laid, const MergePlan& Plan, int32_t Size,
                       const PictureBytes& Read, int32_t Piece, int32_t First) {
  Likeness L;
  PieceConverter P{Read, Size - kHead, First + Plan.Size, {}, {}, {}};
  L.Error = P.start(Piece);
  if (!L.Error.empty()) return L;
  std::vector<uint8_t> Src(static_cast<size_t>(Piece) + 1);
  std::vector<uint8_t> Want(static_cast<size_t>(Piece));
  const auto Bytes = static_cast<int32_t>(Plan.Bytes);
  for (int32_t At = 0; At < Bytes; At += Piece) {
    const int32_t N = std::min(Piece, Bytes - At);
    const int32_t M = std::min(N, Plan.Size - At);  // converted bytes in the piece
    const bool Tail = Plan.Size - At < N;           // the piece holds the byte after the length
    L.Error = P.fill(First + At, M, Tail, Src.data());
    if (!L.Error.empty()) return L;
    std::memcpy(Want.data(), Laid + At, static_cast<size_t>(N));
    (void)mergewords(Want.data(), N, Src.data(), M + (Tail ? 1 : 0), 0, M);
    for (int32_t k = 0; k < N; ++k) {
      if (Want[static_cast<size_t>(k)] != Laid[At + k]) {
        L.Offset = Plan.Off + At + k;
        L.RomByte = Laid[At + k];
        L.Want = Want[static_cast<size_t>(k)];
        return L;
      }
    }
  }
  L.Same = true;
  return L;
}

Likeness comparelike(const uint8_t* Rom, int32_t RomSize, const uint8_t* Picture, int32_t Size,
                     int32_t Off) {
  Likeness L;
  MergePlan Plan{};
  L.Error = likeplan(RomSize, Size, Off, &Plan);
  if (!L.Error.empty()) return L;
  return comparepieces(Rom + Off, Plan, Size, [&](int64_t At, uint8_t* Dst, size_t N) {
    std::memcpy(Dst, Picture + At, N);
    return std::string();
  });
}

std::string palettefile(const PngInput& In, GivenPalette* Out) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t File[kHead] = {};
  const auto Size = static_cast<int32_t>(std::min<int64_t>(In.Size, kHead));
  std::string Error = inputbytes(In, 0, File, static_cast<size_t>(Size),
                                 "shorter than its length: it changed while it was read");
  if (!Error.empty()) return Error;
  if (Size >= 8 && std::memcmp(File, kPng, 8) == 0) {
    PngReader R(In);
    Error = R.head();
    if (!Error.empty()) return Error;
    if (R.header().ColourType != 3) return "a PNG without a palette (not indexed)";
    *Out = GivenPalette{};
    const std::vector<uint8_t>& Plte = R.header().Palette;
    const size_t Entries = std::min<size_t>(16, Plte.size() / 3);
    for (size_t k = 0; k < Entries; ++k) {
      Out->Colours[k] = truncated(rgb8(Plte[3 * k], Plte[3 * k + 1], Plte[3 * k + 2]));
    }
    Out->Entries = static_cast<int32_t>(Entries);
    return "";
  }
  if (Size < kHead) return shorthead(Size) + ", and not a PNG";
  // The palette words as the conversion makes them from the head.
  Convert_Pal(File);
  *Out = fromwords(File);
  return "";
}

std::string paletteat(const PngInput& Rom, int32_t Off, GivenPalette* Out) {
  const MergePlan Plan = planmerge(static_cast<int32_t>(Rom.Size), Off, 32);
  if (!Plan.Fits) return rangeerror(Plan);
  uint8_t Laid[32];
  std::string Error = inputbytes(Rom, Off, Laid, sizeof Laid,
                                 "shorter than its length: it changed while it was read");
  if (!Error.empty()) return Error;
  // Converted byte j was laid at Off + (j with its lowest bit inverted).
  uint8_t Words[32];
  for (size_t j = 0; j < 32; ++j) Words[j] = Laid[j ^ 1u];
  *Out = fromwords(Words);
  return "";
}

#include "picture.h"

#include <cstdio>
#include <cstring>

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

// A picture file of `Img`'s size with its signature and `Palette` (16 entries as 15-bit colours)
// widened into its head, and `Index` as its pixels.
std::vector<uint8_t> picturefile(const PngImage& Img, const std::vector<uint16_t>& Palette,
                                 const std::vector<uint8_t>& Index) {
  std::vector<uint8_t> File(static_cast<size_t>(kHead));
  writesignature(File.data(), Img.Width, Img.Height);
  for (size_t k = 0; k < 16; ++k) {
    const uint16_t C = Palette[k];
    File[32 + 3 * k] = widen(C >> 10 & 31u);
    File[33 + 3 * k] = widen(C >> 5 & 31u);
    File[34 + 3 * k] = widen(C & 31u);
  }
  File.insert(File.end(), Index.begin(), Index.end());
  return File;
}

// An 8-bit colour truncated to 15 bits.
uint16_t truncated(const uint8_t* Rgb) {
  return static_cast<uint16_t>((Rgb[0] >> 3) << 10 | (Rgb[1] >> 3) << 5 | Rgb[2] >> 3);
}

// The first pixel whose index is 16 or more, or -1.
int64_t firsthigh(const std::vector<uint8_t>& Index) {
  for (size_t k = 0; k < Index.size(); ++k) {
    if (Index[k] >= 16) return static_cast<int64_t>(k);
  }
  return -1;
}

// Every pixel's colour in an indexed image: its entry's, or transparent where tRNS gives the
// entry alpha 0.
std::vector<uint32_t> colours(const PngImage& Img) {
  std::vector<uint32_t> Colour(Img.Index.size());
  for (size_t k = 0; k < Colour.size(); ++k) {
    const uint8_t I = Img.Index[k];
    const uint8_t* E = &Img.Palette[3 * size_t{I}];
    Colour[k] = Img.Alpha[I] == 0 ? kTransparent : rgb8(E[0], E[1], E[2]);
  }
  return Colour;
}

// The first pixel of `Colour` whose displayed colour is not among `Given`'s colours (entry 0
// left out with transparent pixels), or -1.
int64_t firstmissing(const std::vector<uint32_t>& Colour, const GivenPalette& Given,
                     bool Transparent) {
  std::vector<bool> In(32768);
  for (int32_t k = Transparent ? 1 : 0; k < Given.Entries; ++k)
    In[Given.Colours[static_cast<size_t>(k)]] = true;
  for (size_t k = 0; k < Colour.size(); ++k) {
    if ((Colour[k] & kTransparent) == 0 && !In[displayed(Colour[k])])
      return static_cast<int64_t>(k);
  }
  return -1;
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

Made makepicture(const PngImage& Img, bool Exact, bool Dither, const GivenPalette* Given) {
  Made M;
  const int64_t Pixels = int64_t{Img.Width} * Img.Height;
  const int64_t High = Img.Indexed ? firsthigh(Img.Index) : -1;
  if (Img.Indexed && High < 0 && Given == nullptr) {
    // Indices and entry order kept; entries past 16 are unused here and dropped.
    std::vector<uint16_t> Palette(16, 0);
    for (size_t k = 0; k < 16 && 3 * k < Img.Palette.size(); ++k) {
      Palette[k] = truncated(&Img.Palette[3 * k]);
    }
    M.File = picturefile(Img, Palette, Img.Index);
    return M;
  }
  const std::vector<uint32_t> Own = Img.Indexed ? colours(Img) : std::vector<uint32_t>{};
  const std::vector<uint32_t>& Colour = Img.Indexed ? Own : Img.Colour;
  if (Given != nullptr) {
    const Reduction R = reduce(Colour.data(), static_cast<int32_t>(Pixels), Img.Width, Dither,
                               &Given->Colours, Given->Entries);
    if (Exact && R.Reduced) {
      const bool Transparent = R.Room < Given->Entries;
      const int64_t Miss = firstmissing(Colour, *Given, Transparent);
      const uint32_t C = Colour[static_cast<size_t>(Miss)];
      M.Error = "pixel " + at(Miss, Img.Width) + " is " + hex(C) + ", shown as " +
                hex(shown(displayed(C))) + ", which the palette does not hold";
      return M;
    }
    M.File = picturefile(Img, R.Palette, R.Index);
    return M;
  }
  const Reduction R = reduce(Colour.data(), static_cast<int32_t>(Pixels), Img.Width, Dither);
  const std::string Where = High < 0 ? ""
                                     : "pixel " + at(High, Img.Width) + " has index " +
                                           std::to_string(Img.Index[static_cast<size_t>(High)]);
  const std::string Room = R.Room == 16 ? "16" : "15 and the transparent index 0";
  const std::string Count = std::to_string(R.Colours) + " colours (at 5 bits a component)";
  if (R.Reduced && Exact) {
    M.Error = Count + ", more than " + Room + (Where.empty() ? "" : "; " + Where);
    return M;
  }
  if (R.Reduced) M.Warnings.push_back("warning: " + Count + " reduced to " + Room);
  if (High >= 0) {
    M.Warnings.push_back("warning: " + Where +
                         ", so the palette is made from the colours, in order of first use");
  }
  M.File = picturefile(Img, R.Palette, R.Index);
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
  V.Index.resize(static_cast<size_t>(Pixels));
  for (int32_t k = 0; k < Pixels; ++k) {
    const int64_t Byte = 32 + k / 2;
    if (Byte >= Received) break;
    const uint8_t B = Converted[Byte];
    V.Index[static_cast<size_t>(k)] = static_cast<uint8_t>(k % 2 == 0 ? B >> 4 : B & 0x0F);
  }
  return V;
}

View renderview(const uint8_t* File, int32_t Size, int32_t Width) {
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
  std::vector<uint8_t> Copy(File, File + Size);
  const int32_t Length = convert16(Copy.data(), Size);
  const MergePlan Plan = planmerge(0x7FFFFFFF, 0, Length);
  return unpack(Copy.data(), Plan.Bytes, Pixels, Width);
}

View peekview(const uint8_t* Rom, int32_t RomSize, int32_t Off, int64_t Pixels, int32_t Width) {
  View V;
  V.Error = widtherror(Pixels, Width);
  if (!V.Error.empty()) return V;
  if (Pixels > kMaxPixels) {
    V.Error = std::to_string(Pixels) + " pixels, more than a picture file holds (" +
              std::to_string(kMaxPixels) + ")";
    return V;
  }
  const auto Length = static_cast<int32_t>(32 + Pixels / 2);
  const MergePlan Plan = planmerge(RomSize, Off, Length);
  if (!Plan.Fits) {
    V.Error = rangeerror(Plan);
    return V;
  }
  // Converted byte j was laid at Off + (j with its lowest bit inverted), the byte after an odd
  // length included.
  std::vector<uint8_t> Converted(static_cast<size_t>(Plan.Bytes));
  for (size_t j = 0; j < Converted.size(); ++j)
    Converted[j] = Rom[static_cast<size_t>(Off) + (j ^ 1u)];
  return unpack(Converted.data(), Plan.Bytes, static_cast<int32_t>(Pixels), Width);
}

Likeness comparelike(const uint8_t* Rom, int32_t RomSize, const uint8_t* Picture, int32_t Size,
                     int32_t Off) {
  Likeness L;
  if (Size < kHead) {
    L.Error = shorthead(Size);
    return L;
  }
  std::vector<uint8_t> Converted(Picture, Picture + Size);
  const int32_t Length = convert16(Converted.data(), Size);
  const MergePlan Plan = planmerge(RomSize, Off, Length);
  if (!Plan.Fits) {
    L.Error = rangeerror(Plan);
    return L;
  }
  // The merge laid into a copy of the bytes it covers.
  const auto Bytes = static_cast<int32_t>(Plan.Bytes);
  std::vector<uint8_t> Want(Rom + Off, Rom + Off + Bytes);
  (void)mergewords(Want.data(), Bytes, Converted.data(), Size, 0, Length);
  for (int32_t k = 0; k < Bytes; ++k) {
    if (Want[static_cast<size_t>(k)] != Rom[Off + k]) {
      L.Offset = Off + k;
      L.RomByte = Rom[Off + k];
      L.Want = Want[static_cast<size_t>(k)];
      return L;
    }
  }
  L.Same = true;
  return L;
}

std::string palettefile(const uint8_t* File, int32_t Size, GivenPalette* Out) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (Size >= 8 && std::memcmp(File, kPng, 8) == 0) {
    PngImage Img;
    std::string Error = decodepng(File, Size, &Img);
    if (!Error.empty()) return Error;
    // The colour type in IHDR, which always comes first: 3 is indexed.
    if (Size < 26 || File[25] != 3) return "a PNG without a palette (not indexed)";
    *Out = GivenPalette{};
    const size_t Entries = std::min<size_t>(16, Img.Palette.size() / 3);
    for (size_t k = 0; k < Entries; ++k) Out->Colours[k] = truncated(&Img.Palette[3 * k]);
    Out->Entries = static_cast<int32_t>(Entries);
    return "";
  }
  if (Size < kHead) return shorthead(Size) + ", and not a PNG";
  // The palette words as the conversion makes them from the head.
  std::vector<uint8_t> Copy(File, File + kHead);
  Convert_Pal(Copy.data());
  *Out = fromwords(Copy.data());
  return "";
}

std::string paletteat(const uint8_t* Rom, int32_t RomSize, int32_t Off, GivenPalette* Out) {
  const MergePlan Plan = planmerge(RomSize, Off, 32);
  if (!Plan.Fits) return rangeerror(Plan);
  // Converted byte j was laid at Off + (j with its lowest bit inverted).
  uint8_t Words[32];
  for (size_t j = 0; j < 32; ++j) Words[j] = Rom[static_cast<size_t>(Off) + (j ^ 1u)];
  *Out = fromwords(Words);
  return "";
}

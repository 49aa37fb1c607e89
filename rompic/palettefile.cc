#include "palettefile.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "reduce.h"

namespace {

// The colours a palette may give: the hardware's 16.
constexpr size_t kKept = 16;

// A line of a text file: its number (from 1) and its text without the line end (LF or CR LF).
struct Line {
  int32_t Number = 0;
  std::string_view Text;
};

// `Text` without the blanks (spaces and tabs) around it.
std::string_view trimmed(std::string_view Text) {
  const size_t First = Text.find_first_not_of(" \t");
  if (First == std::string_view::npos) return {};
  return Text.substr(First, Text.find_last_not_of(" \t") + 1 - First);
}

// The lines of a text, read one at a time, so that a file of many lines costs nothing to hold: a
// UTF-8 byte order mark at its start left out; a last line without a line end counts, an empty
// one after the last line end does not.
class LineReader {
 public:
  LineReader(const uint8_t* File, int32_t Size)
      : Rest(reinterpret_cast<const char*>(File), static_cast<size_t>(Size)) {
    if (Rest.substr(0, 3) == "\xEF\xBB\xBF") Rest.remove_prefix(3);
  }
  // The next line into `*L`; false at the end.
  bool next(Line* L) {
    if (Rest.empty()) return false;
    const size_t End = std::min(Rest.find('\n'), Rest.size());
    L->Text = Rest.substr(0, End);
    if (!L->Text.empty() && L->Text.back() == '\r') L->Text.remove_suffix(1);
    L->Number = ++Number;
    Rest.remove_prefix(std::min(End + 1, Rest.size()));
    return true;
  }
  // The next line that is not blank into `*L`; false at the end.
  bool nextused(Line* L) {
    while (next(L)) {
      if (!trimmed(L->Text).empty()) return true;
    }
    return false;
  }

 private:
  std::string_view Rest;  // the text after the lines read
  int32_t Number = 0;     // the number of the line read last
};

// `Text` quoted for a message: at most 40 bytes of it, a control character shown as '?'.
std::string quoted(std::string_view Text) {
  std::string Q = "\"";
  for (const char C : Text.substr(0, 40)) Q += static_cast<unsigned char>(C) < 0x20 ? '?' : C;
  return Q + (Text.size() > 40 ? "...\"" : "\"");
}

// The refusal of line `L`: its number, the reason.
std::string refusal(const Line& L, const std::string& Why) {
  return "line " + std::to_string(L.Number) + ": " + Why;
}

// The value of hexadecimal digit `C`, or -1.
int32_t hexdigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Reads `Text` (blanks around it taken away) as a colour RRGGBB or #RRGGBB into `*Rgb`; false
// when it is none.
bool hexcolour(std::string_view Text, uint32_t* Rgb) {
  Text = trimmed(Text);
  if (!Text.empty() && Text.front() == '#') Text.remove_prefix(1);
  if (Text.size() != 6) return false;
  uint32_t V = 0;
  for (const char C : Text) {
    const int32_t D = hexdigit(C);
    if (D < 0) return false;
    V = V << 4 | static_cast<uint32_t>(D);
  }
  *Rgb = V;
  return true;
}

// Reads three decimal components, blank-separated, from the start of `Text` (blanks around it
// taken away) into `*Rgb`; `Named` lets a blank and a name follow them. Returns why the line is
// no such colour, or an empty text.
std::string decimalcolour(std::string_view Text, bool Named, uint32_t* Rgb) {
  const std::string Form = Named ? "R G B and a name" : "R G B";
  const std::string_view Line = trimmed(Text);
  std::string_view Rest = Line;
  uint32_t V[3] = {};
  for (uint32_t& C : V) {
    Rest = Rest.substr(std::min(Rest.find_first_not_of(" \t"), Rest.size()));
    const size_t Digits = std::min(Rest.find_first_not_of("0123456789"), Rest.size());
    const bool Ends = Digits == Rest.size() || Rest[Digits] == ' ' || Rest[Digits] == '\t';
    if (Digits == 0 || !Ends) return "not a colour " + Form + ": " + quoted(Line);
    for (const char D : Rest.substr(0, Digits)) {
      C = std::min<uint32_t>(C * 10 + static_cast<uint32_t>(D - '0'), 256);
    }
    if (C > 255) {
      return "component " + std::string(Rest.substr(0, std::min<size_t>(Digits, 10))) + " in " +
             quoted(Line) + ": more than 255";
    }
    Rest.remove_prefix(Digits);
  }
  if (!Named && !trimmed(Rest).empty()) return "not a colour " + Form + ": " + quoted(Line);
  *Rgb = rgb8(V[0], V[1], V[2]);
  return "";
}

// True when `Text` begins with `Prefix`.
bool begins(std::string_view Text, std::string_view Prefix) {
  return Text.substr(0, Prefix.size()) == Prefix;
}

// Keeps colour `Rgb` in `*R` when it is among the first 16.
void keep(uint32_t Rgb, PaletteRead* R) {
  if (R->Colours.size() < kKept) R->Colours.push_back(Rgb);
}

// A palette read with an error, and no colours.
PaletteRead failed(PaletteRead R, const std::string& Why) {
  R.Colours.clear();
  R.Error = Why;
  return R;
}

// A GIMP palette after its first line ("GIMP Palette"), read from `In`: colour lines "R G B
// name", with Name: and Columns: lines, comments (#) and blank lines between them.
PaletteRead gimp(LineReader In) {
  PaletteRead R;
  R.Format = PaletteFormat::kGimp;
  int32_t Count = 0;
  Line L;
  while (In.nextused(&L)) {
    const std::string_view T = trimmed(L.Text);
    if (T.front() == '#' || begins(T, "Name:") || begins(T, "Columns:")) continue;
    uint32_t Rgb = 0;
    const std::string Why = decimalcolour(T, true, &Rgb);
    if (!Why.empty()) return failed(R, refusal(L, Why));
    keep(Rgb, &R);
    ++Count;
  }
  if (Count == 0) return failed(R, "a GIMP palette without a colour");
  return R;
}

// A JASC-PAL palette after its first line ("JASC-PAL"), read from `In`: the version "0100", the
// count of colours, then that many colour lines "R G B"; blank lines are passed over.
PaletteRead jasc(LineReader In) {
  PaletteRead R;
  R.Format = PaletteFormat::kJasc;
  Line Version;
  if (!In.nextused(&Version)) return failed(R, "a JASC-PAL palette that ends after its first line");
  if (trimmed(Version.Text) != "0100") {
    return failed(R, refusal(Version, "the version 0100 expected, not " + quoted(Version.Text)));
  }
  Line Counted;
  if (!In.nextused(&Counted)) return failed(R, "a JASC-PAL palette that ends before its count");
  const std::string_view CountText = trimmed(Counted.Text);
  const bool Digits = !CountText.empty() && CountText.size() <= 6 &&
                      CountText.find_first_not_of("0123456789") == std::string_view::npos;
  const int32_t Count = Digits ? std::stoi(std::string(CountText)) : 0;
  if (Count <= 0) {
    return failed(R, refusal(Counted, "the count of colours expected (1 or more), not " +
                                          quoted(Counted.Text)));
  }
  int32_t Colours = 0;
  Line L;
  while (In.nextused(&L)) {
    if (Colours == Count) {
      return failed(R, refusal(L, "more colours than the " + std::to_string(Count) + " that line " +
                                      std::to_string(Counted.Number) + " counts"));
    }
    uint32_t Rgb = 0;
    const std::string Why = decimalcolour(L.Text, false, &Rgb);
    if (!Why.empty()) return failed(R, refusal(L, Why));
    keep(Rgb, &R);
    ++Colours;
  }
  if (Colours < Count) {
    return failed(R, refusal(Counted, "counts " + std::to_string(Count) + " colours, but " +
                                          std::to_string(Colours) + " follow"));
  }
  return R;
}

// A hex list, read from `In`: one colour RRGGBB or #RRGGBB a line; blank lines are passed over.
PaletteRead hexlist(LineReader In) {
  PaletteRead R;
  R.Format = PaletteFormat::kHex;
  Line L;
  while (In.nextused(&L)) {
    uint32_t Rgb = 0;
    if (!hexcolour(L.Text, &Rgb)) {
      return failed(R, refusal(L, "not a colour RRGGBB or #RRGGBB: " + quoted(trimmed(L.Text))));
    }
    keep(Rgb, &R);
  }
  return R;
}

// An Adobe colour table: 256 colours of R, G, B, and in a 772-byte one the count of those used
// (16 bits, high byte first) and a transparent index.
PaletteRead act(const uint8_t* File, int32_t Size) {
  PaletteRead R;
  R.Format = PaletteFormat::kAct;
  const int32_t Count = Size == 772 ? File[768] << 8 | File[769] : 256;
  for (int32_t k = 0; k < std::min<int32_t>(Count, kKept); ++k) {
    keep(rgb8(File[3 * k], File[3 * k + 1], File[3 * k + 2]), &R);
  }
  return R;
}

// True when the `Size` bytes `File` are text: no control character but tab, CR and LF.
bool istext(const uint8_t* File, int32_t Size) {
  return std::none_of(File, File + Size, [](uint8_t C) {
    return (C < 0x20 && C != '\t' && C != '\r' && C != '\n') || C == 0x7F;
  });
}

// True when the `Size` bytes `File` have the length of an Adobe colour table: 768 bytes, or 772
// whose count is 1 to 256.
bool actlength(const uint8_t* File, int32_t Size) {
  if (Size == 768) return true;
  const int32_t Count = Size == 772 ? File[768] << 8 | File[769] : 0;
  return Count >= 1 && Count <= 256;
}

// The bytes at a file's start that tell whether it may be a palette file.
constexpr int32_t kLook = 4096;

// True when a `Size`-byte file whose first `N` bytes are `Head` (all of them, or kLook) may be a
// palette file, which is then read whole: its first line begins "GIMP Palette" or "JASC-PAL", it
// has the length of an Adobe colour table, its first line that is not blank is a colour, or its
// first bytes are text; never a PNG or a file with rompic's signature.
bool maybepalette(const uint8_t* Head, int32_t N, int32_t Size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if ((N >= 8 && std::memcmp(Head, kPng, 8) == 0) || signaturewidth(Head, Size) != 0) return false;
  if (Size == 768 || Size == 772) return true;
  LineReader In(Head, N);
  Line L;
  if (In.next(&L) && (begins(L.Text, "GIMP Palette") || begins(L.Text, "JASC-PAL"))) return true;
  LineReader Again(Head, N);
  uint32_t Rgb = 0;
  return (Again.nextused(&L) && hexcolour(L.Text, &Rgb)) || istext(Head, N);
}

// Appends `Text` to `*Out`.
void append(std::vector<uint8_t>* Out, const std::string& Text) {
  Out->insert(Out->end(), Text.begin(), Text.end());
}

// "R G B" of 8-bit colour `Rgb`, each component right-aligned in `Width` columns.
std::string decimal(uint32_t Rgb, int32_t Width) {
  char Text[16];
  (void)std::snprintf(Text, sizeof Text, "%*u %*u %*u", Width, Rgb >> 16 & 0xFFu, Width,
                      Rgb >> 8 & 0xFFu, Width, Rgb & 0xFFu);
  return Text;
}

// "rrggbb" of 8-bit colour `Rgb`.
std::string sixdigits(uint32_t Rgb) {
  char Text[8];
  (void)std::snprintf(Text, sizeof Text, "%06x", static_cast<unsigned>(Rgb & 0xFFFFFFu));
  return Text;
}

}  // namespace

PaletteRead readpalette(const uint8_t* File, int32_t Size) {
  LineReader In(File, Size);
  Line First;
  if (In.next(&First) && begins(First.Text, "GIMP Palette")) return gimp(In);
  if (begins(First.Text, "JASC-PAL")) return jasc(In);
  const bool Text = istext(File, Size);
  if (!Text && actlength(File, Size)) return act(File, Size);
  LineReader Again(File, Size);
  Line Used;
  const bool Any = Again.nextused(&Used);
  uint32_t Rgb = 0;
  if (Any && hexcolour(Used.Text, &Rgb)) return hexlist(LineReader(File, Size));
  PaletteRead R;
  if (Text) {
    R.Error = !Any ? "blank text: no palette file, and no picture file"
                   : refusal(Used, quoted(trimmed(Used.Text)) +
                                       " begins no palette file rompic reads (GIMP Palette, "
                                       "JASC-PAL, a colour RRGGBB or #RRGGBB), and text is no "
                                       "picture file");
  }
  return R;
}

PaletteFormat formatfor(const std::string& Name) {
  const size_t Dot = Name.rfind('.');
  const size_t Slash = Name.find_last_of("/\\");
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) {
    return PaletteFormat::kNone;
  }
  const char* Ext = Name.c_str() + Dot;
  if (strcasecmp(Ext, ".gpl") == 0) return PaletteFormat::kGimp;
  if (strcasecmp(Ext, ".pal") == 0) return PaletteFormat::kJasc;
  if (strcasecmp(Ext, ".act") == 0) return PaletteFormat::kAct;
  if (strcasecmp(Ext, ".hex") == 0) return PaletteFormat::kHex;
  return PaletteFormat::kNone;
}

std::vector<uint8_t> writepalette(PaletteFormat Format, const uint32_t* Colours) {
  std::vector<uint8_t> Out;
  switch (Format) {
    case PaletteFormat::kGimp:
      append(&Out, "GIMP Palette\nColumns: 16\n#\n");
      for (size_t k = 0; k < kKept; ++k) {
        append(&Out, decimal(Colours[k], 3) + "\tIndex " + std::to_string(k) + "\n");
      }
      break;
    case PaletteFormat::kJasc:
      // The line ends of the program that made the format: CR LF.
      append(&Out, "JASC-PAL\r\n0100\r\n16\r\n");
      for (size_t k = 0; k < kKept; ++k) append(&Out, decimal(Colours[k], 0) + "\r\n");
      break;
    case PaletteFormat::kAct:
      // 256 colours, the 16 and then black, the count of those used, no transparent index.
      Out.assign(772, 0);
      for (size_t k = 0; k < kKept; ++k) {
        for (size_t c = 0; c < 3; ++c)
          Out[3 * k + c] = static_cast<uint8_t>(Colours[k] >> (16 - 8 * c));
      }
      Out[769] = static_cast<uint8_t>(kKept);
      Out[770] = Out[771] = 0xFF;
      break;
    case PaletteFormat::kHex:
      for (size_t k = 0; k < kKept; ++k) append(&Out, sixdigits(Colours[k]) + "\n");
      break;
    case PaletteFormat::kNone:
      break;
  }
  return Out;
}

std::string hexlines(const uint32_t* Colours) {
  std::string Out;
  for (size_t k = 0; k < kKept; ++k) Out += "#" + sixdigits(Colours[k]) + "\n";
  return Out;
}

std::string givenfile(const PngInput& In, GivenPalette* Out) {
  const char* Changed = "shorter than its length: it changed while it was read";
  const auto Size = static_cast<int32_t>(std::min<int64_t>(In.Size, 0x7FFFFFFF));
  uint8_t Head[kLook];
  const int32_t N = std::min(Size, kLook);
  std::string Error = inputbytes(In, 0, Head, static_cast<size_t>(N), Changed);
  if (!Error.empty()) return Error;
  if (Size == 0 || !maybepalette(Head, N, Size)) return palettefile(In, Out);
  std::vector<uint8_t> File(static_cast<size_t>(Size));
  Error = inputbytes(In, 0, File.data(), File.size(), Changed);
  if (!Error.empty()) return Error;
  const PaletteRead R = readpalette(File.data(), Size);
  if (!R.Error.empty()) return R.Error;
  if (R.Format == PaletteFormat::kNone) return palettefile(In, Out);
  *Out = GivenPalette{};
  for (size_t k = 0; k < R.Colours.size(); ++k) Out->Colours[k] = truncated(R.Colours[k]);
  Out->Entries = static_cast<int32_t>(R.Colours.size());
  return "";
}

std::vector<uint32_t> showncolours(const GivenPalette& P) {
  std::vector<uint32_t> Shown(kKept, 0);
  for (size_t k = 0; k < kKept; ++k) {
    if (static_cast<int32_t>(k) < P.Entries) Shown[k] = shown(P.Colours[k]);
  }
  return Shown;
}

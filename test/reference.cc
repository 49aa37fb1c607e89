#include "reference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

void check(bool Ok, const char* What) {
  if (Ok) return;
  (void)std::fprintf(stderr, "check failed: %s\n", What);
  std::abort();
}

namespace {

// The hexadecimal value of `C`, or -1 when it is no hexadecimal digit.
int hexdigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

int32_t refoffset(const char* Arg) {
  const char* P = Arg;
  while (*P == ' ' || (*P >= '\t' && *P <= '\r')) ++P;
  bool Negative = false;
  if (*P == '+' || *P == '-') Negative = *P++ == '-';
  // The prefix counts only before a digit: "0xg" keeps its 0 as the number and stops at the x,
  // giving 0.
  if (P[0] == '0' && (P[1] == 'x' || P[1] == 'X') && hexdigit(P[2]) >= 0) P += 2;
  // Past 2^32 the value is held there: the clamp below gives the same limit either way.
  int64_t Value = 0;
  for (; hexdigit(*P) >= 0; ++P) {
    Value = Value * 16 + hexdigit(*P);
    // Held at 2^32, the next step reaches at most about 2^36, so no number of digits overflows 64
    // bits.
    if (Value > (int64_t{1} << 32)) Value = int64_t{1} << 32;
  }
  if (Negative) Value = -Value;
  if (Value > INT32_MAX) return INT32_MAX;
  if (Value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(Value);
}

bool reffits(int64_t RomSize, int64_t Off, int64_t Size) {
  // Rounds away from zero for either sign, as refplan's count does: 101 gives 51 words, -3 gives
  // -2.
  const int64_t Words = Size >= 0 ? (Size + 1) / 2 : Size / 2 + Size % 2;
  return Off >= 0 && Off + 2 * Words <= RomSize;
}

MergePlan refplan(int64_t RomSize, int32_t Off, int32_t Size) {
  const int64_t Count = int64_t{Size} + Size % 2;
  return MergePlan{static_cast<int32_t>(RomSize), Off,          Size,         Count,
                   reffits(RomSize, Off, Size),   Off % 2 != 0, Size % 2 != 0};
}

bool sameplan(const MergePlan& A, const MergePlan& B) {
  return A.Size1 == B.Size1 && A.Off == B.Off && A.Size == B.Size && A.Bytes == B.Bytes &&
         A.Fits == B.Fits && A.OddOffset == B.OddOffset && A.OddSize == B.OddSize;
}

std::string reportlines(const MergePlan& Plan) {
  char* Text = nullptr;
  size_t Length = 0;
  std::FILE* Out = ::open_memstream(&Text, &Length);
  check(Out != nullptr, "open_memstream");
  printmerge(Out, Plan);
  // The stream must be closed before Text and Length are read: they are only up to date after a
  // flush or close.
  check(std::fclose(Out) == 0, "closing the memory stream");
  std::string Lines(Text, Length);
  std::free(Text);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream allocates with malloc
  return Lines;
}

Bytes refmerge(Bytes Rom, const Bytes& Source, int64_t Off, int64_t Size) {
  for (int64_t j = 0; j < Size; ++j) Rom[static_cast<size_t>(Off + (j ^ 1))] = Source[size_t(j)];
  // With an odd Size the last byte lands one past the range and leaves a gap before it: for Size 3
  // at 0, bytes 0, 1, 2 go to 1, 0, 3, and position 2 takes Source[3].
  if (Size % 2 != 0 && Size > 0 && static_cast<int64_t>(Source.size()) > Size) {
    Rom[static_cast<size_t>(Off + Size - 1)] = Source[static_cast<size_t>(Size)];
  }
  return Rom;
}

Bytes refconvert(const Bytes& Picture, int64_t* Length) {
  Bytes Out = Picture;
  const int64_t Pixels = static_cast<int64_t>(Picture.size()) - 80;
  for (size_t i = 0; i < 16; ++i) {
    const unsigned R = Picture[32 + 3 * i] / 8;
    const unsigned G = Picture[33 + 3 * i] / 8;
    const unsigned B = Picture[34 + 3 * i] / 8;
    // Five bits per colour, lowest bit clear: 255, 128, 8 become 31, 16, 1 and the word 0xFC02.
    const unsigned Word = R * 2048 + G * 64 + B * 2;
    Out[2 * i] = static_cast<uint8_t>(Word / 256);
    Out[2 * i + 1] = static_cast<uint8_t>(Word % 256);
  }
  // For 35 pixels the last round, k = 17, writes the lone pixel to Out[49]. Length is 49 and
  // leaves it out, but refmerge finds it there as Source[Size].
  for (int64_t k = 0; 2 * k < Pixels; ++k) {
    const unsigned First = Picture[static_cast<size_t>(80 + 2 * k)];
    const unsigned Second = 2 * k + 1 < Pixels ? Picture[static_cast<size_t>(81 + 2 * k)] : 0;
    Out[static_cast<size_t>(32 + k)] = static_cast<uint8_t>((First * 16 + Second) % 256);
  }
  *Length = 32 + Pixels / 2;
  return Out;
}

bool refisoffset(const char* Arg) {
  // Where the reading stands: in the blanks before the number, after its sign, after a first digit
  // 0 (a prefix's x may follow), after the prefix, in the digits, after the h, in the blanks after
  // the number; or refused.
  enum Stage { kLead, kSigned, kZero, kPrefixed, kDigits, kSuffix, kTrail, kRefused, kStages };
  // The kinds of character: a blank, a sign, the digit 0, x, any other hexadecimal digit, h, and
  // anything else.
  enum Kind { kBlank, kSign, kNought, kEx, kDigit, kAitch, kOther, kKinds };
  constexpr Stage R = kRefused;
  // The stage after a character of each kind, at each stage.
  constexpr Stage kNext[kStages][kKinds] = {
      /* kLead */ {kLead, kSigned, kZero, R, kDigits, R, R},
      /* kSigned */ {R, R, kZero, R, kDigits, R, R},
      /* kZero */ {kTrail, R, kDigits, kPrefixed, kDigits, kSuffix, R},
      /* kPrefixed */ {R, R, kDigits, R, kDigits, R, R},
      /* kDigits */ {kTrail, R, kDigits, R, kDigits, kSuffix, R},
      /* kSuffix */ {kTrail, R, R, R, R, R, R},
      /* kTrail */ {kTrail, R, R, R, R, R, R},
      /* kRefused */ {R, R, R, R, R, R, R},
  };
  Stage At = kLead;
  for (const char* P = Arg; *P != '\0'; ++P) {
    const char C = *P;
    Kind K = kOther;
    if (C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r') K = kBlank;
    if (C == '+' || C == '-') K = kSign;
    if (C == '0') K = kNought;
    if (C == 'x' || C == 'X') K = kEx;
    if (C != '0' && hexdigit(C) >= 0) K = kDigit;
    if (C == 'h' || C == 'H') K = kAitch;
    At = kNext[At][K];
  }
  return At == kZero || At == kDigits || At == kSuffix || At == kTrail;
}

RefRun refrun(bool Picture, const Bytes& Rom, const Bytes& Source, const char* Arg) {
  if (!refisoffset(Arg)) return {"param error\nusage: xxx src1 src2 offset", -1, Rom};
  const int32_t Off = refoffset(Arg);
  char Line[128];
  (void)std::snprintf(
      Line, sizeof Line,
      Picture ? "\nMerging PICTURE to ROM at %x \n\n" : "\nMerging files at %x \n\n",
      static_cast<unsigned>(Off));
  RefRun Run{Line, 1, Rom};
  if (Rom.empty() || Source.empty()) {
    Run.Out += " File Error\n";
    return Run;
  }
  // lodrane merges the source's own bytes; quorvin the converted picture, whose buffer keeps the
  // picture file's length, so the byte after the converted length completes an odd last word.
  Bytes Data = Source;
  int64_t Size = static_cast<int64_t>(Source.size());
  if (Picture) {
    const Bytes Png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (Source.size() >= Png.size() && std::equal(Png.begin(), Png.end(), Source.begin())) {
      Run.Out += " Picture Error: a PNG image, not a picture file\n";
      return Run;
    }
    if (Source.size() < 80) {
      (void)std::snprintf(Line, sizeof Line,
                          " Picture Error: %zu bytes, shorter than the 80-byte head\n",
                          Source.size());
      Run.Out += Line;
      return Run;
    }
    Data = refconvert(Source, &Size);
  }
  Run.Out +=
      reportlines(refplan(static_cast<int64_t>(Rom.size()), Off, static_cast<int32_t>(Size)));
  if (!reffits(static_cast<int64_t>(Rom.size()), Off, Size)) return Run;
  Run.Status = 0;
  Run.Rom = refmerge(Rom, Data, Off, Size);
  return Run;
}

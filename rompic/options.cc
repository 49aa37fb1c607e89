#include "options.h"

#include <getopt.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "offset.h"
#include "palettefile.h"
#include "platform.h"
#include "usage.h"

namespace {

// Reads a positive decimal count (1..2147483647) from `Arg` into `*V`.
bool count(const char* Arg, int32_t* V) {
  int64_t N = 0;
  if (*Arg == '\0') return false;
  for (const char* P = Arg; *P != '\0'; ++P) {
    if (*P < '0' || *P > '9') return false;
    N = N * 10 + (*P - '0');
    if (N > 0x7FFFFFFF) return false;
  }
  *V = static_cast<int32_t>(N);
  return N > 0;
}

// `Name` with the suffix `From` (any letter case) replaced by `To`, or with `To` appended.
std::string renamed(const std::string& Name, const char* From, const char* To) {
  const size_t N = std::strlen(From);
  if (Name.size() > N && strcasecmp(Name.c_str() + Name.size() - N, From) == 0) {
    return Name.substr(0, Name.size() - N) + To;
  }
  return Name + To;
}

// Long options shared by the verbs: their values as getopt_long returns them.
enum LongOption : int {
  kExact = 256,
  kDither,
  kScale,
  kLike,
  kPalette,
  kPaletteAt,
  kAt,
  kPixelsOnly,
  kColoursOnly,
  kHelpOption,
  kAnyPalette,
  kAlign
};

const option kOptions[] = {{"exact", no_argument, nullptr, kExact},
                           {"dither", required_argument, nullptr, kDither},
                           {"scale", required_argument, nullptr, kScale},
                           {"like", required_argument, nullptr, kLike},
                           {"palette", required_argument, nullptr, kPalette},
                           {"palette-at", required_argument, nullptr, kPaletteAt},
                           {"at", required_argument, nullptr, kAt},
                           {"pixels", no_argument, nullptr, kPixelsOnly},
                           {"colours", no_argument, nullptr, kColoursOnly},
                           {"help", no_argument, nullptr, kHelpOption},
                           {"any-palette", no_argument, nullptr, kAnyPalette},
                           {"align", required_argument, nullptr, kAlign},
                           {nullptr, 0, nullptr, 0}};

// Reads the count that option `Opt` (-w, -n, -H, --scale or --align) gives from `Arg` into `*A`;
// false when it is no positive count.
bool countoption(int Opt, const char* Arg, Args* A) {
  int32_t* To = Opt == 'w'      ? &A->Width
                : Opt == 'n'    ? &A->Pixels
                : Opt == 'H'    ? &A->Height
                : Opt == kAlign ? &A->Align
                                : &A->Scale;
  return count(Arg, To);
}

// The name of count option `Opt` as the usage messages give it.
std::string countname(int Opt) {
  if (Opt == kScale) return "--scale";
  if (Opt == kAlign) return "--align";
  return std::string{'-', static_cast<char>(Opt)};
}

// Sets `A->Dither` from --dither's value `Arg`; false when it is neither none nor fs.
bool dither(const char* Arg, Args* A) {
  A->Dither = std::strcmp(Arg, "fs") == 0;
  return A->Dither || std::strcmp(Arg, "none") == 0;
}

// Takes the ROM image (optarg) of --palette-at, or of palette's --at when `Opt` is kAt, and the
// argument after it, the offset, whatever it looks like (a negative one included); false when
// there is none.
bool paletteat(int Opt, int argc, char** argv, Args* A) {
  if (optind >= argc) return false;
  (Opt == kAt ? A->At : A->PaletteAt) = optarg;
  (Opt == kAt ? A->AtOff : A->PaletteOff) = argv[optind++];
  return true;
}

// The check of every offset argument `Arg` (`What` names it), by lodrane's and quorvin's rule: the
// whole argument is one hexadecimal offset, or the command line is wrong (an unset variable, a
// doubled prefix, a stray character), never offset 0 or the digits before the mistake. Returns the
// usage status on a wrong one, else kOk.
int checkoffset(const std::string& What, const char* Arg) {
  if (isoffset(Arg)) return kOk;
  return usage(What + ": not a hexadecimal offset: \"" + Arg +
               "\" (an optional sign and 0x, hexadecimal digits, an optional h)");
}

// The checks of --palette and --palette-at: one of them, and its offset. Returns the usage status
// on a wrong command line, else kOk.
int checkpalette(const Args& A) {
  if (A.Palette != nullptr && A.PaletteAt != nullptr) {
    return usage("one of --palette and --palette-at, not both");
  }
  if (A.PaletteAt != nullptr) return checkoffset("--palette-at", A.PaletteOff);
  return kOk;
}

// The checks of peek's operands and sizes. Returns the usage status on a wrong command line, else
// kOk.
int checkpeek(const Args& A) {
  if (A.Operands.size() != 2) return usage("peek takes a ROM image and an offset");
  const int Sizes = (A.Pixels != 0) + (A.Height != 0) + (A.Like != nullptr);
  if (Sizes != 1) return usage("peek takes one of -n, -H and --like");
  if (A.Width == 0 && A.Like == nullptr) return usage("peek needs -w WIDTH");
  return checkoffset("OFFSET", A.Operands[1].c_str());
}

// The checks of a verb's operands: one file, except for peek. Returns the usage status on a wrong
// command line, else kOk.
int checkoperands(const Args& A, Verb V) {
  switch (V) {
    case Verb::kMake:
      return A.Operands.size() == 1 ? kOk : usage("make takes one PNG file");
    case Verb::kRender:
      return A.Operands.size() == 1 ? kOk : usage("render takes one picture file");
    case Verb::kConvert:
      if (A.Operands.size() != 1) return usage("convert takes one picture file");
      if (A.PixelsOnly && A.ColoursOnly)
        return usage("convert takes one of --colours and --pixels");
      return kOk;
    default:
      return checkpeek(A);
  }
}

}  // namespace

int parse(int argc, char** argv, const char* Short, Args* A) {
  // 0 has getopt begin anew, nothing kept from an earlier parse: neither the place in an argument
  // it stopped inside nor the ordering and ':' it read from the head of that parse's options.
  optind = 0;
  opterr = 0;
  // '-' hands operands over in place, so that argv[optind] at each step is the argument being
  // read; ':' tells a missing value from an unknown option.
  const std::string Options = std::string("-:") + Short;
  for (;;) {
    const int Before = optind == 0 ? 1 : optind;
    const int Opt = getopt_long(argc, argv, Options.c_str(), kOptions, nullptr);
    if (Opt == -1) break;
    const std::string Name = Before < argc ? argv[Before] : "";
    switch (Opt) {
      case 1:
        A->Operands.emplace_back(optarg);
        break;
      case ':':
        return usage("missing value for " + Name);
      case 'o':
        A->Out = optarg;
        A->OutGiven = true;
        break;
      case 'w':
      case 'n':
      case 'H':
      case kScale:
      case kAlign:
        if (!countoption(Opt, optarg, A)) {
          return usage(countname(Opt) + ": not a decimal count from 1 to 2147483647: " + optarg);
        }
        break;
      case kExact:
        A->Exact = true;
        break;
      case kDither:
        if (!dither(optarg, A)) return usage("--dither: none or fs, not " + std::string(optarg));
        break;
      case kPalette:
        A->Palette = optarg;
        break;
      case kPaletteAt:
      case kAt:
        if (!paletteat(Opt, argc, argv, A)) return usage("missing offset for " + Name);
        break;
      case kLike:
        A->Like = optarg;
        break;
      case kPixelsOnly:
        A->PixelsOnly = true;
        break;
      case kColoursOnly:
        A->ColoursOnly = true;
        break;
      case kHelpOption:
        A->Help = true;
        break;
      case kAnyPalette:
        A->AnyPalette = true;
        break;
      default: {
        const bool Number = Name.size() > 1 && Name[1] >= '0' && Name[1] <= '9';
        return usage("unknown option: " + Name +
                     (Number ? " (an offset that begins with - must follow --)" : ""));
      }
    }
  }
  for (int k = optind; k < argc; ++k) A->Operands.emplace_back(argv[k]);
  return kOk;
}

std::string refused(const Args& A, Verb V) {
  const bool Make = V == Verb::kMake;
  const bool Peek = V == Verb::kPeek;
  const bool Find = V == Verb::kFind;
  const bool Convert = V == Verb::kConvert;
  const bool PeekPalette = Peek && A.PixelsOnly;
  const struct {
    bool Given;
    bool Takes;
    const char* Name;
  } kTakes[] = {
      // given, taken by the verb, name
      {A.Exact, Make, "--exact"},
      {A.Dither, Make, "--dither"},
      {A.Palette != nullptr, Make || Find || PeekPalette, "--palette"},
      {A.PaletteAt != nullptr, Make || PeekPalette, "--palette-at"},
      {A.Scale != 1, V == Verb::kRender || Peek, "--scale"},
      {A.Pixels != 0, Peek, "-n"},
      {A.Height != 0, Peek, "-H"},
      {A.Like != nullptr, Peek, "--like"},
      {A.PixelsOnly, Peek || Convert || Find, "--pixels"},
      {A.ColoursOnly, Convert, "--colours"},
      {A.AnyPalette, Find, "--any-palette"},
      {A.Align != 0, Find, "--align"},
      {A.At != nullptr, V == Verb::kPalette, "--at"},
  };
  for (const auto& O : kTakes) {
    if (!O.Given || O.Takes) continue;
    // peek takes the palettes with --pixels alone.
    if (Peek && std::string(O.Name).rfind("--palette", 0) == 0) {
      return O.Name + std::string(" (only with --pixels)");
    }
    return O.Name;
  }
  return {};
}

std::string outname(const Args& A, Verb V) {
  if (!A.Out.empty()) return A.Out;
  if (V == Verb::kMake) return renamed(A.Operands[0], ".png", ".pic");
  if (V == Verb::kConvert) return renamed(A.Operands[0], ".pic", ".bin");
  if (V == Verb::kRender) return A.Operands[0] + ".png";
  char Name[16];
  (void)std::snprintf(Name, sizeof Name, ".%x.png",
                      static_cast<unsigned>(parseoff(A.Operands[1].c_str())));
  return A.Operands[0] + Name;
}

std::vector<std::string> inputs(const Args& A) {
  std::vector<std::string> Inputs = {A.Operands[0]};
  for (const char* Name : {A.Like, A.Palette, A.PaletteAt}) {
    if (Name != nullptr) Inputs.emplace_back(Name);
  }
  return Inputs;
}

int checkline(const Args& A, Verb V) {
  const bool Peek = V == Verb::kPeek;
  if (A.OutGiven && A.Out.empty()) return usage("-o: an empty file name");
  const int Operands = checkoperands(A, V);
  if (Operands != kOk) return Operands;
  const int Palette = checkpalette(A);
  if (Palette != kOk) return Palette;
  if (Peek && A.Like != nullptr && A.Out.empty()) return kOk;  // compares only: writes nothing
  const std::string Out = outname(A, V);
  for (const std::string& In : inputs(A)) {
    if (Out == In || samefile(Out.c_str(), In.c_str()))
      return usage(Out + ": is an input, never written");
  }
  return kOk;
}

int checkfind(const Args& A) {
  const bool Palette = A.Palette != nullptr;
  if (int{A.PixelsOnly} + int{A.AnyPalette} + int{Palette} > 1) {
    return usage("find takes one of --pixels, --any-palette and --palette");
  }
  if (Palette && A.Operands.size() != 1) return usage("find --palette takes a ROM image");
  if (!Palette && A.Operands.size() != 2) return usage("find takes a picture and a ROM image");
  return kOk;
}

int checkpaletteverb(const Args& A, Args* P) {
  if (A.OutGiven && A.Out.empty()) return usage("-o: an empty file name");
  if (A.At != nullptr ? !A.Operands.empty() : A.Operands.size() != 1) {
    return usage("palette takes one SOURCE, or --at ROM OFFSET");
  }
  if (!A.Out.empty() && formatfor(A.Out) == PaletteFormat::kNone) {
    return usage("-o: " + A.Out + ": not a .gpl, .pal, .act or .hex file, which palette writes");
  }
  if (A.At != nullptr) {
    P->PaletteAt = A.At;
    P->PaletteOff = A.AtOff;
  } else {
    P->Palette = A.Operands[0].c_str();
  }
  if (A.At != nullptr) {
    const int Status = checkoffset("--at", A.AtOff);
    if (Status != kOk) return Status;
  }
  const std::string In = A.At != nullptr ? A.At : A.Operands[0];
  if (!A.Out.empty() && (A.Out == In || samefile(A.Out.c_str(), In.c_str()))) {
    return usage(A.Out + ": is an input, never written");
  }
  return kOk;
}

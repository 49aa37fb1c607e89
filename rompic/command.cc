#include "command.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "convert.h"
#include "convert16.h"
#include "find.h"
#include "offset.h"
#include "palettefile.h"
#include "picture.h"
#include "pixels.h"
#include "platform.h"
#include "pnginput.h"
#include "pngwrite.h"
#include "wholefile.h"

namespace {

constexpr const char* kUsage =
    "usage: rompic make   [-o PICTURE] [--exact] [--dither=none|fs]\n"
    "                     [--palette FILE | --palette-at ROM OFFSET] IMAGE.png\n"
    "       rompic render [-o IMAGE.png] [-w WIDTH] [--scale N] PICTURE\n"
    "       rompic peek   (-w WIDTH (-n PIXELS | -H HEIGHT) | --like PICTURE [-w WIDTH])\n"
    "                     [-o IMAGE.png] [--scale N] ROM OFFSET\n"
    "       rompic peek   --pixels (-w WIDTH (-n PIXELS | -H HEIGHT) | --like PICTURE [-w WIDTH])\n"
    "                     [--palette FILE | --palette-at ROM2 OFFSET2] [-o IMAGE.png] [--scale N]\n"
    "                     ROM OFFSET\n"
    "       rompic convert [--colours | --pixels] [-o FILE] PICTURE\n"
    "       rompic find   [--pixels | --any-palette] [--align N] PICTURE ROM\n"
    "       rompic find   --palette SOURCE [--align N] ROM\n"
    "       rompic palette [-o FILE] SOURCE\n"
    "       rompic palette --at ROM OFFSET [-o FILE]\n"
    "       rompic --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "make    turns a PNG into a picture file for quorvin (default name: the PNG's with .pic)\n"
    "        --exact         refuse an image with more than 16 colours (15 beside transparent\n"
    "                        pixels) instead of reducing it\n"
    "        --dither=fs     dither a reduction (error diffusion); none is the default\n"
    "        --palette FILE  map onto the colours of a picture file, an indexed PNG or a\n"
    "                        palette file (GIMP, JASC-PAL, Adobe colour table, hex list)\n"
    "        --palette-at ROM OFFSET   map onto the 16 colour words in ROM at hexadecimal\n"
    "                        OFFSET\n"
    "render  shows a picture file as the hardware gets it, as a 4-bit indexed PNG\n"
    "        -w WIDTH        pixels a row (default: from the head that make wrote)\n"
    "        --scale N       enlarge every pixel to N by N\n"
    "peek    shows the converted picture merged into ROM at hexadecimal OFFSET\n"
    "        -n PIXELS, -H HEIGHT   its size; --like PICTURE: compare with PICTURE's merge\n"
    "                        (exit 1 at the first differing byte; a PNG only with -o)\n"
    "        --pixels        packed pixels alone at OFFSET, in the colours of --palette or\n"
    "                        --palette-at, else in 16 greys; with --like, PICTURE's pixels alone\n"
    "convert writes what quorvin merges from PICTURE, for lodrane (default name: PICTURE's\n"
    "        with .bin): all of it, or with --colours its 32 bytes of colour words, or with\n"
    "        --pixels its packed pixels; an odd length completed as quorvin completes it\n"
    "find    prints each offset (hexadecimal) of ROM where quorvin's merge of PICTURE lies, and\n"
    "        \"picture\"; PICTURE a picture file, or a PNG as make --exact reads it\n"
    "        --pixels        its packed pixels alone, whatever colours they stand for\n"
    "        --any-palette   its pixels under any renumbering of the colours; prints \"pixels\"\n"
    "                        and the renumbering, PICTURE-INDEX=ROM-INDEX\n"
    "        --palette SOURCE   the 16 colour words of the palette of a picture file, an\n"
    "                        indexed PNG or a palette file, their lowest bits not compared\n"
    "        --align N       only offsets that are multiples of N\n"
    "palette writes the 16 colours the hardware shows for SOURCE (a picture file, an indexed\n"
    "        PNG or a palette file) as 16 lines #rrggbb, or to -o FILE as its extension says:\n"
    "        .gpl, .pal (JASC-PAL), .act or .hex\n"
    "        --at ROM OFFSET  the 16 colour words in ROM at OFFSET instead\n"
    "Every OFFSET is hexadecimal, the whole argument: an optional sign and 0x, the digits, an\n"
    "optional h (8000, 0x8000, -10); anything else is a wrong command line.\n"
    "Exit status: 0 done (warnings included), 1 bad data, I/O failure, mismatch or nothing\n"
    "found, 2 usage.\n";

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFail = 1;
constexpr int kUsageError = 2;

// Reports trouble with file `File` and gives the failure status.
int fail(const std::string& File, const std::string& Why) {
  (void)std::fprintf(stderr, "rompic: %s: %s\n", File.c_str(), Why.c_str());
  return kFail;
}

// Reports a wrong command line with the usage text and gives the usage status.
int usage(const std::string& Why) {
  (void)std::fprintf(stderr, "rompic: %s\n%s", Why.c_str(), kUsage);
  return kUsageError;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (H >= 0) (void)::close(H);
  }
  int get() const { return H; }
  int H = -1;
};

// An input file open for reading, and its length.
struct Input {
  Fd F;
  int32_t Size = 0;
};

// Opens input file `Name` into `*In`. Returns why it cannot be read, or an empty text.
std::string openinput(const std::string& Name, Input* In) {
  FileInfo I;
  In->F.H = openread(Name.c_str(), &I);
  if (In->F.H < 0) return std::strerror(I.Error);
  if (!I.Regular) return "not a regular file";
  if (I.Length == 0) return "empty file";
  if (I.Length > 0x7FFFFFFF) return "longer than 2147483647 bytes";
  In->Size = static_cast<int32_t>(I.Length);
  return "";
}

// Reads `N` bytes at offset `At` of input `In` into `Dst`. Returns why they cannot be read, or an
// empty text.
std::string readinput(const Input& In, int64_t At, uint8_t* Dst, size_t N) {
  while (N > 0) {
    const int64_t Got = readat(In.F.get(), Dst, N, At);
    if (Got < 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (Got == 0) return "shorter than its length: it changed while it was read";
    Dst += Got;
    At += Got;
    N -= static_cast<size_t>(Got);
  }
  return "";
}

// Reads input file `Name` whole into `*Data`. Returns why it cannot be read, or an empty text.
std::string readwhole(const std::string& Name, Input* In, Buffer* Data) {
  std::string Why = openinput(Name, In);
  if (!Why.empty()) return Why;
  *Data = NewBuffer(static_cast<size_t>(In->Size));
  if (!*Data) return "not enough memory to read its " + std::to_string(In->Size) + " bytes";
  return readinput(*In, 0, Data->get(), static_cast<size_t>(In->Size));
}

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

// Writes output file `Out` atomically, unless it names one of the inputs.
int writeout(const std::string& Out, const uint8_t* Adr, int32_t Size,
             const std::vector<std::string>& Inputs) {
  for (const std::string& In : Inputs) {
    if (samefile(Out.c_str(), In.c_str()))
      return usage(Out + std::string(": is an input, never written"));
  }
  errno = 0;
  switch (createfile(Out.c_str(), Adr, Size)) {
    case kWriteOk:
      return kOk;
    case kWriteChanged:
      return fail(Out, "changed while it was written; nothing was replaced");
    case kWriteDenied:
      return fail(Out, std::strerror(EACCES));
    case kWriteKept:
      return fail(Out,
                  "replaced, but another program changed the old file meanwhile; it is kept "
                  "beside it under a hidden name");
    default:
      // The failed call's reason; the rewrite's clean-up after it leaves errno alone. A name
      // that leads to no regular file is refused with no failed call, and where the system
      // reports its reasons otherwise (Windows), errno stays 0.
      if (errno == 0) {
        const FileInfo I = fileinfo(Out.c_str());
        std::error_code Ec;
        const char* Why = I.Error != 0                             ? std::strerror(I.Error)
                          : std::filesystem::is_directory(Out, Ec) ? std::strerror(EISDIR)
                          : !I.Regular ? "not a regular file, which is never replaced"
                                       : "no room, no permission or an I/O error";
        return fail(Out, std::string("could not be written: ") + Why + "; nothing was replaced");
      }
      return fail(Out, std::string("could not be written: ") + std::strerror(errno) +
                           "; nothing was replaced");
  }
}

// Encodes view `V` enlarged `Scale` times and writes it as PNG file `Out`.
int writeview(const View& V, int32_t Scale, const std::string& Out,
              const std::vector<std::string>& Inputs) {
  // Each side within 32 bits first, so that their product stays within 64.
  const int64_t Wide = static_cast<int64_t>(V.Width) * Scale;
  const int64_t Tall = static_cast<int64_t>(V.Height) * Scale;
  if (Wide > 0x7FFFFFFF || Tall > 0x7FFFFFFF || Wide * Tall > 0x7FFFFFFF) {
    return fail(Out, "enlarged " + std::to_string(Scale) + " times the picture would be " +
                         std::to_string(Wide) + " x " + std::to_string(Tall) +
                         " pixels, more than 2147483647");
  }
  PngFile Png;
  const std::string Error = encoderows(
      V.Width, V.Height, [&](int32_t y, uint8_t* Row) { viewrow(V, y, Row); }, V.Palette, Scale,
      &Png);
  if (!Error.empty()) return fail(Out, Error);
  return writeout(Out, static_cast<const uint8_t*>(Png.Data.get()), Png.Size, Inputs);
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

// What the command line of a verb gave.
struct Args {
  std::string Out;
  bool OutGiven = false;  // -o was given, perhaps with an empty name
  bool Exact = false;
  bool Dither = false;
  int32_t Width = 0;
  int32_t Pixels = 0;
  int32_t Height = 0;
  int32_t Scale = 1;
  const char* Like = nullptr;
  const char* Palette = nullptr;     // --palette FILE
  const char* PaletteAt = nullptr;   // --palette-at ROM OFFSET: the ROM image
  const char* PaletteOff = nullptr;  // and the offset
  const char* At = nullptr;          // palette --at ROM OFFSET: the ROM image
  const char* AtOff = nullptr;       // and the offset
  bool PixelsOnly = false;           // --pixels: the packed pixels alone
  bool ColoursOnly = false;          // --colours: the colour words alone
  bool AnyPalette = false;           // find --any-palette
  int32_t Align = 0;                 // find --align N; 0 when not given
  std::vector<std::string> Operands;
  bool Help = false;
};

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

// Parses the options of a verb's command line (`Short` the short options it takes) into `*A`, in
// order, options and operands mixed as given; returns the usage status on a wrong command line,
// else kOk. A wrong option is named as the argument that holds it.
int parse(int argc, char** argv, const char* Short, Args* A) {
  optind = 1;
  opterr = 0;
  // '-' hands operands over in place, so that argv[optind] at each step is the argument being
  // read; ':' tells a missing value from an unknown option.
  const std::string Options = std::string("-:") + Short;
  for (;;) {
    const int Before = optind;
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

// The verbs.
enum class Verb { kMake, kRender, kPeek, kConvert, kFind, kPalette };

// The first option in `A` that verb `V` does not take, as the message names it; empty when `V`
// takes them all.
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
  } kTaken[] = {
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
  for (const auto& O : kTaken) {
    if (!O.Given || O.Takes) continue;
    // peek takes the palettes with --pixels alone.
    if (Peek && std::string(O.Name).rfind("--palette", 0) == 0) {
      return O.Name + std::string(" (only with --pixels)");
    }
    return O.Name;
  }
  return {};
}

// The output file's name: -o's, or the verb's default.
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

// The files a verb's command line reads: the first operand, and those --like, --palette and
// --palette-at name.
std::vector<std::string> inputs(const Args& A) {
  std::vector<std::string> Inputs = {A.Operands[0]};
  for (const char* Name : {A.Like, A.Palette, A.PaletteAt}) {
    if (Name != nullptr) Inputs.emplace_back(Name);
  }
  return Inputs;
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

// The checks of a verb's command line, made before any file is read: the operands, the sizes,
// and an output that names an input. Returns the usage status on a wrong command line, else kOk.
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

// The palette that --palette or --palette-at gives into `*P`; kOk, or the failure status.
int givenpalette(const Args& A, GivenPalette* P) {
  const std::string Name = A.Palette != nullptr ? A.Palette : A.PaletteAt;
  Input File;
  const std::string Why = openinput(Name, &File);
  if (!Why.empty()) return fail(Name, Why);
  // Only the bytes the palette takes are read: a head, 32 bytes, the chunks before a PNG's image,
  // or a palette file.
  PngInput From;
  From.Fd = File.F.get();
  From.Size = File.Size;
  const std::string Error =
      A.Palette != nullptr ? givenfile(From, P) : paletteat(From, parseoff(A.PaletteOff), P);
  return Error.empty() ? kOk : fail(Name, Error);
}

// rompic make: the PNG named by the one operand made into a picture file, decoded from the file
// piece by piece; onto the palette that --palette or --palette-at gives, when one does.
int make(const Args& A) {
  const std::string& In = A.Operands[0];
  const bool HasGiven = A.Palette != nullptr || A.PaletteAt != nullptr;
  GivenPalette Given;
  if (HasGiven) {
    const int Status = givenpalette(A, &Given);
    if (Status != kOk) return Status;
  }
  Input Png;
  const std::string Why = openinput(In, &Png);
  if (!Why.empty()) return fail(In, Why);
  PngInput From;
  From.Fd = Png.F.get();
  From.Size = Png.Size;
  const Made M = makepicture(From, A.Exact, A.Dither, HasGiven ? &Given : nullptr);
  if (!M.Error.empty()) return fail(In, M.Error);
  for (const std::string& W : M.Warnings)
    (void)std::fprintf(stderr, "rompic: %s: %s\n", In.c_str(), W.c_str());
  std::vector<std::string> Inputs{In};
  if (HasGiven) Inputs.emplace_back(A.Palette != nullptr ? A.Palette : A.PaletteAt);
  return writeout(outname(A, Verb::kMake), M.File.data(), static_cast<int32_t>(M.File.size()),
                  Inputs);
}

// True when the `Size` bytes at `File` begin with the PNG signature.
bool ispng(const uint8_t* File, int32_t Size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return Size >= 8 && std::memcmp(File, kPng, 8) == 0;
}

// The refusal of a PNG given where a picture file belongs.
int notpicture(const std::string& Name) {
  return fail(Name, "is a PNG; make it into a picture first (rompic make)");
}

// rompic render: the picture file named by the one operand shown as a PNG; the file is converted
// where it was read, and the PNG made from it row by row.
int render(const Args& A) {
  const std::string& In = A.Operands[0];
  Input File;
  Buffer Data;
  const std::string Why = readwhole(In, &File, &Data);
  if (!Why.empty()) return fail(In, Why);
  if (ispng(Data.get(), File.Size)) return notpicture(In);
  const View V = renderview(Data.get(), File.Size, A.Width);
  if (!V.Error.empty()) return fail(In, V.Error);
  return writeview(V, A.Scale, outname(A, Verb::kRender), {In});
}

// rompic convert: the picture file named by the one operand converted where it was read, and
// the bytes that quorvin merges of the part asked for written for lodrane.
int convert(const Args& A) {
  const std::string& In = A.Operands[0];
  Input File;
  Buffer Data;
  const std::string Why = readwhole(In, &File, &Data);
  if (!Why.empty()) return fail(In, Why);
  if (ispng(Data.get(), File.Size)) return notpicture(In);
  const Part P = A.ColoursOnly ? Part::kColours : A.PixelsOnly ? Part::kPixels : Part::kWhole;
  int32_t From = 0;
  int32_t Length = 0;
  const std::string Error = convertpart(Data.get(), File.Size, P, &From, &Length);
  if (!Error.empty()) return fail(In, Error);
  return writeout(outname(A, Verb::kConvert), Data.get() + From, Length, {In});
}

// Reads the `Plan.Bytes` bytes of ROM image `Rom` from the plan's offset on into `*Laid`.
// Returns why they cannot be read, or an empty text.
std::string readlaid(const Input& Rom, const MergePlan& Plan, Buffer* Laid) {
  *Laid = NewBuffer(static_cast<size_t>(std::max<int64_t>(Plan.Bytes, 1)));
  if (!*Laid) return "not enough memory to read " + std::to_string(Plan.Bytes) + " bytes";
  return readinput(Rom, Plan.Off, Laid->get(), static_cast<size_t>(Plan.Bytes));
}

// peek --like: compares ROM image `Rom` at `Off` with the merge of the picture file (with
// `Palette`, of its packed pixels alone, shown in those 16 colours), and writes the PNG when -o
// asks for one. Only the picture file and the ROM image bytes it covers are read.
int peeklike(const Args& A, const std::string& RomName, const Input& Rom, int32_t Off,
             const uint8_t* Palette = nullptr) {
  Input File;
  const std::string Why = openinput(A.Like, &File);
  if (!Why.empty()) return fail(A.Like, Why);
  const int32_t Size = File.Size;
  uint8_t Head[kHead] = {};
  std::string Error = readinput(File, 0, Head, static_cast<size_t>(std::min(Size, kHead)));
  if (!Error.empty()) return fail(A.Like, Error);
  if (ispng(Head, Size)) return notpicture(A.Like);
  MergePlan Plan{};
  Error = Palette == nullptr ? likeplan(Rom.Size, Size, Off, &Plan)
                             : pixelslikeplan(Rom.Size, Size, Off, &Plan);
  if (!Error.empty()) return fail(Error.rfind("Range", 0) == 0 ? RomName : A.Like, Error);
  const int32_t Width = A.Width != 0 ? A.Width : signaturewidth(Head, Size);
  if (!A.Out.empty()) {
    if (Width == 0) return fail(A.Like, "no signature with the width in the head; give it with -w");
    Error = widtherror(Size - kHead, Width);
    if (!Error.empty()) return fail(A.Like, Error);
  }
  Buffer Laid;
  Error = readlaid(Rom, Plan, &Laid);
  if (!Error.empty()) return fail(RomName, Error);
  // The picture is read and converted a piece at a time, beside the ROM image bytes it covers.
  const auto Read = [&](int64_t At, uint8_t* Dst, size_t N) { return readinput(File, At, Dst, N); };
  const Likeness L =
      comparepieces(Laid.get(), Plan, Size, Read, 1 << 16, Palette == nullptr ? 0 : 32);
  if (!L.Error.empty()) return fail(A.Like, L.Error);
  if (!L.Same) {
    char Text[128];
    (void)std::snprintf(Text, sizeof Text, "differs from %s at %x: ROM byte %02x, expected %02x",
                        A.Like, static_cast<unsigned>(L.Offset), L.RomByte, L.Want);
    (void)fail(RomName, Text);
  }
  if (A.Out.empty()) return L.Same ? kOk : kFail;
  const View V = Palette == nullptr
                     ? laidview(Laid.get(), Plan.Bytes, Size - kHead, Width)
                     : pixelsview(Laid.get(), Plan.Bytes, Size - kHead, Width, Palette);
  const int Status = writeview(V, A.Scale, A.Out, inputs(A));
  return L.Same ? Status : kFail;
}

// peek --pixels: the packed pixels alone in ROM image `Rom` at `Off` shown as a PNG in the
// colours of the given palette, or in grey, or compared. Only the bytes they cover are read.
int peekpixels(const Args& A, const std::string& RomName, const Input& Rom, int32_t Off) {
  uint8_t Palette[48];
  greypalette(Palette);
  if (A.Palette != nullptr || A.PaletteAt != nullptr) {
    GivenPalette Given;
    const int Status = givenpalette(A, &Given);
    if (Status != kOk) return Status;
    shownpalette(Given, Palette);
  }
  if (A.Like != nullptr) return peeklike(A, RomName, Rom, Off, Palette);
  const int64_t Pixels = A.Pixels != 0 ? A.Pixels : int64_t{A.Width} * A.Height;
  MergePlan Plan{};
  std::string Error = pixelsplan(Rom.Size, Off, Pixels, A.Width, &Plan);
  if (!Error.empty()) return fail(RomName, Error);
  Buffer Laid;
  Error = readlaid(Rom, Plan, &Laid);
  if (!Error.empty()) return fail(RomName, Error);
  const View V = pixelsview(Laid.get(), Plan.Bytes, static_cast<int32_t>(Pixels), A.Width, Palette);
  return writeview(V, A.Scale, outname(A, Verb::kPeek), inputs(A));
}

// rompic peek: the picture in the ROM image at the offset shown as a PNG, or compared. Only the
// bytes the picture covers are read.
int peek(const Args& A) {
  const std::string& RomName = A.Operands[0];
  const int32_t Off = parseoff(A.Operands[1].c_str());
  Input Rom;
  std::string Error = openinput(RomName, &Rom);
  if (!Error.empty()) return fail(RomName, Error);
  if (A.PixelsOnly) return peekpixels(A, RomName, Rom, Off);
  if (A.Like != nullptr) return peeklike(A, RomName, Rom, Off);
  const int64_t Pixels = A.Pixels != 0 ? A.Pixels : int64_t{A.Width} * A.Height;
  MergePlan Plan{};
  Error = peekplan(Rom.Size, Off, Pixels, A.Width, &Plan);
  if (!Error.empty()) return fail(RomName, Error);
  Buffer Laid;
  Error = readlaid(Rom, Plan, &Laid);
  if (!Error.empty()) return fail(RomName, Error);
  const View V = laidview(Laid.get(), Plan.Bytes, static_cast<int32_t>(Pixels), A.Width);
  return writeview(V, A.Scale, outname(A, Verb::kPeek), {RomName});
}

// The checks of find's command line, made before any file is read: one mode at most, and the
// operands it takes. Returns the usage status on a wrong command line, else kOk.
int checkfind(const Args& A) {
  const bool Palette = A.Palette != nullptr;
  if (int{A.PixelsOnly} + int{A.AnyPalette} + int{Palette} > 1) {
    return usage("find takes one of --pixels, --any-palette and --palette");
  }
  if (Palette && A.Operands.size() != 1) return usage("find --palette takes a ROM image");
  if (!Palette && A.Operands.size() != 2) return usage("find takes a picture and a ROM image");
  return kOk;
}

// The pattern of find's picture (a picture file, or a PNG made into one as make --exact makes
// it) for `Mode` into `*N`; kOk, or the failure status.
int findneedle(const std::string& Name, FindMode Mode, Needle* N) {
  Input File;
  Buffer Data;
  const std::string Why = readwhole(Name, &File, &Data);
  if (!Why.empty()) return fail(Name, Why);
  const uint8_t* Picture = Data.get();
  int32_t Size = File.Size;
  Made M;
  if (ispng(Picture, Size)) {
    PngInput From;
    From.Adr = Picture;
    From.Size = Size;
    M = makepicture(From, true, false);
    if (!M.Error.empty()) return fail(Name, M.Error);
    for (const std::string& W : M.Warnings)
      (void)std::fprintf(stderr, "rompic: %s: %s\n", Name.c_str(), W.c_str());
    Picture = M.File.data();
    Size = static_cast<int32_t>(M.File.size());
  }
  const std::string Error = pictureneedle(Picture, Size, Mode, N);
  return Error.empty() ? kOk : fail(Name, Error);
}

// The mode of find that `A` asks for.
FindMode findmode(const Args& A) {
  if (A.Palette != nullptr) return FindMode::kPalette;
  if (A.AnyPalette) return FindMode::kAnyPalette;
  return A.PixelsOnly ? FindMode::kPixels : FindMode::kPicture;
}

// Prints find's line for a match of `N` at `Off`, with the renumbering `Map` (or null).
void printmatch(const Needle& N, int32_t Off, const uint8_t* Map) {
  const char* Kind = N.Mode == FindMode::kPicture   ? "picture"
                     : N.Mode == FindMode::kPalette ? "palette"
                                                    : "pixels";
  if (Map == nullptr) {
    (void)std::printf("%x %s\n", static_cast<unsigned>(Off), Kind);
  } else {
    (void)std::printf("%x %s %s\n", static_cast<unsigned>(Off), Kind, renumbering(N, Map).c_str());
  }
}

// Flushes standard output; kOk, or the failure status with the reason when it cannot be written.
int flushout() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return kOk;
  const int Code = errno;
  return fail("standard output", Code != 0
                                     ? std::string("cannot be written: ") + std::strerror(Code)
                                     : std::string("cannot be written"));
}

// rompic find: every offset of the ROM image where the picture's merge, its pixels or a
// palette's colour words lie, one line each in increasing order. The image is read a block at a
// time.
int find(const Args& A) {
  const bool Palette = A.Palette != nullptr;
  const std::string What = Palette ? A.Palette : A.Operands[0];
  const std::string& RomName = A.Operands.back();
  Needle N;
  GivenPalette P;
  const int Status = Palette ? givenpalette(A, &P) : findneedle(What, findmode(A), &N);
  if (Status != kOk) return Status;
  if (Palette) N = paletteneedle(P);
  Input Rom;
  std::string Error = openinput(RomName, &Rom);
  if (!Error.empty()) return fail(RomName, Error);
  const auto Length = static_cast<int32_t>(N.Want.size());
  if (Rom.Size < Length) {
    return fail(What, std::to_string(Length) + " bytes to look for, more than the " +
                          std::to_string(Rom.Size) + " of " + RomName);
  }
  int64_t Found = 0;
  Error = findall(
      N, Rom.Size, A.Align != 0 ? A.Align : 1,
      [&](int64_t At, uint8_t* Dst, size_t Count) { return readinput(Rom, At, Dst, Count); },
      [&](int32_t Off, const uint8_t* Map) {
        ++Found;
        printmatch(N, Off, Map);
      });
  if (flushout() != kOk) return kFail;
  if (!Error.empty()) return fail(RomName, Error);
  if (Found == 0) return fail(What, "not found in " + RomName);
  return kOk;
}

// The checks of palette's command line, made before any file is read; `*P` gets the source as
// givenpalette reads it (--palette's file, or --palette-at's ROM image and offset). Returns the
// usage status on a wrong command line, else kOk.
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

// rompic palette: the 16 colours the hardware shows for the source, or for the colour words in
// the ROM image at the offset, on standard output as lines #rrggbb, or as the palette file that
// -o names.
int palette(const Args& A) {
  Args P;
  const int Line = checkpaletteverb(A, &P);
  if (Line != kOk) return Line;
  GivenPalette Given;
  const int Status = givenpalette(P, &Given);
  if (Status != kOk) return Status;
  const std::vector<uint32_t> Shown = showncolours(Given);
  if (A.Out.empty()) {
    (void)std::fputs(hexlines(Shown.data()).c_str(), stdout);
    return flushout();
  }
  const std::vector<uint8_t> File = writepalette(formatfor(A.Out), Shown.data());
  return writeout(A.Out, File.data(), static_cast<int32_t>(File.size()),
                  {P.Palette != nullptr ? P.Palette : P.PaletteAt});
}

}  // namespace

int command(int argc, char** argv) {
  if (argc < 2) return usage("no verb given");
  const std::string Name = argv[1];
  if (Name == "--help" || Name == "-h") {
    (void)std::printf("%s%s", kUsage, kHelp);
    return kOk;
  }
  if (Name == "--version") {
    (void)std::printf(
        "rompic %s\n%s\n%s\n", LODRANE_VERSION, LODRANE_COPYRIGHT,
        "License MIT: free to change and redistribute, keeping this notice; no warranty.");
    return kOk;
  }
  const struct {
    const char* Name;
    Verb V;
    const char* Short;  // the short options it takes
  } kVerbs[] = {{"make", Verb::kMake, "o:"},       {"render", Verb::kRender, "o:w:"},
                {"peek", Verb::kPeek, "o:w:n:H:"}, {"convert", Verb::kConvert, "o:"},
                {"find", Verb::kFind, ""},         {"palette", Verb::kPalette, "o:"}};
  const auto* Found = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                   [&](const auto& E) { return Name == E.Name; });
  if (Found == std::end(kVerbs)) return usage("unknown verb: " + Name);
  const Verb V = Found->V;
  Args A;
  const int Status = parse(argc - 1, argv + 1, Found->Short, &A);
  if (Status != kOk) return Status;
  if (A.Help) {
    (void)std::printf("%s%s", kUsage, kHelp);
    return kOk;
  }
  const std::string Refused = refused(A, V);
  if (!Refused.empty()) return usage(Name + ": an option it does not take: " + Refused);
  if (V == Verb::kPalette) return palette(A);
  const int Line = V == Verb::kFind ? checkfind(A) : checkline(A, V);
  if (Line != kOk) return Line;
  try {
    switch (V) {
      case Verb::kMake:
        return make(A);
      case Verb::kRender:
        return render(A);
      case Verb::kPeek:
        return peek(A);
      case Verb::kFind:
        return find(A);
      default:
        return convert(A);
    }
  } catch (const std::bad_alloc&) {
    return fail(A.Operands[0], "not enough memory");
  }
}

#include "command.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "convert16.h"
#include "offset.h"
#include "picture.h"
#include "platform.h"
#include "png.h"
#include "wholefile.h"

namespace {

constexpr const char* kUsage =
    "usage: rompic make   [-o PICTURE] [--exact] [--dither=none|fs] IMAGE.png\n"
    "       rompic render [-o IMAGE.png] [-w WIDTH] [--scale N] PICTURE\n"
    "       rompic peek   -w WIDTH (-n PIXELS | -H HEIGHT | --like PICTURE) [-o IMAGE.png]\n"
    "                     [--scale N] ROM OFFSET\n"
    "       rompic --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "make    turns a PNG into a picture file for quorvin (default name: the PNG's with .pic)\n"
    "        --exact         refuse an image with more than 16 colours instead of reducing it\n"
    "        --dither=fs     dither a reduction (Floyd-Steinberg); none is the default\n"
    "render  shows a picture file as the hardware gets it, as a 4-bit indexed PNG\n"
    "        -w WIDTH        pixels a row (default: from the head that make wrote)\n"
    "        --scale N       enlarge every pixel to N by N\n"
    "peek    shows the converted picture merged into ROM at hexadecimal OFFSET\n"
    "        -n PIXELS, -H HEIGHT   its size; --like PICTURE: compare with PICTURE's merge\n"
    "                        (exit 1 at the first differing byte; a PNG only with -o)\n"
    "Exit status: 0 done (warnings included), 1 bad data, I/O failure or mismatch, 2 usage.\n";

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

// Why file `Name` could not be read whole.
std::string readerror(const char* Name) {
  const FileInfo I = fileinfo(Name);
  if (I.Error != 0) return std::strerror(I.Error);
  if (!I.Regular) return "not a regular file";
  if (I.Length == 0) return "empty file";
  if (I.Length > 0x7FFFFFFF) return "longer than 2147483647 bytes";
  return "cannot be read";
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
  switch (createfile(Out.c_str(), Adr, Size)) {
    case kWriteOk:
      return kOk;
    case kWriteChanged:
      return fail(Out, "changed while it was written; nothing was replaced");
    default:
      return fail(Out,
                  "could not be written (no room, no permission or an I/O error); "
                  "nothing was replaced");
  }
}

// Encodes view `V` enlarged `Scale` times and writes it as PNG file `Out`.
int writeview(const View& V, int32_t Scale, const std::string& Out,
              const std::vector<std::string>& Inputs) {
  const int64_t Shown = int64_t{V.Width} * Scale * V.Height * Scale;
  if (Shown > 0x7FFFFFFF) {
    return fail(Out, "enlarged " + std::to_string(Scale) + " times the picture would have " +
                         std::to_string(Shown) + " pixels, more than 2147483647");
  }
  PngFile Png;
  const std::string Error = encodepng(V.Width, V.Height, V.Index.data(), V.Palette, Scale, &Png);
  if (!Error.empty()) return fail(Out, Error);
  return writeout(Out, static_cast<const uint8_t*>(Png.Data.get()), Png.Size, Inputs);
}

// Long options shared by the verbs: their values as getopt_long returns them.
enum LongOption : int { kExact = 256, kDither, kScale, kLike, kHelpOption };

const option kOptions[] = {
    {"exact", no_argument, nullptr, kExact},       {"dither", required_argument, nullptr, kDither},
    {"scale", required_argument, nullptr, kScale}, {"like", required_argument, nullptr, kLike},
    {"help", no_argument, nullptr, kHelpOption},   {nullptr, 0, nullptr, 0}};

// What the command line of a verb gave.
struct Args {
  std::string Out;
  bool Exact = false;
  bool Dither = false;
  int32_t Width = 0;
  int32_t Pixels = 0;
  int32_t Height = 0;
  int32_t Scale = 1;
  const char* Like = nullptr;
  std::vector<std::string> Operands;
  bool Help = false;
};

// Parses the options of a verb's command line (`Short` the short options it takes) into `*A`;
// returns the usage status on a wrong command line, else kOk.
int parse(int argc, char** argv, const char* Short, Args* A) {
  optind = 1;
  opterr = 0;
  for (;;) {
    const int Opt = getopt_long(argc, argv, Short, kOptions, nullptr);
    if (Opt == -1) break;
    const std::string Name = Opt == '?' || Opt == ':' ? argv[optind - 1] : "";
    switch (Opt) {
      case 'o':
        A->Out = optarg;
        break;
      case 'w':
        if (!count(optarg, &A->Width))
          return usage("-w: not a positive count: " + std::string(optarg));
        break;
      case 'n':
        if (!count(optarg, &A->Pixels))
          return usage("-n: not a positive count: " + std::string(optarg));
        break;
      case 'H':
        if (!count(optarg, &A->Height))
          return usage("-H: not a positive count: " + std::string(optarg));
        break;
      case kExact:
        A->Exact = true;
        break;
      case kDither:
        if (std::strcmp(optarg, "fs") != 0 && std::strcmp(optarg, "none") != 0) {
          return usage("--dither: none or fs, not " + std::string(optarg));
        }
        A->Dither = std::strcmp(optarg, "fs") == 0;
        break;
      case kScale:
        if (!count(optarg, &A->Scale))
          return usage("--scale: not a positive count: " + std::string(optarg));
        break;
      case kLike:
        A->Like = optarg;
        break;
      case kHelpOption:
        A->Help = true;
        break;
      default:
        return usage("unknown option or missing value: " + Name);
    }
  }
  for (int k = optind; k < argc; ++k) A->Operands.emplace_back(argv[k]);
  return kOk;
}

// False when `A` holds a long option that the verb (make, peek, or else render) does not take.
bool allowed(const Args& A, bool Make, bool Peek) {
  if (!Make && (A.Exact || A.Dither)) return false;
  if (!Peek && (A.Pixels != 0 || A.Height != 0 || A.Like != nullptr)) return false;
  if (Make && A.Scale != 1) return false;
  return true;
}

// rompic make: the PNG named by the one operand made into a picture file.
int make(const Args& A) {
  if (A.Operands.size() != 1) return usage("make takes one PNG file");
  const std::string& In = A.Operands[0];
  Input Png;
  const std::string Why = openinput(In, &Png);
  if (!Why.empty()) return fail(In, Why);
  PngInput From;
  From.Fd = Png.F.get();
  From.Size = Png.Size;
  const Made M = makepicture(From, A.Exact, A.Dither);
  if (!M.Error.empty()) return fail(In, M.Error);
  for (const std::string& W : M.Warnings)
    (void)std::fprintf(stderr, "rompic: %s: %s\n", In.c_str(), W.c_str());
  const std::string Out = A.Out.empty() ? renamed(In, ".png", ".pic") : A.Out;
  return writeout(Out, M.File.data(), static_cast<int32_t>(M.File.size()), {In});
}

// rompic render: the picture file named by the one operand shown as a PNG.
int render(const Args& A) {
  if (A.Operands.size() != 1) return usage("render takes one picture file");
  const std::string& In = A.Operands[0];
  int32_t Size = 0;
  const Buffer File = readfile(In.c_str(), &Size);
  if (!File) return fail(In, readerror(In.c_str()));
  const View V = renderview(File.get(), Size, A.Width);
  if (!V.Error.empty()) return fail(In, V.Error);
  const std::string Out = A.Out.empty() ? In + ".png" : A.Out;
  return writeview(V, A.Scale, Out, {In});
}

// peek --like: compares ROM image `Image` at `Off` with the merge of the picture file, and writes
// the PNG when -o asks for one.
int peeklike(const Args& A, const std::string& Rom, const Buffer& Image, int32_t RomSize,
             int32_t Off) {
  int32_t Size = 0;
  const Buffer Picture = readfile(A.Like, &Size);
  if (!Picture) return fail(A.Like, readerror(A.Like));
  const Likeness L = comparelike(Image.get(), RomSize, Picture.get(), Size, Off);
  if (!L.Error.empty()) return fail(L.Error.rfind("Range", 0) == 0 ? Rom : A.Like, L.Error);
  if (!L.Same) {
    char Text[128];
    (void)std::snprintf(Text, sizeof Text, "differs from %s at %x: ROM byte %02x, expected %02x",
                        A.Like, static_cast<unsigned>(L.Offset), L.RomByte, L.Want);
    (void)fail(Rom, Text);
  }
  if (A.Out.empty()) return L.Same ? kOk : kFail;
  const int32_t Width = A.Width != 0 ? A.Width : signaturewidth(Picture.get(), Size);
  if (Width == 0) return fail(A.Like, "no signature with the width in the head; give it with -w");
  const View V = peekview(Image.get(), RomSize, Off, Size - kHead, Width);
  if (!V.Error.empty()) return fail(A.Like, V.Error);
  const int Status = writeview(V, A.Scale, A.Out, {Rom, A.Like});
  return L.Same ? Status : kFail;
}

// rompic peek: the picture in the ROM image at the offset shown as a PNG, or compared.
int peek(const Args& A) {
  if (A.Operands.size() != 2) return usage("peek takes a ROM image and an offset");
  const int Sizes = (A.Pixels != 0) + (A.Height != 0) + (A.Like != nullptr);
  if (Sizes != 1) return usage("peek takes one of -n, -H and --like");
  if (A.Width == 0 && A.Like == nullptr) return usage("peek needs -w WIDTH");
  const std::string& Rom = A.Operands[0];
  // As lodrane and quorvin have it: an offset with no digit is a mistyped command line, not 0.
  if (!hasoffdigit(A.Operands[1].c_str()))
    return usage("not a hexadecimal offset: \"" + A.Operands[1] + "\"");
  const int32_t Off = parseoff(A.Operands[1].c_str());
  int32_t RomSize = 0;
  const Buffer Image = readfile(Rom.c_str(), &RomSize);
  if (!Image) return fail(Rom, readerror(Rom.c_str()));
  if (A.Like != nullptr) return peeklike(A, Rom, Image, RomSize, Off);
  const int64_t Pixels = A.Pixels != 0 ? A.Pixels : int64_t{A.Width} * A.Height;
  const View V = peekview(Image.get(), RomSize, Off, Pixels, A.Width);
  if (!V.Error.empty()) return fail(Rom, V.Error);
  char Name[16];
  (void)std::snprintf(Name, sizeof Name, ".%x.png", static_cast<unsigned>(Off));
  const std::string Out = A.Out.empty() ? Rom + Name : A.Out;
  return writeview(V, A.Scale, Out, {Rom});
}

}  // namespace

int command(int argc, char** argv) {
  if (argc < 2) return usage("no verb given");
  const std::string Verb = argv[1];
  if (Verb == "--help" || Verb == "-h") {
    (void)std::printf("%s%s", kUsage, kHelp);
    return kOk;
  }
  if (Verb == "--version") {
    (void)std::printf("rompic %s\n", LODRANE_VERSION);
    return kOk;
  }
  const bool Make = Verb == "make";
  const bool Peek = Verb == "peek";
  if (!Make && !Peek && Verb != "render") return usage("unknown verb: " + Verb);
  Args A;
  const int Status = parse(argc - 1, argv + 1, Make ? "o:" : Peek ? "o:w:n:H:" : "o:w:", &A);
  if (Status != kOk) return Status;
  if (A.Help) {
    (void)std::printf("%s%s", kUsage, kHelp);
    return kOk;
  }
  if (!allowed(A, Make, Peek)) return usage(Verb + ": an option it does not take");
  return Make ? make(A) : Peek ? peek(A) : render(A);
}

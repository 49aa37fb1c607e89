#include "png.h"

#include <errno.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "platform.h"

namespace {

// Frees a libspng context when it goes out of scope.
struct CtxFree {
  void operator()(spng_ctx* Ctx) const { spng_ctx_free(Ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// The most bytes of one chunk, and of all chunks, that libspng may hold outside the image data.
// Only IHDR, PLTE, tRNS and the image data reach it, the largest of them 768 bytes; every other
// ancillary chunk (text, profiles and the like) is skipped unread by the stream filter.
constexpr size_t kChunkLimit = size_t{1} << 16;

// Bytes read from a file at a time while a skipped chunk's CRC is checked.
constexpr size_t kSkipBlock = size_t{64} << 10;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Where each Adam7 pass's pixels start in a row and how far apart they lie.
constexpr int32_t kPassX0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

// The 32-bit big-endian number at `Adr`.
uint32_t get32(const uint8_t* Adr) {
  return uint32_t{Adr[0]} << 24 | uint32_t{Adr[1]} << 16 | uint32_t{Adr[2]} << 8 | Adr[3];
}

// A chunk type as text: its four letters, or its bytes in hexadecimal when they are not letters.
std::string chunkname(const uint8_t* Type) {
  bool Letters = true;
  for (int k = 0; k < 4; ++k) {
    const uint8_t C = Type[k];
    Letters = Letters && ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'));
  }
  if (Letters) return std::string(reinterpret_cast<const char*>(Type), 4);
  char Text[16];
  (void)std::snprintf(Text, sizeof Text, "%02x%02x%02x%02x", Type[0], Type[1], Type[2], Type[3]);
  return Text;
}

// Index of pixel `x` in a packed row of `Depth`-bit samples, first sample in the high bits.
uint8_t sample(const uint8_t* Row, uint32_t x, uint32_t Depth) {
  if (Depth == 8) return Row[x];
  const uint32_t Bit = x * Depth;
  const uint32_t Shift = 8 - Depth - Bit % 8;
  return static_cast<uint8_t>(Row[Bit / 8] >> Shift & ((1u << Depth) - 1));
}

// The reason for a libspng failure in the words a user reads. zlib out of memory comes back as
// SPNG_EZLIB_INIT as it is set up, and as a damaged image data stream when the first inflate cannot
// have its window: the failed allocation left ENOMEM in errno, which is cleared before each call
// that inflates.
std::string pngerror(int Ret) {
  if (Ret == SPNG_ESIGNATURE) return "not a PNG file";
  if (Ret == SPNG_IO_EOF || Ret == SPNG_EOF || Ret == SPNG_EIDAT_TOO_SHORT) return "truncated PNG";
  if (Ret == SPNG_EMEM || Ret == SPNG_EZLIB_INIT || (Ret == SPNG_EIDAT_STREAM && errno == ENOMEM)) {
    return "not enough memory to decode the PNG";
  }
  return std::string("corrupt PNG: ") + spng_strerror(Ret);
}

// The reason for a failure of libspng's encoder, whose input is always sound. Memory is not always
// said to be the reason: the end of the image data failing for it comes back as a bad state. So
// every failure that left ENOMEM in errno, cleared before each call, is memory.
std::string encodeerror(int Ret) {
  if (Ret == SPNG_EMEM || Ret == SPNG_EZLIB_INIT || errno == ENOMEM) {
    return "not enough memory to encode the PNG";
  }
  return std::string("cannot encode the PNG: ") + spng_strerror(Ret);
}

}  // namespace

std::string inputbytes(const PngInput& In, int64_t At, uint8_t* Dst, size_t N,
                       const std::string& Short) {
  if (At < 0 || static_cast<int64_t>(N) > In.Size - At) return Short;
  if (In.Adr != nullptr) {
    std::memcpy(Dst, In.Adr + At, N);
    return "";
  }
  while (N > 0) {
    const int64_t Got = readat(In.Fd, Dst, N, At);
    if (Got < 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (Got == 0) return Short;
    Dst += Got;
    At += Got;
    N -= static_cast<size_t>(Got);
  }
  return "";
}

// The decoder's state: the libspng context, and the filter between the file and libspng, which
// walks the chunks, checks every CRC, passes on the chunks that the image needs and drops the
// others (and an invalid tRNS or a misplaced PLTE, with a warning).
struct PngReader::State {
  PngInput In;
  PngHeader Head;
  std::vector<std::string> Warnings;
  bool Warned = false;  // the warnings were collected by an earlier start
  Ctx C;
  uint32_t Depth = 8;
  uint8_t ColourType = 0;
  int Fmt = SPNG_FMT_PNG;
  std::vector<uint8_t> Raw;  // one decoded row as libspng gives it
  size_t RawLength = 0;

  // The filter: Pos is the next file byte to read; Out holds bytes passed on from memory, from
  // OutAt on; then Stream bytes of the current chunk's data are passed on straight from the file,
  // and its CRC follows when CrcDue.
  int64_t Pos = 0;
  std::vector<uint8_t> Out;
  size_t OutAt = 0;
  int64_t Stream = 0;
  bool CrcDue = false;
  uint32_t Crc = 0;
  std::array<uint8_t, 4> Type{};
  int64_t ChunkAt = 0;  // where the current chunk begins
  bool SeenPlte = false;
  uint32_t PlteEntries = 0;
  bool SeenTrns = false;
  bool SeenIdat = false;
  bool SeenIend = false;
  std::string Error;  // the filter's reason for stopping libspng

  // What the first pass saw, which every later pass must find again: the file, its signature and
  // IHDR, and the header read. The bytes passed on before the image data (IHDR, PLTE, tRNS) are
  // kept, so that a later pass hands them to libspng again and reads on from the image data at
  // IdatAt, walking the chunks before it only once.
  bool First = true;
  FileInfo Seen;
  std::array<uint8_t, 33> HeadBytes{};
  PngHeader FirstHead;
  std::vector<uint8_t> Prefix;
  bool PrefixWhole = true;  // Prefix holds every byte passed on before the image data
  int64_t IdatAt = -1;      // where the first image data chunk begins, once seen
  bool PrefixPlte = false;  // SeenPlte, PlteEntries and SeenTrns as the image data began
  uint32_t PrefixEntries = 0;
  bool PrefixTrns = false;

  explicit State(const PngInput& I) : In(I) {}

  // Reads `N` bytes at file offset `At` into `Dst`; false with the reason in Error when the file
  // ends first or cannot be read.
  bool readat(int64_t At, uint8_t* Dst, size_t N, const char* Cut) {
    Error = inputbytes(In, At, Dst, N, Cut);
    return Error.empty();
  }

  // The end of a cut chunk's message.
  std::string inchunk() const { return " chunk at byte " + std::to_string(ChunkAt); }

  // Reads the chunk's 4-byte CRC and compares it with Crc; true when it matches.
  bool checkcrc(uint8_t* Stored) {
    const std::string Cut =
        "truncated PNG: it ends inside the " + chunkname(Type.data()) + inchunk();
    if (!readat(Pos, Stored, 4, Cut.c_str())) return false;
    Pos += 4;
    if (get32(Stored) != Crc) {
      Error =
          "corrupt PNG: the CRC of the " + chunkname(Type.data()) + inchunk() + " does not match";
      return false;
    }
    return true;
  }

  // Reads the next chunk's data (`Length` bytes) whole, into Out after its 8-byte header, and
  // checks its CRC, which is appended too.
  bool readwhole(uint32_t Length) {
    const size_t At = Out.size();
    Out.resize(At + Length + 4);
    const std::string Cut =
        "truncated PNG: it ends inside the " + chunkname(Type.data()) + inchunk();
    if (!readat(Pos, Out.data() + At, Length, Cut.c_str())) return false;
    Pos += Length;
    Crc = static_cast<uint32_t>(crc32(Crc, Out.data() + At, Length));
    return checkcrc(Out.data() + At + Length);
  }

  // Reads through a chunk that is not passed on, checking its CRC.
  bool skip(uint32_t Length) {
    std::vector<uint8_t> Block(std::min<size_t>(Length, kSkipBlock));
    const std::string Cut =
        "truncated PNG: it ends inside the " + chunkname(Type.data()) + inchunk();
    for (uint32_t Left = Length; Left > 0;) {
      const auto N = static_cast<uint32_t>(std::min<size_t>(Left, Block.size()));
      if (!readat(Pos, Block.data(), N, Cut.c_str())) return false;
      Crc = static_cast<uint32_t>(crc32(Crc, Block.data(), N));
      Pos += N;
      Left -= N;
    }
    uint8_t Stored[4];
    return checkcrc(Stored);
  }

  // Why a tRNS chunk of `Length` bytes cannot be used, or an empty text.
  std::string badtrns(uint32_t Length) const {
    if (SeenTrns) return "a second tRNS: ignored";
    if (SeenIdat) return "tRNS after the image data: ignored";
    switch (ColourType) {
      case 3:
        if (!SeenPlte) return "tRNS before the palette: ignored";
        if (Length > PlteEntries) return "tRNS longer than the palette: ignored";
        return "";
      case 0:
        return Length == 2 ? "" : "tRNS of the wrong length for greyscale: ignored";
      case 2:
        return Length == 6 ? "" : "tRNS of the wrong length for RGB: ignored";
      default:
        return "tRNS in an image with an alpha channel: ignored";
    }
  }

  // Notes a warning, once over all the passes.
  void warn(const std::string& Why) {
    if (!Warned) Warnings.push_back(Why);
  }

  // Reads the next chunk's header into Out, Type and `*Length`; false with Error set when the
  // file is cut there or the length is impossible.
  bool readheader(uint32_t* Length) {
    ChunkAt = Pos;
    Out.assign(8, 0);
    OutAt = 0;
    const std::string Cut =
        Pos < In.Size
            ? "truncated PNG: it ends inside the chunk header at byte " + std::to_string(Pos)
        : SeenIdat ? "truncated PNG: no IEND chunk after the image data"
                   : "truncated PNG: it ends before the image data";
    if (!readat(Pos, Out.data(), 8, Cut.c_str())) return false;
    Pos += 8;
    *Length = get32(Out.data());
    std::memcpy(Type.data(), Out.data() + 4, 4);
    for (const uint8_t L : Type) {
      if ((L < 'A' || L > 'Z') && (L < 'a' || L > 'z')) {
        Error = "corrupt PNG: the chunk at byte " + std::to_string(ChunkAt) + " has the type " +
                chunkname(Type.data()) + ", not four letters";
        return false;
      }
    }
    if (*Length > 0x7FFFFFFF) {
      Error = "corrupt PNG: the " + chunkname(Type.data()) + inchunk() + " claims " +
              std::to_string(*Length) + " bytes";
      return false;
    }
    Crc = static_cast<uint32_t>(crc32(0, Type.data(), 4));
    return true;
  }

  // Outcomes of looking at a chunk.
  enum Verdict { kFailed, kDropped, kPassed };

  // Skips the chunk, with the warning `Why` unless it is empty.
  Verdict drop(uint32_t Length, const std::string& Why) {
    if (!Why.empty()) warn(Why);
    return skip(Length) ? kDropped : kFailed;
  }

  // A tRNS chunk, read whole: passed on when valid, else dropped with the reason.
  Verdict trns(uint32_t Length) {
    if (Length > 1024) return drop(Length, "tRNS of " + std::to_string(Length) + " bytes: ignored");
    if (!readwhole(Length)) return kFailed;
    const std::string Why = badtrns(Length);
    if (!Why.empty()) {
      warn(Why);
      return kDropped;
    }
    SeenTrns = true;
    if (ColourType == 0 || ColourType == 2) maskkey(Length);
    return kPassed;
  }

  // A grey or RGB colour key read whole into Out: a sample with bits above the bit depth is taken
  // masked to it, as a pixel is compared with it, with a warning, and the chunk's CRC made again.
  void maskkey(uint32_t Length) {
    uint8_t* Data = Out.data() + 8;
    const uint32_t Mask = (1u << Depth) - 1;
    bool Masked = false;
    for (uint32_t k = 0; k + 1 < Length; k += 2) {
      const uint32_t V = uint32_t{Data[k]} << 8 | Data[k + 1];
      if ((V & ~Mask) == 0) continue;
      char Text[96];
      (void)std::snprintf(
          Text, sizeof Text, "tRNS sample 0x%04x has bits above the bit depth %u: taken as 0x%04x",
          static_cast<unsigned>(V), static_cast<unsigned>(Depth), static_cast<unsigned>(V & Mask));
      warn(Text);
      Data[k] = static_cast<uint8_t>((V & Mask) >> 8);
      Data[k + 1] = static_cast<uint8_t>(V & Mask);
      Masked = true;
    }
    if (!Masked) return;
    uint32_t Sum = static_cast<uint32_t>(crc32(0, Type.data(), 4));
    Sum = static_cast<uint32_t>(crc32(Sum, Data, Length));
    for (uint32_t k = 0; k < 4; ++k) Data[Length + k] = static_cast<uint8_t>(Sum >> (24 - 8 * k));
  }

  // What becomes of the chunk whose header was just read: the chunks the image needs are passed
  // on, every other ancillary chunk is skipped unread (its CRC checked), and so are a PLTE in a
  // greyscale image and an invalid tRNS, with a warning.
  Verdict judge(uint32_t Length) {
    const std::string Name = chunkname(Type.data());
    if (Name == "PLTE" && (ColourType == 0 || ColourType == 4)) {
      return drop(Length, "PLTE in a greyscale image: ignored");
    }
    if (Name == "tRNS") return trns(Length);
    if ((Type[0] & 0x20) != 0) return drop(Length, "");
    if (Name == "PLTE") {
      if (SeenPlte) {
        Error = "corrupt PNG: a second PLTE" + inchunk();
        return kFailed;
      }
      SeenPlte = true;
      PlteEntries = Length / 3;
    } else if (Name == "IDAT") {
      if (ColourType == 3 && !SeenPlte && !SeenIdat) {
        Error = "corrupt PNG: an indexed image without a palette (PLTE)";
        return kFailed;
      }
      if (!SeenIdat && First && PrefixWhole) {
        IdatAt = ChunkAt;
        PrefixPlte = SeenPlte;
        PrefixEntries = PlteEntries;
        PrefixTrns = SeenTrns;
      }
      SeenIdat = true;
    }
    Stream = Length;
    CrcDue = true;
    return kPassed;
  }

  // Moves to the next chunk that is passed on, dropping the others; false with Error set when the
  // file is cut or damaged.
  bool nextchunk() {
    for (;;) {
      uint32_t Length = 0;
      if (!readheader(&Length)) return false;
      const Verdict V = judge(Length);
      if (V != kDropped) return V == kPassed;
    }
  }

  // On the first pass, keeps the `N` bytes at `Adr` passed on before the image data; a prefix past
  // kChunkLimit is not kept, and later passes then walk the chunks again.
  void keep(const uint8_t* Adr, size_t N) {
    if (!First || SeenIdat || !PrefixWhole) return;
    if (Prefix.size() + N > kChunkLimit) {
      PrefixWhole = false;
      Prefix = {};
      return;
    }
    Prefix.insert(Prefix.end(), Adr, Adr + N);
  }

  // libspng's read: the next `N` bytes of the filtered stream into `Dst`.
  int read(uint8_t* Dst, size_t N) {
    while (N > 0) {
      if (OutAt < Out.size()) {
        const size_t Take = std::min(N, Out.size() - OutAt);
        std::memcpy(Dst, Out.data() + OutAt, Take);
        keep(Dst, Take);
        OutAt += Take;
        Dst += Take;
        N -= Take;
        continue;
      }
      if (Stream > 0) {
        const auto Take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(N), Stream));
        const std::string Cut =
            "truncated PNG: it ends inside the " + chunkname(Type.data()) + inchunk();
        if (!readat(Pos, Dst, Take, Cut.c_str())) return SPNG_IO_ERROR;
        Crc = static_cast<uint32_t>(crc32(Crc, Dst, static_cast<uInt>(Take)));
        keep(Dst, Take);
        Pos += static_cast<int64_t>(Take);
        Stream -= static_cast<int64_t>(Take);
        Dst += Take;
        N -= Take;
        continue;
      }
      if (CrcDue) {
        CrcDue = false;
        Out.assign(4, 0);
        OutAt = 0;
        if (!checkcrc(Out.data())) return SPNG_IO_ERROR;
        if (chunkname(Type.data()) == "IEND") SeenIend = true;
        continue;
      }
      if (SeenIend) {
        Error = "corrupt PNG: read past IEND";
        return SPNG_IO_ERROR;
      }
      if (!nextchunk()) return SPNG_IO_ERROR;
    }
    return 0;
  }

  // Walks the chunks that libspng has not read, through IEND.
  bool drain() {
    while (!SeenIend) {
      if (Stream > 0) {
        if (!skip(static_cast<uint32_t>(Stream))) return false;
        Stream = 0;
        CrcDue = false;
        if (chunkname(Type.data()) == "IEND") SeenIend = true;
        continue;
      }
      if (CrcDue) {
        CrcDue = false;
        uint8_t Stored[4];
        if (!checkcrc(Stored)) return false;
        if (chunkname(Type.data()) == "IEND") SeenIend = true;
        continue;
      }
      if (!nextchunk()) return false;
      OutAt = Out.size();
    }
    return true;
  }

  // The indices of the pixels of `*Row` from the decoded row, each checked against the palette.
  std::string indices(PngRow* Row) const {
    const auto Count = static_cast<size_t>(Row->Count);
    Row->Index.resize(Count);
    const auto Entries = static_cast<uint32_t>(Head.Palette.size() / 3);
    for (size_t k = 0; k < Count; ++k) {
      const auto x = static_cast<uint32_t>(Row->X0) +
                     static_cast<uint32_t>(k) * static_cast<uint32_t>(Row->Step);
      const uint8_t Index = sample(Raw.data(), x, Depth);
      if (Index >= Entries) {
        return "pixel " + std::to_string(x) + "," + std::to_string(Row->Y) + " has index " +
               std::to_string(Index) + ", past the palette's " + std::to_string(Entries) +
               " entries";
      }
      Row->Index[k] = Index;
    }
    return "";
  }

  // The colours of the pixels of `*Row` from the decoded row: 16-bit components rounded to the
  // nearest 8-bit value (v / 257, halves up), and alpha tested whole.
  void colours(PngRow* Row) const {
    const auto Count = static_cast<size_t>(Row->Count);
    Row->Colour.resize(Count);
    const bool Wide = Fmt == SPNG_FMT_RGBA16;
    for (size_t k = 0; k < Count; ++k) {
      const size_t x = static_cast<size_t>(Row->X0) + k * static_cast<size_t>(Row->Step);
      uint32_t V[4];
      if (Wide) {
        uint16_t Wv[4];
        std::memcpy(Wv, Raw.data() + 8 * x, sizeof Wv);
        for (size_t c = 0; c < 3; ++c)
          V[c] = (static_cast<uint32_t>(Wv[c]) * 255u + 32767u) / 65535u;
        V[3] = Wv[3];
      } else {
        for (size_t c = 0; c < 4; ++c) V[c] = Raw[4 * x + c];
      }
      Row->Colour[k] = V[3] == 0 ? kTransparent : rgb8(V[0], V[1], V[2]);
    }
  }

  // The filter's reason when it stopped libspng, else libspng's.
  std::string why(int Ret) const { return Error.empty() ? pngerror(Ret) : Error; }
};

namespace {

// libspng's read callback over the filter.
int readfilter(spng_ctx* /*Ctx*/, void* User, void* Dst, size_t N) {
  return static_cast<PngReader::State*>(User)->read(static_cast<uint8_t*>(Dst), N);
}

}  // namespace

PngReader::PngReader(const PngInput& In) : S(std::make_unique<State>(In)) {}

PngReader::~PngReader() = default;

const PngHeader& PngReader::header() const { return S->Head; }

const std::vector<std::string>& PngReader::warnings() const { return S->Warnings; }

namespace {

// Checks the signature and the header of the file behind `T` before libspng sees it, so that a
// short file that is no PNG at all is not called truncated, and a size beyond a picture file or
// beyond what the file's data can hold is refused before memory for it is taken.
std::string checkhead(PngReader::State* T) {
  uint8_t* Start = T->HeadBytes.data();
  if (T->In.Size < 8) return "not a PNG file";
  if (!T->readat(0, Start, 8, "not a PNG file")) return T->Error;
  if (std::memcmp(Start, kSignature, 8) != 0) return "not a PNG file";
  if (!T->readat(0, Start, 33, "truncated PNG")) return T->Error;
  if (get32(Start + 8) != 13 || std::memcmp(Start + 12, "IHDR", 4) != 0) {
    return "corrupt PNG: it does not begin with IHDR";
  }
  const uint32_t W = get32(Start + 16);
  const uint32_t H = get32(Start + 20);
  T->Depth = Start[24];
  T->ColourType = Start[25];
  const std::string Size = std::to_string(W) + " x " + std::to_string(H) + " pixels";
  if (W > 0 && H > 0 && uint64_t{W} * H > static_cast<uint64_t>(kMaxPixels)) {
    return Size + ": more than a picture file holds";
  }
  // Deflate packs at most 1032 bytes into one, so image data that short cannot hold the rows.
  const uint8_t Type = T->ColourType;
  const uint32_t Channels = Type == 2 ? 3 : Type == 6 ? 4 : Type == 4 ? 2 : 1;
  const uint64_t RowBytes = (uint64_t{W} * Channels * T->Depth + 7) / 8;
  if (RowBytes * H > uint64_t{1032} * static_cast<uint64_t>(T->In.Size) + 1024) {
    return "truncated PNG: its data cannot hold " + Size;
  }
  return "";
}

// Reads an indexed image's palette, and tRNS's alpha for its entries, into `*Head`; a low-depth
// greyscale image gets its levels, the one tRNS names transparent.
std::string readpalette(PngReader::State* T, const spng_ihdr& Ihdr, PngHeader* Head) {
  if (Ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
    const uint32_t Levels = 1u << Ihdr.bit_depth;
    for (uint32_t v = 0; v < Levels; ++v) {
      const auto Level = static_cast<uint8_t>(v * 255 / (Levels - 1));
      Head->Palette.insert(Head->Palette.end(), {Level, Level, Level});
    }
    Head->Alpha.assign(Levels, 255);
    spng_trns Trns{};
    const int Ret = spng_get_trns(T->C.get(), &Trns);
    if (Ret == SPNG_ECHUNKAVAIL) return "";
    if (Ret != 0) return T->why(Ret);
    // The filter has masked the key to the bit depth.
    if (Trns.gray < Levels) Head->Alpha[Trns.gray] = 0;
    return "";
  }
  spng_plte Plte{};
  int Ret = spng_get_plte(T->C.get(), &Plte);
  if (Ret != 0) return T->why(Ret);
  for (uint32_t k = 0; k < Plte.n_entries; ++k) {
    const spng_plte_entry& E = Plte.entries[k];
    Head->Palette.insert(Head->Palette.end(), {E.red, E.green, E.blue});
  }
  Head->Alpha.assign(Plte.n_entries, 255);
  spng_trns Trns{};
  Ret = spng_get_trns(T->C.get(), &Trns);
  if (Ret == SPNG_ECHUNKAVAIL) return "";
  if (Ret != 0) return T->why(Ret);
  for (uint32_t k = 0; k < Trns.n_type3_entries && k < Plte.n_entries; ++k) {
    Head->Alpha[k] = Trns.type3_alpha[k];
  }
  return "";
}

// Where a later pass finds the file changed since the first.
constexpr const char* kChanged = "changed while it was read; run again once it is left alone";

// Readies `*T` for another pass over the same file: the file must be the one the first pass read,
// unchanged, its signature and IHDR the same; the bytes before the image data are then handed to
// libspng from memory. Returns why not, or an empty text.
std::string again(PngReader::State* T) {
  if (T->In.Fd >= 0 && !unchanged(T->Seen, openinfo(T->In.Fd))) return kChanged;
  std::array<uint8_t, 33> Head{};
  if (!T->readat(0, Head.data(), Head.size(), kChanged)) return T->Error;
  if (Head != T->HeadBytes) return kChanged;
  if (T->IdatAt < 0) {
    T->Out.assign(kSignature, kSignature + 8);
    T->Pos = 8;
    return "";
  }
  T->Out = T->Prefix;
  T->Pos = T->IdatAt;
  T->SeenPlte = T->PrefixPlte;
  T->PlteEntries = T->PrefixEntries;
  T->SeenTrns = T->PrefixTrns;
  return "";
}

// Readies `*T` for its first pass: checks the head and notes the file as it is.
std::string first(PngReader::State* T) {
  std::string Error = checkhead(T);
  if (!Error.empty()) return Error;
  if (T->In.Fd >= 0) {
    T->Seen = openinfo(T->In.Fd);
    if (T->Seen.Error != 0) return std::string("cannot be read: ") + std::strerror(T->Seen.Error);
  }
  T->Out.assign(kSignature, kSignature + 8);
  T->Pos = 8;
  return "";
}

// Opens the file behind `T` (again) and reads it up to the image data: the header, the palette
// and tRNS. A later pass must find what the first found.
std::string openpng(PngReader::State* T) {
  T->First = T->C == nullptr && T->First;
  T->Warned = !T->First;
  T->C.reset();
  T->Head = PngHeader{};
  T->Out.clear();
  T->OutAt = 0;
  T->Stream = 0;
  T->CrcDue = false;
  T->SeenPlte = T->SeenTrns = T->SeenIdat = T->SeenIend = false;
  T->PlteEntries = 0;
  T->Error.clear();
  std::string Error = T->First ? first(T) : again(T);
  if (!Error.empty()) return Error;
  T->C.reset(spng_ctx_new(0));
  if (!T->C) return "not enough memory to decode the PNG";
  spng_ctx* C = T->C.get();
  int Ret = spng_set_image_limits(C, 0x7FFFFFFF, 0x7FFFFFFF);
  if (Ret == 0) Ret = spng_set_chunk_limits(C, kChunkLimit, kChunkLimit);
  if (Ret == 0) Ret = spng_set_crc_action(C, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (Ret == 0) Ret = spng_set_png_stream(C, readfilter, T);
  if (Ret != 0) return std::string("cannot set up the PNG decoder: ") + spng_strerror(Ret);
  spng_ihdr Ihdr{};
  Ret = spng_get_ihdr(C, &Ihdr);
  if (Ret != 0) return T->why(Ret);
  // libspng's IHDR is the one checked first, whatever the file held when libspng read it.
  const uint8_t* Checked = T->HeadBytes.data();
  if (Ihdr.width != get32(Checked + 16) || Ihdr.height != get32(Checked + 20) ||
      Ihdr.bit_depth != Checked[24] || Ihdr.color_type != Checked[25] ||
      Ihdr.interlace_method != Checked[28]) {
    return kChanged;
  }
  PngHeader& Head = T->Head;
  Head.Width = static_cast<int32_t>(Ihdr.width);
  Head.Height = static_cast<int32_t>(Ihdr.height);
  Head.ColourType = Ihdr.color_type;
  Head.Adam7 = Ihdr.interlace_method != 0;
  Head.Indexed = Ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ||
                 (Ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && Ihdr.bit_depth <= 4);
  if (Head.Indexed) {
    Error = readpalette(T, Ihdr, &Head);
    if (!Error.empty()) return Error;
  }
  // A later pass decodes pixels of the first pass's sizes and palette only.
  if (T->First) {
    T->FirstHead = Head;
  } else if (Head.Palette != T->FirstHead.Palette || Head.Alpha != T->FirstHead.Alpha) {
    return kChanged;
  }
  return "";
}

}  // namespace

std::string PngReader::head() try { return openpng(S.get()); } catch (const std::bad_alloc&) {
  return "not enough memory to decode the PNG";
}

std::string PngReader::start() try {
  State& T = *S;
  std::string Error = openpng(&T);
  if (!Error.empty()) return Error;
  const PngHeader& Head = T.Head;
  const auto Width = static_cast<uint32_t>(Head.Width);
  T.Fmt = Head.Indexed ? SPNG_FMT_PNG : T.Depth == 16 ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  T.RawLength = Head.Indexed ? static_cast<size_t>((uint64_t{Width} * T.Depth + 7) / 8)
                             : size_t{Width} * (T.Depth == 16 ? 8 : 4);
  T.Raw.assign(T.RawLength, 0);
  errno = 0;
  const int Ret =
      spng_decode_image(T.C.get(), nullptr, 0, T.Fmt,
                        SPNG_DECODE_PROGRESSIVE | (Head.Indexed ? 0 : SPNG_DECODE_TRNS));
  if (Ret != 0) return T.why(Ret);
  return "";
} catch (const std::bad_alloc&) {
  return "not enough memory to decode the PNG";
}

std::string PngReader::next(PngRow* Row, bool* Done) {
  State& T = *S;
  *Done = false;
  spng_row_info Info{};
  int Ret = spng_get_row_info(T.C.get(), &Info);
  if (Ret == SPNG_EOI) {
    *Done = true;
    return "";
  }
  if (Ret != 0) return T.why(Ret);
  // Samples below 8 bits of each pass are ORed into the row: it starts clear every time.
  std::fill(T.Raw.begin(), T.Raw.end(), 0);
  errno = 0;
  Ret = spng_decode_row(T.C.get(), T.Raw.data(), T.RawLength);
  if (Ret != 0 && Ret != SPNG_EOI) return T.why(Ret);
  const int32_t Pass = T.Head.Adam7 ? std::min(std::max(Info.pass, 0), 6) : 6;
  Row->Y = static_cast<int32_t>(Info.row_num);
  Row->X0 = kPassX0[Pass];
  Row->Step = kPassStep[Pass];
  const int32_t W = T.Head.Width;
  Row->Count = W > Row->X0 ? (W - Row->X0 + Row->Step - 1) / Row->Step : 0;
  if (T.Head.Indexed) return T.indices(Row);
  T.colours(Row);
  return "";
}

std::string PngReader::finish() {
  State& T = *S;
  const int Ret = spng_decode_chunks(T.C.get());
  if (Ret != 0) return T.why(Ret);
  if (!T.drain()) return T.Error;
  return "";
}

std::string decodepng(const uint8_t* Png, int32_t Size, PngImage* Img) try {
  *Img = PngImage{};
  PngInput In;
  In.Adr = Png;
  In.Size = Size;
  PngReader R(In);
  std::string Error = R.start();
  if (!Error.empty()) return Error;
  Img->Head = R.header();
  const size_t W = static_cast<size_t>(Img->Head.Width);
  const size_t Pixels = W * static_cast<size_t>(Img->Head.Height);
  if (Img->Head.Indexed) {
    Img->Index.resize(Pixels);
  } else {
    Img->Colour.resize(Pixels);
  }
  PngRow Row;
  for (;;) {
    bool Done = false;
    Error = R.next(&Row, &Done);
    if (!Error.empty()) return Error;
    if (Done) break;
    const size_t At = static_cast<size_t>(Row.Y) * W + static_cast<size_t>(Row.X0);
    for (size_t k = 0; k < static_cast<size_t>(Row.Count); ++k) {
      const size_t x = At + k * static_cast<size_t>(Row.Step);
      if (Img->Head.Indexed) {
        Img->Index[x] = Row.Index[k];
      } else {
        Img->Colour[x] = Row.Colour[k];
      }
    }
  }
  Error = R.finish();
  if (!Error.empty()) return Error;
  Img->Warnings = R.warnings();
  return "";
} catch (const std::bad_alloc&) {
  return "not enough memory to decode the PNG";
}

std::string encodepng(int32_t Width, int32_t Height, const uint8_t* Index, const uint8_t* Palette,
                      int32_t Scale, PngFile* Out) {
  const auto W = static_cast<size_t>(Width);
  return encoderows(
      Width, Height,
      [&](int32_t y, uint8_t* Row) { std::memcpy(Row, Index + static_cast<size_t>(y) * W, W); },
      Palette, Scale, Out);
}

std::string encoderows(int32_t Width, int32_t Height, const RowSource& Rows, const uint8_t* Palette,
                       int32_t Scale, PngFile* Out) try {
  const int64_t OutWidth = int64_t{Width} * Scale;
  const int64_t OutHeight = int64_t{Height} * Scale;
  // The first test keeps the product within 64 bits.
  if (Scale > 0x7FFFFFFF / std::max(Width, Height) || OutWidth * OutHeight > 0x7FFFFFFF) {
    return "the enlarged picture is too large";
  }
  const Ctx C(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!C) return "not enough memory to encode the PNG";
  int Ret = spng_set_option(C.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr H{};
  H.width = static_cast<uint32_t>(OutWidth);
  H.height = static_cast<uint32_t>(OutHeight);
  H.bit_depth = 4;
  H.color_type = SPNG_COLOR_TYPE_INDEXED;
  if (Ret == 0) Ret = spng_set_ihdr(C.get(), &H);
  spng_plte Plte{};
  Plte.n_entries = 16;
  for (int32_t k = 0; k < 16; ++k) {
    Plte.entries[k].red = Palette[3 * k];
    Plte.entries[k].green = Palette[3 * k + 1];
    Plte.entries[k].blue = Palette[3 * k + 2];
  }
  if (Ret == 0) Ret = spng_set_plte(C.get(), &Plte);
  if (Ret == 0) {
    errno = 0;
    Ret = spng_encode_image(C.get(), nullptr, 0, SPNG_FMT_PNG,
                            SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  }
  if (Ret != 0) return encodeerror(Ret);
  // One packed row of the enlarged picture, made once for each source row and written Scale times.
  std::vector<uint8_t> Row(static_cast<size_t>((OutWidth + 1) / 2));
  std::vector<uint8_t> In(static_cast<size_t>(Width));
  for (int32_t y = 0; y < Height && Ret == 0; ++y) {
    std::memset(Row.data(), 0, Row.size());
    Rows(y, In.data());
    for (int64_t x = 0; x < OutWidth; ++x) {
      const auto Pixel = static_cast<uint8_t>(In[static_cast<size_t>(x / Scale)] & 0x0F);
      Row[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 == 0 ? Pixel << 4 : Pixel);
    }
    for (int32_t k = 0; k < Scale && Ret == 0; ++k) {
      errno = 0;
      Ret = spng_encode_row(C.get(), Row.data(), Row.size());
    }
  }
  if (Ret != SPNG_EOI) {
    return encodeerror(Ret == 0 ? SPNG_EBADSTATE : Ret);
  }
  size_t Length = 0;
  Out->Data.reset(spng_get_png_buffer(C.get(), &Length, &Ret));
  if (!Out->Data || Ret != 0) return encodeerror(Ret != 0 ? Ret : SPNG_EBADSTATE);
  if (Length > 0x7FFFFFFF) {
    Out->Data.reset();
    return "the PNG would be " + std::to_string(Length) + " bytes, more than 2147483647";
  }
  Out->Size = static_cast<int32_t>(Length);
  return "";
} catch (const std::bad_alloc&) {
  return "not enough memory to encode the PNG";
}

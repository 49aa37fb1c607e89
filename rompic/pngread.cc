#include "pngread.h"

#include <errno.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "pngchunks.h"

namespace {

// Frees a libspng context when it goes out of scope.
struct CtxFree {
  void operator()(spng_ctx* Ctx) const { spng_ctx_free(Ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// Where each Adam7 pass's pixels start in a row and how far apart they lie.
constexpr int32_t kPassX0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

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

}  // namespace

// The decoder's state: the libspng context, and the filter of the file's chunks in front of it.
struct PngReader::State {
  PngChunks Chunks;
  PngHeader Head;
  PngHeader FirstHead;  // the header the first pass read, which every later pass must find again
  Ctx C;
  int Fmt = SPNG_FMT_PNG;
  std::vector<uint8_t> Raw;  // one decoded row as libspng gives it
  size_t RawLength = 0;

  explicit State(const PngInput& I) : Chunks(I, kMaxPixels) {}

  // The indices of the pixels of `*Row` from the decoded row, each checked against the palette.
  std::string indices(PngRow* Row) const {
    const auto Count = static_cast<size_t>(Row->Count);
    Row->Index.resize(Count);
    const auto Entries = static_cast<uint32_t>(Head.Palette.size() / 3);
    for (size_t k = 0; k < Count; ++k) {
      const auto x = static_cast<uint32_t>(Row->X0) +
                     static_cast<uint32_t>(k) * static_cast<uint32_t>(Row->Step);
      const uint8_t Index = sample(Raw.data(), x, Chunks.depth());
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
  std::string why(int Ret) const { return Chunks.error().empty() ? pngerror(Ret) : Chunks.error(); }
};

namespace {

// libspng's read callback over the filter.
int readfilter(spng_ctx* /*Ctx*/, void* User, void* Dst, size_t N) {
  return static_cast<PngChunks*>(User)->read(static_cast<uint8_t*>(Dst), N);
}

}  // namespace

PngReader::PngReader(const PngInput& In) : S(std::make_unique<State>(In)) {}

PngReader::~PngReader() = default;

const PngHeader& PngReader::header() const { return S->Head; }

const std::vector<std::string>& PngReader::warnings() const { return S->Chunks.warnings(); }

namespace {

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

// Opens the file behind `T` (again) and reads it up to the image data: the header, the palette
// and tRNS. A later pass must find what the first found.
std::string openpng(PngReader::State* T) {
  const bool Later = T->C != nullptr;
  T->C.reset();
  T->Head = PngHeader{};
  std::string Error = T->Chunks.begin(Later);
  if (!Error.empty()) return Error;
  T->C.reset(spng_ctx_new(0));
  if (!T->C) return "not enough memory to decode the PNG";
  spng_ctx* C = T->C.get();
  int Ret = spng_set_image_limits(C, 0x7FFFFFFF, 0x7FFFFFFF);
  if (Ret == 0) Ret = spng_set_chunk_limits(C, kPngChunkLimit, kPngChunkLimit);
  if (Ret == 0) Ret = spng_set_crc_action(C, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (Ret == 0) Ret = spng_set_png_stream(C, readfilter, &T->Chunks);
  if (Ret != 0) return std::string("cannot set up the PNG decoder: ") + spng_strerror(Ret);
  spng_ihdr Ihdr{};
  Ret = spng_get_ihdr(C, &Ihdr);
  if (Ret != 0) return T->why(Ret);
  // libspng's IHDR is the one checked first, whatever the file held when libspng read it.
  if (!T->Chunks.sameihdr(Ihdr.width, Ihdr.height, Ihdr.bit_depth, Ihdr.color_type,
                          Ihdr.interlace_method)) {
    return kPngChanged;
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
  if (T->Chunks.first()) {
    T->FirstHead = Head;
  } else if (Head.Palette != T->FirstHead.Palette || Head.Alpha != T->FirstHead.Alpha) {
    return kPngChanged;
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
  T.Fmt = Head.Indexed ? SPNG_FMT_PNG : T.Chunks.depth() == 16 ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  T.RawLength = Head.Indexed ? static_cast<size_t>((uint64_t{Width} * T.Chunks.depth() + 7) / 8)
                             : size_t{Width} * (T.Chunks.depth() == 16 ? 8 : 4);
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
  return T.Chunks.drain();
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

#include "png.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Frees a libspng context when it goes out of scope.
struct CtxFree {
  void operator()(spng_ctx* Ctx) const { spng_ctx_free(Ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// Most bytes of ancillary chunk data (text, profiles) the decoder keeps: far above any real
// file's, and a bound on what a hostile compressed chunk can make it allocate.
constexpr size_t kChunkCache = size_t{64} << 20;

// The reason for a libspng failure in the words a user reads.
std::string pngerror(int Ret) {
  if (Ret == SPNG_ESIGNATURE) return "not a PNG file";
  if (Ret == SPNG_IO_EOF || Ret == SPNG_EOF || Ret == SPNG_EIDAT_TOO_SHORT) return "truncated PNG";
  if (Ret == SPNG_EMEM) return "not enough memory to decode the PNG";
  return std::string("corrupt PNG: ") + spng_strerror(Ret);
}

// Index of pixel `x` in a packed row of `Depth`-bit samples, first sample in the high bits.
uint8_t sample(const uint8_t* Row, uint32_t x, uint32_t Depth) {
  if (Depth == 8) return Row[x];
  const uint32_t Bit = x * Depth;
  const uint32_t Shift = 8 - Depth - Bit % 8;
  return static_cast<uint8_t>(Row[Bit / 8] >> Shift & ((1u << Depth) - 1));
}

// The pixels as palette indices: an indexed PNG's, or a low-depth grey level as its own index.
std::string decodeindexed(spng_ctx* C, const spng_ihdr& H, PngImage* Img) {
  const bool Grey = H.color_type == SPNG_COLOR_TYPE_GRAYSCALE;
  if (Grey) {
    const uint32_t Levels = 1u << H.bit_depth;
    for (uint32_t v = 0; v < Levels; ++v) {
      const auto Level = static_cast<uint8_t>(v * 255 / (Levels - 1));
      Img->Palette.insert(Img->Palette.end(), {Level, Level, Level});
    }
    Img->Alpha.assign(Levels, 255);
  } else {
    spng_plte Plte{};
    const int Ret = spng_get_plte(C, &Plte);
    if (Ret != 0) return pngerror(Ret);
    for (uint32_t k = 0; k < Plte.n_entries; ++k) {
      const spng_plte_entry& E = Plte.entries[k];
      Img->Palette.insert(Img->Palette.end(), {E.red, E.green, E.blue});
    }
    Img->Alpha.assign(Plte.n_entries, 255);
    spng_trns Trns{};
    if (spng_get_trns(C, &Trns) == 0) {
      for (uint32_t k = 0; k < Trns.n_type3_entries && k < Plte.n_entries; ++k) {
        Img->Alpha[k] = Trns.type3_alpha[k];
      }
    }
  }
  size_t Length = 0;
  int Ret = spng_decoded_image_size(C, SPNG_FMT_PNG, &Length);
  if (Ret != 0) return pngerror(Ret);
  std::vector<uint8_t> Raw(Length);
  Ret = spng_decode_image(C, Raw.data(), Length, SPNG_FMT_PNG, 0);
  if (Ret != 0) return pngerror(Ret);
  const size_t Stride = Length / H.height;
  const auto Entries = static_cast<uint32_t>(Img->Palette.size() / 3);
  Img->Index.resize(static_cast<size_t>(H.width) * H.height);
  uint8_t* Out = Img->Index.data();
  for (uint32_t y = 0; y < H.height; ++y) {
    const uint8_t* Row = Raw.data() + Stride * y;
    for (uint32_t x = 0; x < H.width; ++x) {
      const uint8_t Index = sample(Row, x, H.bit_depth);
      if (Index >= Entries) {
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " has index " +
               std::to_string(Index) + ", past the palette's " + std::to_string(Entries) +
               " entries";
      }
      *Out++ = Index;
    }
  }
  return "";
}

// The pixels as 8-bit colours, transparency from the alpha channel or tRNS. 16-bit components are
// read whole and rounded to 8 bits.
std::string decodecolour(spng_ctx* C, const spng_ihdr& H, PngImage* Img) {
  const bool Wide = H.bit_depth == 16;
  const int Fmt = Wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  size_t Length = 0;
  int Ret = spng_decoded_image_size(C, Fmt, &Length);
  if (Ret != 0) return pngerror(Ret);
  std::vector<uint8_t> Raw(Length);
  Ret = spng_decode_image(C, Raw.data(), Length, Fmt, SPNG_DECODE_TRNS);
  if (Ret != 0) return pngerror(Ret);
  const size_t Pixels = static_cast<size_t>(H.width) * H.height;
  Img->Colour.resize(Pixels);
  for (size_t k = 0; k < Pixels; ++k) {
    uint32_t R = 0;
    uint32_t G = 0;
    uint32_t B = 0;
    uint32_t A = 0;
    if (Wide) {
      uint16_t V[4];
      std::memcpy(V, Raw.data() + 8 * k, sizeof V);
      // The 8-bit value nearest V / 65535 * 255.
      R = (V[0] * 255u + 32767u) / 65535u;
      G = (V[1] * 255u + 32767u) / 65535u;
      B = (V[2] * 255u + 32767u) / 65535u;
      A = V[3];
    } else {
      const uint8_t* V = Raw.data() + 4 * k;
      R = V[0];
      G = V[1];
      B = V[2];
      A = V[3];
    }
    Img->Colour[k] = A == 0 ? kTransparent : rgb8(R, G, B);
  }
  return "";
}

}  // namespace

std::string decodepng(const uint8_t* Png, int32_t Size, PngImage* Img) try {
  *Img = PngImage{};
  // Checked first, so that a short file that is no PNG at all is not called truncated.
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (Size < 8 || std::memcmp(Png, kSignature, 8) != 0) return "not a PNG file";
  const Ctx C(spng_ctx_new(0));
  if (!C) return "not enough memory to decode the PNG";
  // Limits first: the dimensions libspng accepts, and memory for ancillary chunks.
  (void)spng_set_image_limits(C.get(), 0x7FFFFFFF, 0x7FFFFFFF);
  (void)spng_set_chunk_limits(C.get(), 0x7FFFFFFF, kChunkCache);
  int Ret = spng_set_png_buffer(C.get(), Png, static_cast<size_t>(Size));
  if (Ret != 0) return pngerror(Ret);
  spng_ihdr H{};
  Ret = spng_get_ihdr(C.get(), &H);
  if (Ret != 0) return pngerror(Ret);
  const uint64_t Pixels = uint64_t{H.width} * H.height;
  if (Pixels > static_cast<uint64_t>(kMaxPixels)) {
    return std::to_string(H.width) + "x" + std::to_string(H.height) + " is " +
           std::to_string(Pixels) + " pixels, more than a picture file holds (" +
           std::to_string(kMaxPixels) + ")";
  }
  // Deflate packs at most 1032 bytes into one, so image data that short cannot hold the rows: a
  // small hostile file is refused before memory for its claimed size is taken.
  const uint32_t Channels = H.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                            : H.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                            : H.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                              : 1;
  const uint64_t RowBytes = (uint64_t{H.width} * Channels * H.bit_depth + 7) / 8;
  if (RowBytes * H.height > uint64_t{1032} * static_cast<uint64_t>(Size) + 1024) {
    return "truncated PNG: its data cannot hold " + std::to_string(H.width) + "x" +
           std::to_string(H.height) + " pixels";
  }
  Img->Width = static_cast<int32_t>(H.width);
  Img->Height = static_cast<int32_t>(H.height);
  Img->Indexed = H.color_type == SPNG_COLOR_TYPE_INDEXED ||
                 (H.color_type == SPNG_COLOR_TYPE_GRAYSCALE && H.bit_depth <= 4);
  return Img->Indexed ? decodeindexed(C.get(), H, Img) : decodecolour(C.get(), H, Img);
} catch (const std::bad_alloc&) {
  return "not enough memory to decode the PNG";
}

std::string encodepng(int32_t Width, int32_t Height, const uint8_t* Index, const uint8_t* Palette,
                      int32_t Scale, PngFile* Out) try {
  const int64_t OutWidth = int64_t{Width} * Scale;
  const int64_t OutHeight = int64_t{Height} * Scale;
  // The first test keeps the product within 64 bits.
  if (Scale > 0x7FFFFFFF / std::max(Width, Height) || OutWidth * OutHeight > 0x7FFFFFFF) {
    return "the enlarged picture is too large";
  }
  const Ctx C(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!C) return "not enough memory to encode the PNG";
  (void)spng_set_option(C.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr H{};
  H.width = static_cast<uint32_t>(OutWidth);
  H.height = static_cast<uint32_t>(OutHeight);
  H.bit_depth = 4;
  H.color_type = SPNG_COLOR_TYPE_INDEXED;
  int Ret = spng_set_ihdr(C.get(), &H);
  spng_plte Plte{};
  Plte.n_entries = 16;
  for (int32_t k = 0; k < 16; ++k) {
    Plte.entries[k].red = Palette[3 * k];
    Plte.entries[k].green = Palette[3 * k + 1];
    Plte.entries[k].blue = Palette[3 * k + 2];
  }
  if (Ret == 0) Ret = spng_set_plte(C.get(), &Plte);
  if (Ret == 0) {
    Ret = spng_encode_image(C.get(), nullptr, 0, SPNG_FMT_PNG,
                            SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  }
  if (Ret != 0) return std::string("cannot encode the PNG: ") + spng_strerror(Ret);
  // One packed row of the enlarged picture, made once for each source row and written Scale times.
  std::vector<uint8_t> Row(static_cast<size_t>((OutWidth + 1) / 2));
  for (int32_t y = 0; y < Height && Ret == 0; ++y) {
    std::memset(Row.data(), 0, Row.size());
    const uint8_t* In = Index + static_cast<int64_t>(y) * Width;
    for (int64_t x = 0; x < OutWidth; ++x) {
      const auto Pixel = static_cast<uint8_t>(In[x / Scale] & 0x0F);
      Row[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 == 0 ? Pixel << 4 : Pixel);
    }
    for (int32_t k = 0; k < Scale && Ret == 0; ++k) {
      Ret = spng_encode_row(C.get(), Row.data(), Row.size());
    }
  }
  if (Ret != SPNG_EOI) {
    return std::string("cannot encode the PNG: ") + spng_strerror(Ret == 0 ? SPNG_EBADSTATE : Ret);
  }
  size_t Length = 0;
  Out->Data.reset(spng_get_png_buffer(C.get(), &Length, &Ret));
  if (!Out->Data || Ret != 0) return std::string("cannot encode the PNG: ") + spng_strerror(Ret);
  if (Length > 0x7FFFFFFF) {
    Out->Data.reset();
    return "the PNG would be " + std::to_string(Length) + " bytes, more than 2147483647";
  }
  Out->Size = static_cast<int32_t>(Length);
  return "";
} catch (const std::bad_alloc&) {
  return "not enough memory to encode the PNG";
}

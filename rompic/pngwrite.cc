#include "pngwrite.h"

#include <errno.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Frees a libspng context when it goes out of scope.
struct CtxFree {
  void operator()(spng_ctx* Ctx) const { spng_ctx_free(Ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// The reason for a failure of libspng's encoder, whose input is always sound. Memory is not always
// said to be the reason: the end of the image data failing for it comes back as a bad state. So
// every failure that left ENOMEM in errno, cleared before each call, is memory.
std::string encodeerror(int Ret) {
  if (Ret == SPNG_EMEM || Ret == SPNG_EZLIB_INIT || errno == ENOMEM) {
    return "not enough memory to encode the PNG";
  }
  return std::string("cannot encode the PNG: ") + spng_strerror(Ret);
}

// Packs the indices `In` into `*Row`, each pixel `Scale` times over to `OutWidth` pixels, two 4-bit
// pixels a byte, the first in the high bits.
void packrow(const uint8_t* In, int64_t OutWidth, int32_t Scale, std::vector<uint8_t>* Row) {
  std::memset(Row->data(), 0, Row->size());
  for (int64_t x = 0; x < OutWidth; ++x) {
    const auto Pixel = static_cast<uint8_t>(In[static_cast<size_t>(x / Scale)] & 0x0F);
    (*Row)[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 == 0 ? Pixel << 4 : Pixel);
  }
}

}  // namespace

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
    Rows(y, In.data());
    packrow(In.data(), OutWidth, Scale, &Row);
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

// Fuzz target for rompic's PNG path: any bytes as a PNG file through decodepng and makepicture
// (plain and dithered), and the picture made rendered and encoded back. It checks that a picture
// file is made exactly when the PNG decodes, with the signature, 5-bit palette entries and pixel
// values below 16, that an indexed image keeps its indices, and that render shows them.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "picture.h"
#include "png.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 0x7FFFFFFF) return 0;
  PngImage Img;
  if (!decodepng(Data, static_cast<int32_t>(Size), &Img).empty()) return 0;
  const int64_t Pixels = int64_t{Img.Width} * Img.Height;
  check(Img.Width > 0 && Img.Height > 0 && Pixels <= kMaxPixels, "decoded size");
  check(Img.Indexed ? Img.Index.size() == static_cast<size_t>(Pixels)
                    : Img.Colour.size() == static_cast<size_t>(Pixels),
        "decoded pixel count");
  for (const bool Dither : {false, true}) {
    const Made M = makepicture(Img, false, Dither);
    check(M.Error.empty(), "make refused a decoded image without --exact");
    check(M.File.size() == static_cast<size_t>(80 + Pixels), "picture file length");
    const auto FileSize = static_cast<int32_t>(M.File.size());
    check(signaturewidth(M.File.data(), FileSize) == Img.Width, "signature");
    for (size_t k = 32; k < 80; ++k) {
      check(M.File[k] == widen(M.File[k] >> 3u), "palette entry not a widened 5-bit value");
    }
    bool Kept = Img.Indexed;
    for (int64_t k = 0; k < Pixels; ++k) {
      const uint8_t P = M.File[static_cast<size_t>(80 + k)];
      check(P < 16, "pixel value 16 or more");
      if (Img.Indexed && Img.Index[static_cast<size_t>(k)] >= 16) Kept = false;
    }
    if (Kept) {
      check(std::equal(Img.Index.begin(), Img.Index.end(), M.File.begin() + 80),
            "indexed image's indices not kept");
    }
    const View V = renderview(M.File.data(), FileSize, 0);
    check(V.Error.empty() && V.Width == Img.Width && V.Height == Img.Height, "render");
    for (int64_t k = 0; k < Pixels; ++k) {
      const bool Received = Pixels % 4 != 1 || k + 1 < Pixels;
      check(V.Index[static_cast<size_t>(k)] == (Received ? M.File[static_cast<size_t>(80 + k)] : 0),
            "render shows a pixel other than the picture's");
    }
    if (Pixels <= 4096) {
      PngFile Out;
      check(encodepng(V.Width, V.Height, V.Index.data(), V.Palette, 1, &Out).empty(), "encode");
      PngImage Back;
      check(decodepng(static_cast<const uint8_t*>(Out.Data.get()), Out.Size, &Back).empty() &&
                Back.Indexed && Back.Index == V.Index,
            "rendered PNG decodes to other indices");
    }
  }
  return 0;
}

// Fuzz target for rompic's PNG path: any bytes as a PNG file through decodepng and makepicture
// (plain and dithered), and the picture made rendered and encoded back. It checks that a file that
// decodes is whole (every chunk's CRC right, through IEND), that a picture file is made exactly
// when the PNG decodes, with the signature, 5-bit palette entries and pixel values below 16, that
// an indexed image keeps its indices, and that render shows them.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture.h"
#include "pngread.h"
#include "pngwrite.h"
#include "reference.h"

namespace {

// The 32-bit big-endian number at `Adr`.
uint32_t Get32(const uint8_t* Adr) {
  return uint32_t{Adr[0]} << 24 | uint32_t{Adr[1]} << 16 | uint32_t{Adr[2]} << 8 | Adr[3];
}

// True when the chunks after the signature reach IEND, each whole and with its CRC right.
bool Whole(const uint8_t* Data, size_t Size) {
  size_t At = 8;
  while (Size - At >= 12) {
    const uint32_t Length = Get32(Data + At);
    if (Length > Size - At - 12) return false;
    const uLong Crc = crc32(0, Data + At + 4, Length + 4);
    if (Get32(Data + At + 8 + Length) != Crc) return false;
    if (std::equal(Data + At + 4, Data + At + 8, "IEND")) return true;
    At += size_t{Length} + 12;
  }
  return false;
}

// Checks that render shows each pixel of the picture file `File` (`Width` by `Height` pixels) as
// the packing gives it, and that the PNG it makes decodes back to the same indices.
void CheckRender(const std::vector<uint8_t>& File, int32_t Width, int32_t Height) {
  const int64_t Pixels = int64_t{Width} * Height;
  const auto FileSize = static_cast<int32_t>(File.size());
  std::vector<uint8_t> Converted = File;
  const View V = renderview(Converted.data(), FileSize, 0);
  check(V.Error.empty() && V.Width == Width && V.Height == Height, "render");
  std::vector<uint8_t> Row(static_cast<size_t>(Width));
  std::vector<uint8_t> Shown(static_cast<size_t>(Pixels));
  for (int64_t k = 0; k < Pixels; ++k) {
    const bool Received = Pixels % 4 != 1 || k + 1 < Pixels;
    const auto y = static_cast<int32_t>(k / Width);
    if (k % Width == 0) viewrow(V, y, Row.data());
    check(Row[static_cast<size_t>(k % Width)] == (Received ? File[static_cast<size_t>(80 + k)] : 0),
          "render shows a pixel other than the picture's");
    Shown[static_cast<size_t>(k)] = Row[static_cast<size_t>(k % Width)];
  }
  if (Pixels <= 4096) {
    PngFile Out;
    check(encodepng(V.Width, V.Height, Shown.data(), V.Palette, 1, &Out).empty(), "encode");
    PngImage Back;
    check(decodepng(static_cast<const uint8_t*>(Out.Data.get()), Out.Size, &Back).empty() &&
              Back.Head.Indexed && Back.Index == Shown,
          "rendered PNG decodes to other indices");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 0x7FFFFFFF) return 0;
  PngImage Img;
  const bool Decoded = decodepng(Data, static_cast<int32_t>(Size), &Img).empty();
  PngInput In;
  In.Adr = Data;
  In.Size = static_cast<int64_t>(Size);
  if (!Decoded) {
    check(!makepicture(In, false, false).Error.empty(), "make took a PNG that does not decode");
    return 0;
  }
  check(Whole(Data, Size), "a cut or damaged PNG decoded");
  const int32_t Width = Img.Head.Width;
  const int64_t Pixels = int64_t{Width} * Img.Head.Height;
  check(Width > 0 && Img.Head.Height > 0 && Pixels <= kMaxPixels, "decoded size");
  check(Img.Head.Indexed ? Img.Index.size() == static_cast<size_t>(Pixels)
                         : Img.Colour.size() == static_cast<size_t>(Pixels),
        "decoded pixel count");
  for (const bool Dither : {false, true}) {
    const Made M = makepicture(In, false, Dither);
    check(M.Error.empty(), "make refused a decoded image without --exact");
    check(M.File.size() == static_cast<size_t>(80 + Pixels), "picture file length");
    const auto FileSize = static_cast<int32_t>(M.File.size());
    check(signaturewidth(M.File.data(), FileSize) == Width, "signature");
    for (size_t k = 32; k < 80; ++k) {
      check(M.File[k] == widen(M.File[k] >> 3u), "palette entry not a widened 5-bit value");
    }
    bool Kept = Img.Head.Indexed;
    for (int64_t k = 0; k < Pixels; ++k) {
      const uint8_t P = M.File[static_cast<size_t>(80 + k)];
      check(P < 16, "pixel value 16 or more");
      if (Img.Head.Indexed && Img.Index[static_cast<size_t>(k)] >= 16) Kept = false;
    }
    if (Kept) {
      check(std::equal(Img.Index.begin(), Img.Index.end(), M.File.begin() + 80),
            "indexed image's indices not kept");
    }
    CheckRender(M.File, Width, Img.Head.Height);
  }
  return 0;
}

#include "testpng.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Samples a pixel has in each colour type.
uint32_t channels(uint8_t ColourType) {
  switch (ColourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Stops the test with libspng's reason when `Ret` is an error.
void ok(int Ret, const char* What) {
  if (Ret != 0) throw std::runtime_error(std::string(What) + ": " + spng_strerror(Ret));
}

}  // namespace

Bytes MakePng(const PngSpec& Spec) {
  const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> C(spng_ctx_new(SPNG_CTX_ENCODER),
                                                         spng_ctx_free);
  ok(spng_set_option(C.get(), SPNG_ENCODE_TO_BUFFER, 1), "option");
  spng_ihdr H{};
  H.width = Spec.Width;
  H.height = Spec.Height;
  H.bit_depth = Spec.Depth;
  H.color_type = Spec.ColourType;
  H.interlace_method = Spec.Adam7 ? 1 : 0;
  ok(spng_set_ihdr(C.get(), &H), "ihdr");
  if (!Spec.Plte.empty()) {
    spng_plte P{};
    P.n_entries = static_cast<uint32_t>(Spec.Plte.size());
    for (size_t k = 0; k < Spec.Plte.size(); ++k) {
      P.entries[k] = {Spec.Plte[k][0], Spec.Plte[k][1], Spec.Plte[k][2], 255};
    }
    ok(spng_set_plte(C.get(), &P), "plte");
  }
  if (!Spec.TrnsAlpha.empty() || Spec.TrnsKey) {
    spng_trns T{};
    T.gray = Spec.Key[0];
    T.red = Spec.Key[0];
    T.green = Spec.Key[1];
    T.blue = Spec.Key[2];
    T.n_type3_entries = static_cast<uint32_t>(Spec.TrnsAlpha.size());
    for (size_t k = 0; k < Spec.TrnsAlpha.size(); ++k) T.type3_alpha[k] = Spec.TrnsAlpha[k];
    ok(spng_set_trns(C.get(), &T), "trns");
  }
  if (Spec.Gama != 0) ok(spng_set_gama_int(C.get(), Spec.Gama), "gama");
  // Rows packed at the bit depth, first sample in the high bits; 16-bit samples host-endian.
  const uint32_t PerRow = Spec.Width * channels(Spec.ColourType);
  const size_t Stride = (size_t{PerRow} * Spec.Depth + 7) / 8;
  if (Spec.Samples.size() != size_t{PerRow} * Spec.Height) throw std::runtime_error("sample count");
  Bytes Image(Stride * Spec.Height);
  for (uint32_t y = 0; y < Spec.Height; ++y) {
    uint8_t* Row = Image.data() + Stride * y;
    for (uint32_t s = 0; s < PerRow; ++s) {
      const uint16_t V = Spec.Samples[static_cast<size_t>(y) * PerRow + s];
      if (Spec.Depth == 16) {
        std::memcpy(Row + 2 * s, &V, 2);
      } else if (Spec.Depth == 8) {
        Row[s] = static_cast<uint8_t>(V);
      } else {
        const uint32_t Bit = s * Spec.Depth;
        Row[Bit / 8] |= static_cast<uint8_t>(V << (8 - Spec.Depth - Bit % 8));
      }
    }
  }
  ok(spng_encode_image(C.get(), Image.data(), Image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
     "encode");
  size_t Length = 0;
  int Ret = 0;
  const std::unique_ptr<void, void (*)(void*)> Out(spng_get_png_buffer(C.get(), &Length, &Ret),
                                                   std::free);
  ok(Ret, "buffer");
  const auto* Adr = static_cast<const uint8_t*>(Out.get());
  return Bytes(Adr, Adr + Length);
}

PngSpec RgbSpec(uint32_t Width, uint32_t Height, const std::vector<uint8_t>& Rgb) {
  PngSpec S;
  S.Width = Width;
  S.Height = Height;
  S.ColourType = 2;
  S.Samples.assign(Rgb.begin(), Rgb.end());
  return S;
}

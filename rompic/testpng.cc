/*
 * Turns a plan of a picture into PNG bytes in memory, and makes or locates the raw chunks around
 * them. RgbPlan and IndexedPlan fill a plan, whose remaining fields can still be set before
 * MakePng packs its samples into rows and has libspng encode them. Chunk builds single chunks by
 * hand, so their type and data may be anything; joined together, they can be spliced in by
 * AfterIhdr. ChunkStarts walks the finished bytes, and DeflatedZeros makes compressed data of a
 * chosen inflated size. Failures are thrown as std::runtime_error.
 */
#include "testpng.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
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

Bytes MakePng(const PngPlan& Plan) {
  // The deleter frees the encoder also when one of the checks below throws.
  const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> C(spng_ctx_new(SPNG_CTX_ENCODER),
                                                         spng_ctx_free);
  ok(spng_set_option(C.get(), SPNG_ENCODE_TO_BUFFER, 1), "option");
  spng_ihdr H{};
  H.width = Plan.Width;
  H.height = Plan.Height;
  H.bit_depth = Plan.Depth;
  H.color_type = Plan.ColourType;
  H.interlace_method = Plan.Adam7 ? 1 : 0;
  ok(spng_set_ihdr(C.get(), &H), "ihdr");
  if (!Plan.Plte.empty()) {
    spng_plte P{};
    P.n_entries = static_cast<uint32_t>(Plan.Plte.size());
    for (size_t k = 0; k < Plan.Plte.size(); ++k) {
      P.entries[k] = {Plan.Plte[k][0], Plan.Plte[k][1], Plan.Plte[k][2], 255};
    }
    ok(spng_set_plte(C.get(), &P), "plte");
  }
  // Both forms are filled in together; the colour type decides which of them libspng writes.
  if (!Plan.TrnsAlpha.empty() || Plan.TrnsKey) {
    spng_trns T{};
    T.gray = Plan.Key[0];
    T.red = Plan.Key[0];
    T.green = Plan.Key[1];
    T.blue = Plan.Key[2];
    T.n_type3_entries = static_cast<uint32_t>(Plan.TrnsAlpha.size());
    for (size_t k = 0; k < Plan.TrnsAlpha.size(); ++k) T.type3_alpha[k] = Plan.TrnsAlpha[k];
    ok(spng_set_trns(C.get(), &T), "trns");
  }
  if (Plan.Gama != 0) ok(spng_set_gama_int(C.get(), Plan.Gama), "gama");
  // Rows packed at the bit depth, first sample in the high bits; 16-bit samples host-endian.
  const uint32_t PerRow = Plan.Width * channels(Plan.ColourType);
  // Each row is padded to a whole byte: 5 samples of 2 bits are 10 bits, (10 + 7) / 8 = 2 bytes.
  const size_t Stride = (size_t{PerRow} * Plan.Depth + 7) / 8;
  // Must come before the packing loop, which indexes Samples unchecked.
  if (Plan.Samples.size() != size_t{PerRow} * Plan.Height) throw std::runtime_error("sample count");
  Bytes Image(Stride * Plan.Height);
  for (uint32_t y = 0; y < Plan.Height; ++y) {
    uint8_t* Row = Image.data() + Stride * y;
    for (uint32_t s = 0; s < PerRow; ++s) {
      const uint16_t V = Plan.Samples[static_cast<size_t>(y) * PerRow + s];
      if (Plan.Depth == 16) {
        std::memcpy(Row + 2 * s, &V, 2);
      } else if (Plan.Depth == 8) {
        Row[s] = static_cast<uint8_t>(V);
      } else {
        const uint32_t Bit = s * Plan.Depth;
        // Relies on Image starting zeroed. At depth 2, sample 1 has Bit 2 and shift 4, so the
        // value 3 sets 0x30. A value too wide for the depth would spill into the sample before it.
        Row[Bit / 8] |= static_cast<uint8_t>(V << (8 - Plan.Depth - Bit % 8));
      }
    }
  }
  ok(spng_encode_image(C.get(), Image.data(), Image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
     "encode");
  size_t Length = 0;
  int Ret = 0;
  // The caller owns the buffer libspng hands over and must release it with free.
  const std::unique_ptr<void, void (*)(void*)> Out(spng_get_png_buffer(C.get(), &Length, &Ret),
                                                   std::free);
  ok(Ret, "buffer");
  const auto* Adr = static_cast<const uint8_t*>(Out.get());
  return Bytes(Adr, Adr + Length);
}

PngPlan RgbPlan(uint32_t Width, uint32_t Height, const std::vector<uint8_t>& Rgb) {
  PngPlan S;
  S.Width = Width;
  S.Height = Height;
  S.ColourType = 2;
  S.Samples.assign(Rgb.begin(), Rgb.end());
  return S;
}

PngPlan IndexedPlan(uint8_t Depth, uint32_t Width, const std::vector<uint16_t>& Indices,
                    const std::vector<std::array<uint8_t, 3>>& Plte) {
  PngPlan S;
  S.Width = Width;
  // A partial last row is dropped from the height, so MakePng then throws: 7 indices at width 3
  // give height 2, and 6 samples are not 7.
  S.Height = static_cast<uint32_t>(Indices.size()) / Width;
  S.Depth = Depth;
  S.Plte = Plte;
  S.Samples = Indices;
  return S;
}

Bytes Chunk(const char* Type, const Bytes& Data) {
  Bytes C;
  const auto Length = static_cast<uint32_t>(Data.size());
  for (int k = 3; k >= 0; --k) C.push_back(static_cast<uint8_t>(Length >> (8 * k)));
  C.insert(C.end(), Type, Type + 4);
  C.insert(C.end(), Data.begin(), Data.end());
  // The CRC covers type and data but not the length, hence the start at byte 4.
  const auto Crc =
      static_cast<uint32_t>(crc32(0, C.data() + 4, static_cast<uInt>(Data.size() + 4)));
  for (int k = 3; k >= 0; --k) C.push_back(static_cast<uint8_t>(Crc >> (8 * k)));
  return C;
}

Bytes AfterIhdr(const Bytes& Png, const Bytes& Chunks) {
  // The signature (8 bytes) and IHDR (13 bytes of data in 25) come first in every PNG.
  constexpr std::ptrdiff_t IhdrEnd = 8 + 25;
  if (Png.size() < size_t{IhdrEnd}) throw std::runtime_error("no IHDR to put chunks after");
  // The three pieces copied into a buffer made at its full length. Growing it by insert instead
  // adds reallocation paths that GCC 12 at -O3 misreads as copies past the end.
  Bytes Out(Png.size() + Chunks.size());
  auto At = std::copy(Png.begin(), Png.begin() + IhdrEnd, Out.begin());
  At = std::copy(Chunks.begin(), Chunks.end(), At);
  std::copy(Png.begin() + IhdrEnd, Png.end(), At);
  return Out;
}

std::vector<size_t> ChunkStarts(const Bytes& Png) {
  std::vector<size_t> Starts;
  // An empty chunk takes 12 bytes: length, type and CRC. IHDR at 8 with length 13 leads to 8 + 13
  // + 12 = 33. A chunk whose length runs past the end is still listed, as the last.
  for (size_t At = 8; At + 12 <= Png.size();) {
    Starts.push_back(At);
    const uint32_t Length = uint32_t{Png[At]} << 24 | uint32_t{Png[At + 1]} << 16 |
                            uint32_t{Png[At + 2]} << 8 | Png[At + 3];
    At += size_t{Length} + 12;
  }
  return Starts;
}

Bytes DeflatedZeros(size_t Count) {
  z_stream Z{};
  if (deflateInit(&Z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  const Bytes Zeros(size_t{1} << 20, 0);
  Bytes Out;
  Bytes Piece(size_t{1} << 16);
  // There is no loop condition because a Count of 0 still needs one pass with Z_FINISH to produce
  // a valid stream.
  for (size_t Left = Count;;) {
    const size_t N = std::min(Left, Zeros.size());
    Z.next_in = const_cast<uint8_t*>(Zeros.data());
    Z.avail_in = static_cast<uInt>(N);
    Left -= N;
    const int Flush = Left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int Ret = Z_OK;
    do {
      Z.next_out = Piece.data();
      Z.avail_out = static_cast<uInt>(Piece.size());
      Ret = deflate(&Z, Flush);
      Out.insert(Out.end(), Piece.data(), Piece.data() + (Piece.size() - Z.avail_out));
    } while (Z.avail_out == 0);
    if (Flush == Z_FINISH) {
      (void)deflateEnd(&Z);
      if (Ret != Z_STREAM_END) throw std::runtime_error("deflate");
      return Out;
    }
  }
}

// PNG reading through libspng: a PNG of any colour type, bit depth and interlacing read row by
// row, each pixel as a palette index or as a colour (16-bit components rounded to 8 bits, tRNS
// applied), through the chunk filter of pngchunks.h.
#ifndef LODRANE_ROMPIC_PNGREAD_H_
#define LODRANE_ROMPIC_PNGREAD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pnginput.h"
#include "reduce.h"

// The most pixels a picture file holds: its 80-byte head and one byte a pixel in 2147483647 bytes.
constexpr int64_t kMaxPixels = 2147483567;

// What a PNG holds before its pixels.
struct PngHeader {
  int32_t Width = 0;       // pixels a row
  int32_t Height = 0;      // rows
  uint8_t ColourType = 0;  // as IHDR gives it: 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGBA
  bool Adam7 = false;      // interlaced: rows come pass by pass
  // True for an indexed PNG and for greyscale of 4 bits or fewer: each pixel is a palette index
  // (a grey level is its own index). Otherwise each pixel is a colour.
  bool Indexed = false;
  // Palette entries as R, G, B: the PLTE chunk's, or for greyscale the levels 0..2^depth-1 widened
  // to 8 bits.
  std::vector<uint8_t> Palette;
  // An indexed PNG's alpha for each palette entry from tRNS (255 where tRNS names none).
  std::vector<uint8_t> Alpha;
};

// The pixels one decoding step gives: a whole row, or for an interlaced image one pass's pixels of
// a row, at columns X0, X0 + Step, X0 + 2 Step and so on.
struct PngRow {
  int32_t Y = 0;
  int32_t X0 = 0;
  int32_t Step = 1;
  int32_t Count = 0;
  std::vector<uint8_t> Index;    // indexed: each pixel's palette index
  std::vector<uint32_t> Colour;  // otherwise: each pixel's colour, 0xRRGGBB or kTransparent
};

// A PNG decoded row by row, as often as asked, from its beginning each time.
class PngReader {
 public:
  explicit PngReader(const PngInput& In);
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  // Starts (again) at the beginning of the file: reads it up to the image data, refusing a file
  // whose size is beyond a picture file or beyond what its data can hold. A later start refuses a
  // file that is no longer the one first read, unchanged (its identity, length and times, its
  // signature and IHDR), and walks the chunks before the image data no more. Returns the reason
  // for a refusal, or an empty text.
  std::string start();
  // Reads only the header, the palette and tRNS, the chunks before the image data, for a header()
  // without pixels; start() may follow. Returns the reason for a refusal, or an empty text.
  std::string head();
  // The header; valid once start succeeded.
  const PngHeader& header() const;
  // The chunks that were ignored and why ("tRNS longer than the palette: ignored"), in file order.
  const std::vector<std::string>& warnings() const;
  // Decodes the next step of pixels into `*Row`, or sets `*Done` after the last. Returns the reason
  // for a failure (an index past the palette included), or an empty text.
  std::string next(PngRow* Row, bool* Done);
  // After the last row: reads the rest of the file to IEND, checking every chunk. Returns the
  // reason for a failure, or an empty text.
  std::string finish();

  struct State;  // the decoder and the filter of the file's chunks in front of it (pngchunks.h)

 private:
  std::unique_ptr<State> S;
};

// A PNG decoded whole, row by row from the top left.
struct PngImage {
  PngHeader Head;
  std::vector<uint8_t> Index;    // indexed: one index a pixel
  std::vector<uint32_t> Colour;  // otherwise: one colour a pixel, 0xRRGGBB or kTransparent
  std::vector<std::string> Warnings;
};

// Decodes the `Size`-byte PNG file in `Png` whole into `*Img`. Returns the reason for the refusal,
// or an empty text.
std::string decodepng(const uint8_t* Png, int32_t Size, PngImage* Img);

#endif  // LODRANE_ROMPIC_PNGREAD_H_

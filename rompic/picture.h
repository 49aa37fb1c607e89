// rompic's work over byte buffers: a picture file made from a decoded PNG, and the picture the
// hardware gets, unpacked from a picture file's conversion or from a ROM image, or compared with
// what quorvin would merge. Every result carries its trouble as text; nothing is printed.
#ifndef LODRANE_ROMPIC_PICTURE_H_
#define LODRANE_ROMPIC_PICTURE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "merge.h"
#include "pngread.h"

// The signature in a picture file's free head bytes 0..31: these 6 bytes, the version byte, a zero
// byte, the width and the height as 32-bit little-endian numbers, then 16 zero bytes.
constexpr uint8_t kMagic[6] = {'r', 'o', 'm', 'p', 'i', 'c'};
constexpr uint8_t kVersion = 1;

// Writes the signature for a `Width` by `Height` picture into head bytes 0..31 of `File`.
void writesignature(uint8_t* File, int32_t Width, int32_t Height);

// The width in the signature of the `Size`-byte picture file `File`, or 0 when it has none: the
// magic and version must match, and width times height must be the file's pixel count.
int32_t signaturewidth(const uint8_t* File, int32_t Size);

// A made picture file, the warnings on the way, or the reason for a refusal.
struct Made {
  std::vector<uint8_t> File;
  std::vector<std::string> Warnings;
  std::string Error;
};

// A palette the user gives: 16 entries as 15-bit colours, the first `Entries` of them the colours
// that pixels may take.
struct GivenPalette {
  std::vector<uint16_t> Colours = std::vector<uint16_t>(16, 0);
  int32_t Entries = 16;
};

// The picture file for the PNG read from `In`, decoded row by row straight into the picture's one
// byte a pixel. Without `Given`: an indexed image whose indices are all below 16 keeps them and
// the order of its palette (its colours truncated to 5 bits); any other has each colour taken to
// its nearest displayable colour, mapped exactly when 16 (15 beside transparent pixels) or fewer
// remain, else reduced with a warning, or refused when `Exact`. With `Given`, an indexed image
// whose pixels use only opaque entries that hold, at 5 bits a component, the given colour of the
// same index keeps its indices (twin entries included) and takes the given palette; any other has
// every pixel mapped onto its colours, kept in their order; `Exact` refuses a pixel whose
// displayable colour is not one of them. A pixel count 1 more than a multiple of 4 is warned
// about: the last pixel is never merged. `Dither` dithers where colours had to be merged. A
// reduction of a colour image decodes it twice, counting the colours and then mapping them. Every
// palette entry is its 5-bit colour widened to 8 bits.
Made makepicture(const PngInput& In, bool Exact, bool Dither, const GivenPalette* Given = nullptr);

// The palette in file `In` into `*Out`: an indexed PNG's first 16 entries (its colours truncated
// to 5 bits, as a picture made from it keeps them), from its chunks before the image data only,
// or a picture file's 16 head entries as its conversion takes them, from its head only. Returns
// the reason it holds none, or an empty text.
std::string palettefile(const PngInput& In, GivenPalette* Out);

// The 16 colour words that a merge laid at `Off` into the ROM image `Rom` (at most 2147483647
// bytes), read back through the byte exchange into `*Out`: only those 32 bytes are read. Returns
// the range refusal or why they cannot be read, or an empty text.
std::string paletteat(const PngInput& Rom, int32_t Off, GivenPalette* Out);

// A picture as the hardware gets it: 16 colours (5 bits widened to 8, as R, G, B) and the converted
// bytes its pixels' indices are unpacked from, row by row, or the reason it cannot be shown.
struct View {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t Palette[48] = {};
  // The converted picture (32 bytes of colour words, then the packed pixels), which the caller's
  // buffer holds, or Held; a pixel whose byte lies at or past Received shows index 0.
  const uint8_t* Converted = nullptr;
  int64_t Received = 0;
  int64_t First = 32;  // the byte of Converted that holds the first two pixels

  std::vector<uint8_t> Held;  // the converted bytes when the view keeps its own copy
  std::string Error;
};

// Unpacks row `y` of view `V` into `Row`, one index a pixel.
void viewrow(const View& V, int32_t y, uint8_t* Row);

// Empty when `Width` divides `Pixels` (both above 0), else why not, naming the widths that do.
std::string widtherror(int64_t Pixels, int32_t Width);

// The view of the `Pixels` pixels, `Width` a row, of the converted picture at `Converted` whose
// first `Received` bytes reach the ROM image.
View unpack(const uint8_t* Converted, int64_t Received, int32_t Pixels, int32_t Width);

// The `Size`-byte picture file `File` converted in place by convert16 and viewed, with the bytes a
// merge lays (the converted length rounded up to even) as the received ones. `Width` 0 takes the
// width from the signature. The view points into `File`.
View renderview(uint8_t* File, int32_t Size, int32_t Width);

// Checks that `Pixels` pixels, `Width` a row, fit a picture file and that `Colours` bytes (32, the
// colour words, or 0) and their packed pixels merged at `Off` lie inside a `RomSize`-byte ROM
// image under the merge's range rule; fills `*Plan` (its Bytes are the ROM image's bytes to read
// from `Off` on). Returns why not, or "".
std::string sizedplan(int32_t RomSize, int32_t Off, int64_t Pixels, int32_t Width, int32_t Colours,
                      MergePlan* Plan);

// Checks that `Pixels` pixels, `Width` a row, fit a picture file and that their converted picture
// merged at `Off` lies inside a `RomSize`-byte ROM image under the merge's range rule; fills
// `*Plan` (its Bytes are the ROM image's bytes to read from `Off` on). Returns why not, or "".
std::string peekplan(int32_t RomSize, int32_t Off, int64_t Pixels, int32_t Width, MergePlan* Plan);

// The view of a converted picture merged at an offset, from the `Bytes` (even) bytes `Laid` that
// the ROM image holds from that offset on: undoes the merge's byte exchange in place and points
// into `Laid`.
View laidview(uint8_t* Laid, int64_t Bytes, int32_t Pixels, int32_t Width);

// The converted picture of `Pixels` pixels merged at `Off` into the `RomSize`-byte ROM image `Rom`,
// read back through the merge's byte exchange, under the merge's range rule; the view holds its
// own copy of the bytes.
View peekview(const uint8_t* Rom, int32_t RomSize, int32_t Off, int64_t Pixels, int32_t Width);

// How a ROM image's bytes compare with what quorvin would merge from a picture file.
struct Likeness {
  bool Same = false;
  int32_t Offset = 0;   // the first ROM image byte that differs
  uint8_t RomByte = 0;  // its value
  uint8_t Want = 0;     // the value the merge would give it
  std::string Error;    // the picture or the range could not be used
};

// The merge plan of the converted `Size`-byte picture file at `Off` into a `RomSize`-byte ROM
// image, its Bytes being those to read from `Off` on; the reason it cannot be made, or "".
std::string likeplan(int32_t RomSize, int32_t Size, int32_t Off, MergePlan* Plan);

// Reads `N` bytes of a picture file from byte `At` on into `Dst`; returns why they cannot be read,
// or an empty text.
using PictureBytes = std::function<std::string(int64_t At, uint8_t* Dst, size_t N)>;

// Compares the ROM image bytes `Laid` (Plan.Bytes of them, from the plan's offset on) with the
// merge of the `Size`-byte picture file that `Read` gives, through quorvin's own conversion and
// word laying, `Piece` (even) converted bytes at a time: only a piece of the picture is held.
// With `First` 32 the plan lays the converted bytes from 32 on, the packed pixels alone. Sets
// Error when the picture file cannot be read.
Likeness comparepieces(const uint8_t* Laid, const MergePlan& Plan, int32_t Size,
                       const PictureBytes& Read, int32_t Piece = 1 << 16, int32_t First = 0);

// Compares the `RomSize`-byte image `Rom` at `Off` with the merge of the `Size`-byte picture file
// `Picture` by quorvin's own conversion and word laying.
Likeness comparelike(const uint8_t* Rom, int32_t RomSize, const uint8_t* Picture, int32_t Size,
                     int32_t Off);

// The 8-bit value that a 5-bit component widens to: its bits repeated into the low three.
inline uint8_t widen(uint32_t V) { return static_cast<uint8_t>(V << 3 | V >> 2); }

#endif  // LODRANE_ROMPIC_PICTURE_H_

// rompic's work over byte buffers: a picture file made from a decoded PNG, and the picture the
// hardware gets, unpacked from a picture file's conversion or from a ROM image, or compared with
// what quorvin would merge. Every result carries its trouble as text; nothing is printed.
#ifndef LODRANE_ROMPIC_PICTURE_H_
#define LODRANE_ROMPIC_PICTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "png.h"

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

// The picture file for the PNG read from `In`, decoded row by row straight into the picture's one
// byte a pixel: an indexed image whose indices are all below 16 keeps them and the order of its
// palette; any other has its colours truncated to 5 bits and mapped exactly when 16 (15 beside
// transparent pixels) or fewer remain, else reduced with a warning, or refused when `Exact`.
// `Dither` dithers a reduction. A reduction of a colour image decodes it twice, counting the
// colours and then mapping them. Every palette entry is its 5-bit colour widened to 8 bits.
Made makepicture(const PngInput& In, bool Exact, bool Dither);

// A picture as the hardware gets it: 16 colours (5 bits widened to 8, as R, G, B) and the pixels'
// indices, or the reason it cannot be shown.
struct View {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t Palette[48] = {};
  std::vector<uint8_t> Index;
  std::string Error;
};

// Empty when `Width` divides `Pixels` (both above 0), else why not, naming the widths that do.
std::string widtherror(int64_t Pixels, int32_t Width);

// The `Pixels` pixels, `Width` a row, of a converted picture whose first `Received` bytes (32 bytes
// of colour words, then the packed pixels) reach the ROM image; a pixel whose byte lies at or past
// `Received` shows index 0.
View unpack(const uint8_t* Converted, int64_t Received, int32_t Pixels, int32_t Width);

// The `Size`-byte picture file `File` converted by convert16 and unpacked, with the bytes a merge
// lays (the converted length rounded up to even) as the received ones. `Width` 0 takes the width
// from the signature.
View renderview(const uint8_t* File, int32_t Size, int32_t Width);

// The converted picture of `Pixels` pixels merged at `Off` into the `RomSize`-byte ROM image `Rom`,
// read back through the merge's byte exchange, under the merge's range rule.
View peekview(const uint8_t* Rom, int32_t RomSize, int32_t Off, int64_t Pixels, int32_t Width);

// How a ROM image's bytes compare with what quorvin would merge from a picture file.
struct Likeness {
  bool Same = false;
  int32_t Offset = 0;   // the first ROM image byte that differs
  uint8_t RomByte = 0;  // its value
  uint8_t Want = 0;     // the value the merge would give it
  std::string Error;    // the picture or the range could not be used
};

// Compares the `RomSize`-byte image `Rom` at `Off` with the merge of the `Size`-byte picture file
// `Picture` by quorvin's own conversion and word laying.
Likeness comparelike(const uint8_t* Rom, int32_t RomSize, const uint8_t* Picture, int32_t Size,
                     int32_t Off);

// The 8-bit value that a 5-bit component widens to: its bits repeated into the low three.
inline uint8_t widen(uint32_t V) { return static_cast<uint8_t>(V << 3 | V >> 2); }

#endif  // LODRANE_ROMPIC_PICTURE_H_

// Palette files in the formats that image editors and other tools write: GIMP palettes, JASC-PAL
// palettes, Adobe colour tables and hex lists, told apart by their content and not by their name,
// read into 8-bit colours and written from them; and the palette that --palette gives, from any
// of those, a picture file or an indexed PNG. Every result carries its trouble as text.
#ifndef LODRANE_ROMPIC_PALETTEFILE_H_
#define LODRANE_ROMPIC_PALETTEFILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"
#include "pnginput.h"

// The kinds of palette file, kNone for bytes that are none of them.
enum class PaletteFormat { kNone, kGimp, kJasc, kAct, kHex };

// The colours read from a palette file, or what is wrong with it.
struct PaletteRead {
  PaletteFormat Format = PaletteFormat::kNone;
  std::vector<uint32_t> Colours;  // its first 16 colours (0xRRGGBB), in order
  std::string Error;              // why the file cannot be used, naming the line
};

// The palette file in the `Size` bytes `File`, by content: text whose first line is "GIMP
// Palette" or "JASC-PAL", a hex list (its first line that is not blank a colour RRGGBB or
// #RRGGBB), or else an Adobe colour table of exactly 768 bytes, or of 772 whose trailing count is
// 1 to 256. Bytes that are none of these: Format kNone, with an Error when they are text (no
// control character but tab, CR and LF), which can be no picture file either.
PaletteRead readpalette(const uint8_t* File, int32_t Size);

// The format that the name `Name` asks for by its extension (.gpl, .pal for JASC-PAL, .act, .hex,
// in any letter case), or kNone.
PaletteFormat formatfor(const std::string& Name);

// The palette file of `Format` (not kNone) holding the 16 colours `Colours` (0xRRGGBB), in order.
std::vector<uint8_t> writepalette(PaletteFormat Format, const uint32_t* Colours);

// The 16 colours `Colours` (0xRRGGBB) as 16 lines "#rrggbb".
std::string hexlines(const uint32_t* Colours);

// The palette that file `In` gives into `*Out`: a palette file as readpalette reads it (its
// colours truncated to 5 bits, as an indexed PNG's are; fewer than 16 leave the rest unused),
// else, as palettefile reads them, an indexed PNG or a picture file, which a file with rompic's
// signature always is. The first 4096 bytes tell whether it may be a palette file; only such a
// file is read whole. Returns the reason it holds none, or an empty text.
std::string givenfile(const PngInput& In, GivenPalette* Out);

// The 16 colours (0xRRGGBB) that the hardware shows for palette `P`, its 5-bit components widened
// to 8 bits; unused entries are black.
std::vector<uint32_t> showncolours(const GivenPalette& P);

#endif  // LODRANE_ROMPIC_PALETTEFILE_H_

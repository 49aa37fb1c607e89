// The 16-colour reduction, in two passes over the pixels (8-bit colours as 0xRRGGBB) so that rows
// can be decoded, counted and mapped one at a time: a Histogram of the 15-bit colours the pixels
// become (each component's top 5 bits, as the conversion keeps them), a palette chosen from it
// (the colours exactly when few enough, else by greedy box splitting and a few k-means passes),
// then a RowMapper that maps each row onto that palette, nearest colour or with Floyd-Steinberg
// error diffusion carried from one row to the next.
#ifndef LODRANE_ROMPIC_REDUCE_H_
#define LODRANE_ROMPIC_REDUCE_H_

#include <array>
#include <cstdint>
#include <vector>

// Bit 24 of a pixel's colour: the pixel is fully transparent.
constexpr uint32_t kTransparent = 0x1000000;

// An 8-bit colour from its components.
constexpr uint32_t rgb8(uint32_t R, uint32_t G, uint32_t B) { return R << 16 | G << 8 | B; }

// The 15-bit colour (R in bits 14..10, G in 9..5, B in 4..0) that the 8-bit colour `Rgb` becomes:
// the top 5 bits of each component.
uint16_t displayed(uint32_t Rgb);

// The 8-bit colour (0xRRGGBB) that the 15-bit colour `C` is shown as: each component widened.
uint32_t shown(uint16_t C);

// Squared distance between two 15-bit colours, in 5-bit units.
int32_t distance(uint16_t A, uint16_t B);

// The first pass: how many pixels of each 15-bit colour, and whether any pixel is transparent.
class Histogram {
 public:
  Histogram();
  // Counts `Count` more pixels of `Colour` (0xRRGGBB, or kTransparent), in any order.
  void add(const uint32_t* Colour, int32_t Count);
  // A bin: the pixels whose 15-bit colour is the bin's index.
  struct Bin {
    int64_t N = 0;  // pixels
  };
  const std::vector<Bin>& bins() const { return Bins; }
  bool transparent() const { return Transparent; }  // some pixel is transparent

 private:
  std::vector<Bin> Bins;
  bool Transparent = false;
};

// A palette to map onto: 16 entries as 15-bit colours, the entries pixels may take, and what the
// choice found.
struct Choice {
  std::vector<uint16_t> Palette = std::vector<uint16_t>(16, 0);
  int32_t First = 0;     // entry 0 is the transparent pixels' when 1
  int32_t End = 16;      // entries First..End-1 are the colours
  int32_t Colours = 0;   // distinct 15-bit colours of the pixels that are not transparent
  int32_t Room = 16;     // entries the colours could take: 15 with transparent pixels
  bool Reduced = false;  // Colours was more than Room, so colours were merged
};

// The palette for the pixels counted in `H`: every colour when they fit, else at most Room entries
// that keep the squared error small. Entry order is arbitrary until renumber puts it in order of
// first use.
Choice choosepalette(const Histogram& H);

// The second pass: maps rows of `RowWidth` pixels, top to bottom, onto a Choice's entries, each
// pixel to the nearest entry or, with `Diffuse` and a reduced choice, by Floyd-Steinberg error
// diffusion on the 5-bit components, row by row from the left. Transparent pixels take entry 0 and
// pass on no error.
class RowMapper {
 public:
  RowMapper(const Choice& C, int32_t RowWidth, bool Diffuse);
  // Maps the next row: `Width` pixels of `Colour` into `Index`.
  void row(const uint32_t* Colour, uint8_t* Index);

 private:
  // The entry nearest the colour with 5-bit components `R`, `G`, `B`; the first of equals.
  uint8_t nearest(double R, double G, double B) const;
  std::vector<uint16_t> Palette;
  int32_t First;
  int32_t End;
  int32_t Width;
  bool Dither;
  std::vector<uint8_t> Map;  // undithered: each 15-bit colour's entry, 255 until looked up
  // Dithered: the error carried into this row and the next, one column of margin at each side.
  std::vector<std::array<double, 3>> Here;
  std::vector<std::array<double, 3>> Next;
};

// Puts the entries of `C->Palette` that the `Count` pixels of `Index` use in the order of first use
// (entry 0 first with transparent pixels), renumbering the pixels in place; unused entries become
// black and go last.
void renumber(uint8_t* Index, int64_t Count, Choice* C);

// A picture's palette and pixels as the reduction chose them.
struct Reduction {
  std::vector<uint16_t> Palette;  // 16 entries as 15-bit colours, in order of first use
  std::vector<uint8_t> Index;     // each pixel's palette entry
  int32_t Colours = 0;            // as in Choice
  int32_t Room = 16;
  bool Reduced = false;
};

// Both passes over the `Count` pixels of `Colour` (0xRRGGBB, or kTransparent) in rows of `Width`.
Reduction reduce(const uint32_t* Colour, int32_t Count, int32_t Width, bool Dither);

#endif  // LODRANE_ROMPIC_REDUCE_H_

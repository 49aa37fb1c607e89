// The 16-colour reduction, in two passes over the pixels (8-bit colours as 0xRRGGBB) so that rows
// can be decoded, counted and mapped one at a time: a Histogram of the colours the hardware shows
// (each component one of the 32 levels a 5-bit value widens to), a palette chosen from it (the
// colours exactly when few enough, else by box splitting and k-means over the displayed colours,
// or the palette the user gives), then a RowMapper that maps each row onto that palette, with
// optional error diffusion carried from one row to the next.
#ifndef LODRANE_ROMPIC_REDUCE_H_
#define LODRANE_ROMPIC_REDUCE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Bit 24 of a pixel's colour: the pixel is fully transparent.
constexpr uint32_t kTransparent = 0x1000000;

// An 8-bit colour from its components.
constexpr uint32_t rgb8(uint32_t R, uint32_t G, uint32_t B) { return R << 16 | G << 8 | B; }

// The 5-bit level whose widened value (`V << 3 | V >> 2`) lies nearest the 8-bit value `V`.
uint32_t nearestlevel(uint32_t V);

// The displayable 15-bit colour (R in bits 14..10, G in 9..5, B in 4..0) nearest the 8-bit
// colour `Rgb`, component by component.
uint16_t displayed(uint32_t Rgb);

// The 15-bit colour of the top 5 bits of each component of the 8-bit colour `Rgb`, as the
// conversion truncates a palette entry.
uint16_t truncated(uint32_t Rgb);

// The 8-bit colour (0xRRGGBB) that the 15-bit colour `C` is shown as.
uint32_t shown(uint16_t C);

// Squared distance between two 8-bit colours.
int32_t distance8(uint32_t A, uint32_t B);

// The first pass: how many pixels of each displayed colour, their 8-bit sums, and the order in
// which the displayed colours first appear.
class Histogram {
 public:
  Histogram();
  // Counts `Count` more pixels of `Colour` (0xRRGGBB, or kTransparent), in any order.
  void add(const uint32_t* Colour, int32_t Count);
  // A bin: the pixels whose displayed colour is the bin's index.
  struct Bin {
    int64_t N = 0;               // pixels
    std::array<int64_t, 3> S{};  // sums of their 8-bit R, G, B
    int64_t Q = 0;               // sum of the squares of their components
  };
  const std::vector<Bin>& bins() const { return Bins; }
  // The displayed colours in the order in which they were first counted.
  const std::vector<uint16_t>& order() const { return Order; }
  bool transparent() const { return Transparent; }  // some pixel is transparent

 private:
  std::vector<Bin> Bins;
  std::vector<uint16_t> Order;
  bool Transparent = false;
};

// A palette to map onto: 16 entries as 15-bit colours, the entries pixels may take, and what the
// choice found.
struct Choice {
  std::vector<uint16_t> Palette = std::vector<uint16_t>(16, 0);
  int32_t First = 0;      // entry 0 is the transparent pixels' when 1
  int32_t End = 16;       // entries First..End-1 are the colours
  int32_t Colours = 0;    // distinct displayed colours of the pixels that are not transparent
  int32_t Room = 16;      // entries the colours could take: 15 with transparent pixels
  bool Reduced = false;   // Colours was more than Room, so colours were merged
  bool Renumber = false;  // the entries are put in the order of first use after mapping
};

// Most times a reduction moves its least useful entry onto a colour that gains more from it.
constexpr int32_t kMoves = 12;

// The palette for the pixels counted in `H`: their displayed colours when they fit, else Room
// distinct entries (k-means over the displayed colours, then at most `Moves` moves, each kept only
// when it lowers the error, and idle entries put to use) that keep the displayed error small;
// `Moves` 0 leaves k-means' result. Renumber puts them in order of first use.
Choice choosepalette(const Histogram& H, int32_t Moves = kMoves);

// The palette the user gives: `Given` (its first `Entries` entries the colours, in their order;
// the rest are never taken). With transparent pixels in `H`, entry 0 is theirs and the colours are
// entries 1..Entries-1, none when Entries is 1 (Room 0).
Choice givenpalette(const Histogram& H, const std::vector<uint16_t>& Given, int32_t Entries);

// Squared 8-bit distance up to which a pixel whose displayed colour no entry holds still takes
// its nearest entry undithered: an area of a palette colour stays flat, where diffused error would
// only add grain.
constexpr int32_t kCloseEnough = 3 * 2 * 2;

// Most error a pixel takes from its neighbours, per 8-bit component: more only streaks.
constexpr int32_t kCarry = 56;

// Sixteenths of the error carried to it that a pixel takes: all of it turns texture into grain
// for little gain over an area.
constexpr int32_t kTaken = 14;

// The second pass: maps rows of `Columns` pixels, top to bottom, onto a Choice's entries First to
// End-1, each pixel to the entry that holds its displayed colour (the first of several), else to
// the nearest entry or, with `Diffuse` where colours had to be merged, by error diffusion in 8-bit
// space (serpentine order, Floyd-Steinberg weights, kTaken sixteenths of the carried error taken,
// held within kCarry, and the wanted colour within 0..255). A pixel whose displayed colour an entry
// holds, or within kCloseEnough of its nearest entry, takes it undithered and passes on only its
// own error. Transparent pixels take entry 0 and pass on no error.
class RowMapper {
 public:
  static constexpr uint8_t kNone = 255;  // no entry holds the displayed colour
  RowMapper(const Choice& C, int32_t Columns, bool Diffuse);
  // Maps the next row: `Width` pixels of `Colour` into `Index`.
  void row(const uint32_t* Colour, uint8_t* Index);

 private:
  // The entry that holds the displayed colour of the 8-bit colour `Rgb`, else the nearest one.
  uint8_t nearest(uint32_t Rgb);
  // The entry for pixel colour `C` at column offset `At` of the error rows, and in `*E` the error
  // it passes on.
  uint8_t diffused(uint32_t C, size_t At, std::array<int32_t, 3>* E);
  std::vector<uint32_t> Shown;  // each entry as an 8-bit colour
  int32_t First;
  int32_t End;
  int32_t Width;
  bool Dither;
  int32_t Row = 0;  // rows mapped so far
  // Error carried into this row and the next, in sixteenths, 3 components a column, with one
  // column of margin at each side.
  std::vector<int32_t> Here;
  std::vector<int32_t> Next;
  std::vector<uint32_t> Cache;  // recent colours and their entries, by a hash of the colour
  std::vector<uint8_t> Held;    // the first entry of each displayed colour, or kNone
};

// Puts the entries of `C.Palette` that the `Count` pixels of `Index` use in the order of first use
// (entry 0 first with transparent pixels), renumbering the pixels; unused entries become black
// and go last.
void renumber(uint8_t* Index, int64_t Count, Choice* C);

// A picture's palette and pixels as the reduction chose them.
struct Reduction {
  std::vector<uint16_t> Palette;  // 16 entries as 15-bit colours
  std::vector<uint8_t> Index;     // each pixel's palette entry
  int32_t Colours = 0;            // as in Choice
  int32_t Room = 16;
  bool Reduced = false;
};

// Both passes over the `Count` pixels of `Colour` in rows of `Width` (which divides `Count`): onto
// the chosen palette, or onto `Given` (16 entries, the first `Entries` the colours) when it is not
// null.
Reduction reduce(const uint32_t* Colour, int32_t Count, int32_t Width, bool Dither,
                 const std::vector<uint16_t>* Given = nullptr, int32_t Entries = 16);

#endif  // LODRANE_ROMPIC_REDUCE_H_

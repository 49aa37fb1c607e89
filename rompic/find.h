// rompic find's search over byte buffers: the pattern a ROM image holds where quorvin merged a
// picture (its colour words and packed pixels, or its pixels alone, or a palette's colour words),
// and the scan of a ROM image for it, block by block, at every offset. Nothing is printed.
#ifndef LODRANE_ROMPIC_FIND_H_
#define LODRANE_ROMPIC_FIND_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture.h"

// What find looks for.
enum class FindMode {
  kPicture,     // the converted picture: colour words and packed pixels
  kPixels,      // the packed pixels alone
  kAnyPalette,  // the packed pixels alone, under any renumbering of the colour indices
  kPalette,     // the 16 colour words, the lowest bit of each not compared
};

// A pair of pixel positions of a pattern whose ROM indices must be equal (or differ): a filter
// on the equality pattern of a picture's first pixels, which a renumbering keeps.
struct NibblePair {
  int32_t X;   // the first pixel: pixel k is in pattern byte k / 2, the high half when k is even
  int32_t Y;   // the second
  bool Equal;  // the picture's indices at X and Y are equal
};

// A pattern: the bytes a ROM image holds from a match on, as the merge laid them.
struct Needle {
  FindMode Mode = FindMode::kPicture;
  std::vector<uint8_t> Want;      // each byte, its bits outside Mask clear
  std::vector<uint8_t> Mask;      // the bits of each byte compared; 0 for a byte not compared
  int32_t First = 0;              // a compared byte that the scan's filter checks first
  int32_t Second = 0;             // and another
  std::vector<NibblePair> Pairs;  // kAnyPalette: the filter's pixel pairs
  uint16_t Used = 0;              // kAnyPalette: bit i set when the pixels use index i
};

// The blocks the scan reads, but for the overlap it keeps of the block before (at least the
// pattern's length).
constexpr int32_t kFindBlock = 1 << 17;

// The pattern for `Mode` (not kPalette) of the `Size`-byte picture file `File`, converted as
// quorvin converts it, into `*Out`. Returns why there is none, or an empty text: a file shorter
// than its head; for the pixel modes no whole pixel pair; for kAnyPalette pixels of one index.
std::string pictureneedle(const uint8_t* File, int32_t Size, FindMode Mode, Needle* Out);

// The kPalette pattern of the 16 colours of `P`, laid as quorvin lays a picture's colour words.
Needle paletteneedle(const GivenPalette& P);

// True when pattern `N` matches the bytes at `At` (as many as the pattern's length); for
// kAnyPalette `Map` (16 bytes) gets the ROM index of each picture index the pixels use.
bool matchesat(const Needle& N, const uint8_t* At, uint8_t* Map);

// Reports a match at ROM offset `Offset`; `Map` is the renumbering for kAnyPalette, else null.
using FoundAt = std::function<void(int32_t Offset, const uint8_t* Map)>;

// Calls `Found`, in increasing order, for every start s below `Starts` where `N` matches `Buf`
// (which holds `Starts` + the pattern's length - 1 bytes) and `Base` + s is a multiple of
// `Align`.
void scanblock(const Needle& N, const uint8_t* Buf, int32_t Starts, int32_t Base, int32_t Align,
               const FoundAt& Found);

// Reads `N` bytes of the ROM image from byte `At` on into `Dst`; returns why they cannot be
// read, or an empty text.
using RomBytes = std::function<std::string(int64_t At, uint8_t* Dst, size_t N)>;

// Scans the `RomSize`-byte ROM image that `Read` gives for `N` at every multiple of `Align`,
// reading it `Block` bytes at a time (the pattern's length when longer) and keeping the bytes a
// match across two blocks needs; calls `Found` for each match in increasing order. Returns why
// the image could not be read or the buffer not made, or an empty text.
std::string findall(const Needle& N, int32_t RomSize, int32_t Align, const RomBytes& Read,
                    const FoundAt& Found, int32_t Block = kFindBlock);

// The renumbering `Map` as find prints it: "p=r" for each picture index p that `N` uses, in
// increasing order, blank-separated.
std::string renumbering(const Needle& N, const uint8_t* Map);

#endif  // LODRANE_ROMPIC_FIND_H_

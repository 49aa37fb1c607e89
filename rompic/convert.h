// What `rompic convert` writes: the bytes quorvin merges from a picture file, or the part of them
// that holds the colours or the pixels, in the picture's own byte order, so that lodrane lays
// exactly the bytes quorvin would.
#ifndef LODRANE_ROMPIC_CONVERT_H_
#define LODRANE_ROMPIC_CONVERT_H_

#include <cstdint>
#include <string>

// Which part of the converted picture: all of it, its 32 bytes of colour words, or its packed
// pixels.
enum class Part { kWhole, kColours, kPixels };

// Converts the `Size`-byte picture file `File` in place with quorvin's conversion and sets
// `*From` and `*Length` to the bytes of part `P` that quorvin merges: a length that is odd is
// rounded up to a whole word with the byte quorvin merges there. Returns why there are none (a
// file shorter than its head, no whole pixel pair), or an empty text.
std::string convertpart(uint8_t* File, int32_t Size, Part P, int32_t* From, int32_t* Length);

// Why a picture of `Pixels` pixels, fewer than 2, has no packed pixels that quorvin merges.
std::string nopixelpair(int32_t Pixels);

#endif  // LODRANE_ROMPIC_CONVERT_H_

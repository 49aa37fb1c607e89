// Where a file's bytes (a PNG's, a palette's, a ROM image's) are read from, in memory or from an
// open file, and the reading of a piece of them.
#ifndef LODRANE_ROMPIC_PNGINPUT_H_
#define LODRANE_ROMPIC_PNGINPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Where a file's bytes (a PNG's, a palette's) are read from: a buffer in memory, or an open file
// read piece by piece.
struct PngInput {
  const uint8_t* Adr = nullptr;  // the file's bytes, when in memory
  int Fd = -1;                   // else the open file, read with pread
  int64_t Size = 0;              // its length in bytes
};

// Reads `N` bytes at byte `At` of `In` into `Dst`. Returns why they cannot be read (`Short` when
// the file ends first), or an empty text.
std::string inputbytes(const PngInput& In, int64_t At, uint8_t* Dst, size_t N,
                       const std::string& Short);

#endif  // LODRANE_ROMPIC_PNGINPUT_H_

// The word-swapped merge: lays source bytes into a ROM image as 16-bit words whose two bytes are
// exchanged, so a word stored high byte first in the source lands low byte first in the ROM image.
#ifndef LODRANE_SHARED_MERGE_H_
#define LODRANE_SHARED_MERGE_H_

#include <cstdint>

// Stores A + B in *Sum and returns true, or returns false when the sum does not fit 32 signed bits.
bool checkedadd(int32_t A, int32_t B, int32_t* Sum);

// Merges the first `Size` bytes of `S2` (a buffer of `Size2` bytes, `Size2` >= `Size`) into `S1`
// (a separate ROM image buffer of `Size1` bytes) from byte `Off` on, and prints its warnings and
// the count of merged bytes. With an odd `Size` the last word is completed by S2[Size] where the
// buffer holds it; otherwise ROM byte Off+Size-1 keeps its value. Returns false, after printing the
// range error and changing nothing, when the merged words would not lie wholly inside the ROM
// image.
bool merge(uint8_t* S1, int32_t Size1, const uint8_t* S2, int32_t Size2, int32_t Off, int32_t Size);

#endif  // LODRANE_SHARED_MERGE_H_

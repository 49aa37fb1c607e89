// The word-swapped merge: lays source bytes into a ROM image as 16-bit words whose two bytes are
// exchanged, so a word stored high byte first in the source lands low byte first in the ROM image.
#ifndef LODRANE_SHARED_MERGE_H_
#define LODRANE_SHARED_MERGE_H_

#include <cstdint>
#include <cstdio>
#include <string>

// Stores A + B in *Sum and returns true, or returns false when the sum does not fit 32 signed bits.
bool checkedadd(int32_t A, int32_t B, int32_t* Sum);

// What a merge of `Size` source bytes at `Off` into a `Size1`-byte ROM image amounts to, decided
// before any byte moves.
struct MergePlan {
  int32_t Size1;   // the ROM image's length
  int32_t Off;     // the ROM image byte where the words begin
  int32_t Size;    // the source bytes merged
  int64_t Bytes;   // the ROM image bytes the words cover: Size rounded up to even
  bool Fits;       // the words lie wholly inside the image, from a non-negative offset on
  bool OddOffset;  // Off is odd: warned about, not refused
  bool OddSize;    // Size is odd: the last word is half filled
};

// Plans the merge of `Size` (not negative) bytes at `Off` into a `Size1`-byte ROM image.
MergePlan planmerge(int32_t Size1, int32_t Off, int32_t Size);

// Lays the words of a plan that fits into `S1`: source byte j of `S2` (a buffer of `Size2`
// bytes, `Size2` >= Size) lands at Off + (j with its lowest bit inverted). With an odd Size the
// byte at Off + Size - 1 takes S2[Size] where the buffer holds it, else it keeps its value.
void laywords(uint8_t* S1, const uint8_t* S2, int32_t Size2, const MergePlan& Plan);

// Plans the merge and, when it fits, lays the words; prints nothing.
MergePlan mergewords(uint8_t* S1, int32_t Size1, const uint8_t* S2, int32_t Size2, int32_t Off,
                     int32_t Size);

// The range error of a plan that does not fit: "Range Error: N bytes at OFF do not fit in L
// bytes", without the leading blank and the line end that the programs print around it.
std::string rangeerror(const MergePlan& Plan);

// Prints what a merge reports to `Out`: the range error, or the warnings and the count.
void printmerge(std::FILE* Out, const MergePlan& Plan);

// mergewords, then printmerge on standard output; true when the words fit and were laid.
bool merge(uint8_t* S1, int32_t Size1, const uint8_t* S2, int32_t Size2, int32_t Off, int32_t Size);

#endif  // LODRANE_SHARED_MERGE_H_

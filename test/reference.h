// The documented rules written out plainly, one byte or one character at a time, for the tests and
// the fuzz targets to hold the product code against.
#ifndef LODRANE_TEST_REFERENCE_H_
#define LODRANE_TEST_REFERENCE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "merge.h"

// File contents or a buffer's bytes.
using Bytes = std::vector<uint8_t>;

// Stops the run with `What` on standard error when `Ok` is false, so that libFuzzer records the
// input as a crash.
void check(bool Ok, const char* What);

// The offset rule read character by character: leading white space, an optional sign, an optional
// 0x or 0X before a hexadecimal digit, then digits, held at the signed 32-bit limits.
int32_t refoffset(const char* Arg);

// Whether the whole offset argument is an offset, read character by character: blanks, an optional
// sign, an optional 0x or 0X, one or more hexadecimal digits, an optional h or H, blanks, and the
// argument's end. Blanks are space, tab, line feed, vertical tab, form feed and carriage return.
bool refisoffset(const char* Arg);

// Whether `Size` merged bytes at `Off` fit in a `RomSize`-byte image: the offset is not negative
// and the bytes, rounded up to whole 16-bit words, end at or before the image's end.
bool reffits(int64_t RomSize, int64_t Off, int64_t Size);

// The plan of a merge of `Size` (not negative) bytes at `Off` into a `RomSize`-byte image, by the
// range rule above: the count is the size rounded up to even, and odd offsets and sizes are noted.
MergePlan refplan(int64_t RomSize, int32_t Off, int32_t Size);

// True when the two plans agree in every field.
bool sameplan(const MergePlan& A, const MergePlan& B);

// The lines a merge of `Plan` reports, as printmerge writes them.
std::string reportlines(const MergePlan& Plan);

// `Rom` after the merge by the byte rule: source byte j (j < Size) lands at Off + (j XOR 1); with
// an odd Size the byte at Off + Size - 1 takes Source[Size] where Source holds it, else it stays.
Bytes refmerge(Bytes Rom, const Bytes& Source, int64_t Off, int64_t Size);

// The picture file `Picture` converted pixel by pixel, at its own length: 16 colour words high
// byte first, then the pixel pairs, then the unpaired last pixel in a high half; the bytes after
// those keep their values. `Length` receives the converted length.
Bytes refconvert(const Bytes& Picture, int64_t* Length);

// What a whole run of lodrane (`Picture` false) or quorvin prints, its status as `run` returns it
// (-1, exit status 255, for a wrong command line: an offset argument that is not wholly an
// offset), and the ROM image it leaves, for an image `Rom` and a source or picture `Source`
// (empty: unreadable) at offset argument `Arg`.
struct RefRun {
  std::string Out;
  int Status;
  Bytes Rom;
};
RefRun refrun(bool Picture, const Bytes& Rom, const Bytes& Source, const char* Arg);

#endif  // LODRANE_TEST_REFERENCE_H_

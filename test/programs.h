// The two programs as the whole-run tests see them, so that one test runs against both: each with
// its binary, its banner and a second file of odd length whose last word is half filled.
#ifndef LODRANE_TEST_PROGRAMS_H_
#define LODRANE_TEST_PROGRAMS_H_

#include <ostream>

#include "test.h"

// A program under test: its binary, its banner's text, the second file it is given and the count
// that a merge of that file prints.
struct Program {
  const char* Name;
  const char* Bin;
  const char* Banner;
  Bytes (*Second)();
  int Merged;
};

// 101 source bytes: an odd length, merged as 102 bytes.
inline Bytes OddSource() { return Ramp(101, 0x90); }

// A picture file with 35 pixels, an odd count: 49 converted bytes, merged as 50.
inline Bytes OddPicture() {
  Bytes File = Ramp(80, 0x20);
  for (size_t k = 0; k < 35; ++k) File.push_back(static_cast<uint8_t>(k % 16));
  return File;
}

// Names the program in test output.
inline void PrintTo(const Program& P, std::ostream* Os) { *Os << P.Name; }

inline const Program kPrograms[] = {
    {"lodrane", LODRANE_BIN, "\nMerging files at ", OddSource, 102},
    {"quorvin", QUORVIN_BIN, "\nMerging PICTURE to ROM at ", OddPicture, 50},
};

#endif  // LODRANE_TEST_PROGRAMS_H_

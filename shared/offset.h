// Parsing of the merge offset given on the command line.
#ifndef LODRANE_SHARED_OFFSET_H_
#define LODRANE_SHARED_OFFSET_H_

#include <cstdint>

// Reads `Arg` as a signed hexadecimal number the way strtol does in base 16 (leading white space,
// a sign, an optional 0x, digits up to the first non-digit; 0 when no digit follows), clamped to
// the signed 32-bit range.
int32_t parseoff(const char* Arg);

// True when `Arg`, after leading white space and one optional sign, begins with a hexadecimal
// digit. An offset without one (empty, blanks only, "x100", "-") is a mistyped command line, not
// offset 0.
bool hasoffdigit(const char* Arg);

#endif  // LODRANE_SHARED_OFFSET_H_

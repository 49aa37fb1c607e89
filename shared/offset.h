// Parsing of the merge offset given on the command line.
#ifndef LODRANE_SHARED_OFFSET_H_
#define LODRANE_SHARED_OFFSET_H_

#include <cstdint>

// Reads `Arg` as a signed hexadecimal number the way strtol does in base 16 (leading white space,
// a sign, an optional 0x, digits up to the first non-digit), clamped to the signed 32-bit range.
// Meant for an argument that isoffset accepts.
int32_t parseoff(const char* Arg);

// True when the whole of `Arg` is an offset: blanks (space, tab, line feed, vertical tab, form
// feed, carriage return), one optional sign, an optional 0x or 0X, one or more hexadecimal digits,
// an optional h or H, then blanks alone. Anything else (no digit, a lone or second prefix, any
// other character after the digits) is a mistyped command line, never an offset.
bool isoffset(const char* Arg);

#endif  // LODRANE_SHARED_OFFSET_H_

#include "offset.h"

#include <cstdlib>

namespace {

// The white space strtol skips, in the C locale whatever the program's locale.
bool blank(char C) { return C == ' ' || (C >= '\t' && C <= '\r'); }

// A hexadecimal digit in either case.
bool hexdigit(char C) {
  return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

}  // namespace

int32_t parseoff(const char* Arg) {
  // strtoll saturates at its own limits, which lie beyond 32 bits, so clamping its result gives the
  // 32-bit limits whatever the width of long.
  const long long Value = std::strtoll(Arg, nullptr, 16);
  if (Value > INT32_MAX) return INT32_MAX;
  if (Value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(Value);
}

bool isoffset(const char* Arg) {
  const char* P = Arg;
  while (blank(*P)) ++P;
  if (*P == '+' || *P == '-') ++P;
  // A 0x is always the prefix: read as the digit 0, its x could never end the offset.
  if (P[0] == '0' && (P[1] == 'x' || P[1] == 'X')) P += 2;
  const char* const Digits = P;
  while (hexdigit(*P)) ++P;
  if (P == Digits) return false;
  if (*P == 'h' || *P == 'H') ++P;
  while (blank(*P)) ++P;
  return *P == '\0';
}

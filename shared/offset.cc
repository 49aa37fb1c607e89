#include "offset.h"

#include <cstdlib>

int32_t parseoff(const char* Arg) {
  // strtoll saturates at its own limits, which lie beyond 32 bits, so clamping its result gives the
  // 32-bit limits whatever the width of long.
  const long long Value = std::strtoll(Arg, nullptr, 16);
  if (Value > INT32_MAX) return INT32_MAX;
  if (Value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(Value);
}

bool hasoffdigit(const char* Arg) {
  // The white space and the sign strtol skips, in the C locale whatever the program's locale.
  while (*Arg == ' ' || (*Arg >= '\t' && *Arg <= '\r')) ++Arg;
  if (*Arg == '+' || *Arg == '-') ++Arg;
  const char C = *Arg;
  return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

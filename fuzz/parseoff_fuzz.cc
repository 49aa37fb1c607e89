// Fuzz target: the offset parser against the C library's strtoll and strtol in base 16, clamped to
// the signed 32-bit range, and against the rule read character by character; and the check for a
// digit against whether strtoll finds a number.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "offset.h"
#include "reference.h"

namespace {

// `Value` held at the signed 32-bit limits.
int32_t clamp32(long long Value) {
  if (Value > INT32_MAX) return INT32_MAX;
  if (Value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(Value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The argument as the command line delivers it: the bytes up to the first NUL.
  const std::string Arg(reinterpret_cast<const char*>(Data), Size);
  const int32_t Got = parseoff(Arg.c_str());
  check(Got == clamp32(std::strtoll(Arg.c_str(), nullptr, 16)), "parseoff against strtoll");
  check(Got == clamp32(std::strtol(Arg.c_str(), nullptr, 16)), "parseoff against strtol");
  check(Got == refoffset(Arg.c_str()), "parseoff against the character rule");
  check(hasoffdigit(Arg.c_str()) == refoffdigit(Arg.c_str()), "hasoffdigit against strtoll");
  return 0;
}

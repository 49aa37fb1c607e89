// Fuzz target: the offset parser against the C library's strtoll and strtol in base 16, clamped to
// the signed 32-bit range, and against the rule read character by character; and the check that
// the whole argument is an offset against that rule and against where strtoll stops reading.
#include <cctype>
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

// Whether `Arg` is wholly an offset as strtoll sees it: it reads a number, and what it leaves is
// one optional h or H and then white space alone.
bool strtollwhole(const char* Arg) {
  char* End = nullptr;
  (void)std::strtoll(Arg, &End, 16);
  if (End == Arg) return false;
  if (*End == 'h' || *End == 'H') ++End;
  while (std::isspace(static_cast<unsigned char>(*End)) != 0) ++End;
  return *End == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The argument as the command line delivers it: the bytes up to the first NUL.
  const std::string Arg(reinterpret_cast<const char*>(Data), Size);
  const int32_t Got = parseoff(Arg.c_str());
  check(Got == clamp32(std::strtoll(Arg.c_str(), nullptr, 16)), "parseoff against strtoll");
  check(Got == clamp32(std::strtol(Arg.c_str(), nullptr, 16)), "parseoff against strtol");
  check(Got == refoffset(Arg.c_str()), "parseoff against the character rule");
  const bool Whole = isoffset(Arg.c_str());
  check(Whole == refisoffset(Arg.c_str()), "isoffset against the character rule");
  check(Whole == strtollwhole(Arg.c_str()), "isoffset against where strtoll stops");
  return 0;
}

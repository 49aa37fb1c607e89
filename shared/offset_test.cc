#include "offset.h"

#include <gtest/gtest.h>

namespace {

struct OffsetCase {
  const char* Arg;
  int32_t Want;
};

// Arg, parsed offset.
const OffsetCase kOffsetCases[] = {
    // Spellings of 0x8000.
    {"8000", 0x8000},
    {"0x8000", 0x8000},
    {"0X8000", 0x8000},
    {"+8000", 0x8000},
    {"08000", 0x8000},
    {"8000h", 0x8000},
    {"  8000", 0x8000},
    {"\t\n\v\f\r 8000", 0x8000},
    {"aBcD", 0xabcd},
    {"1ff", 0x1ff},
    // Negative offsets.
    {"-10", -16},
    {"-0x10", -16},
    {" -1", -1},
    // No digit: 0.
    {"zz", 0},
    {"g1", 0},
    {"0x", 0},
    {"", 0},
    {"-", 0},
    {"+-1", 0},
    // The 32-bit limits.
    {"7fffffff", INT32_MAX},
    {"80000000", INT32_MAX},
    {"ffffffff", INT32_MAX},
    {"100000000", INT32_MAX},
    {"ffffffffffffffffffffffff", INT32_MAX},
    {"-7fffffff", -INT32_MAX},
    {"-80000000", INT32_MIN},
    {"-80000001", INT32_MIN},
    {"-100000000", INT32_MIN},
    {"-ffffffffffffffffffffffff", INT32_MIN},
    {"0000000000000000000000001", 1},
};

TEST(ParseOff, FollowsStrtolInBase16ClampedTo32Bits) {
  for (const OffsetCase& Case : kOffsetCases) {
    EXPECT_EQ(parseoff(Case.Arg), Case.Want) << "argument \"" << Case.Arg << "\"";
  }
}

}  // namespace

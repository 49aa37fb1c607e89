#include "offset.h"

#include <gtest/gtest.h>

namespace {

struct OffsetCase {
  const char* Arg;
  int32_t Want;
  bool Digit;
};

// Arg, parsed offset, whether a digit follows the blanks and the sign (else a wrong command line).
const OffsetCase kOffsetCases[] = {
    // Spellings of 0x8000.
    {"8000", 0x8000, true},
    {"0x8000", 0x8000, true},
    {"0X8000", 0x8000, true},
    {"+8000", 0x8000, true},
    {"08000", 0x8000, true},
    {"8000h", 0x8000, true},
    {"  8000", 0x8000, true},
    {"\t\n\v\f\r 8000", 0x8000, true},
    {"aBcD", 0xabcd, true},
    {"1ff", 0x1ff, true},
    // Negative offsets.
    {"-10", -16, true},
    {"-0x10", -16, true},
    {" -1", -1, true},
    // A digit, even where the value is 0 or the digits stop early.
    {"0x", 0, true},
    {"-0", 0, true},
    {"100h", 0x100, true},
    {"0xg", 0, true},
    // No digit: the parser reads 0, and the programs refuse the command line.
    {"zz", 0, false},
    {"g1", 0, false},
    {"x100", 0, false},
    {"h100", 0, false},
    {"", 0, false},
    {"   ", 0, false},
    {"\t\n", 0, false},
    {"-", 0, false},
    {"+", 0, false},
    {"+-1", 0, false},
    {"-+1", 0, false},
    {" - 1", 0, false},
    {"\302\2401", 0, false},  // a no-break space (UTF-8 C2 A0) is no blank
    // The 32-bit limits.
    {"7fffffff", INT32_MAX, true},
    {"80000000", INT32_MAX, true},
    {"ffffffff", INT32_MAX, true},
    {"100000000", INT32_MAX, true},
    {"ffffffffffffffffffffffff", INT32_MAX, true},
    {"-7fffffff", -INT32_MAX, true},
    {"-80000000", INT32_MIN, true},
    {"-80000001", INT32_MIN, true},
    {"-100000000", INT32_MIN, true},
    {"-ffffffffffffffffffffffff", INT32_MIN, true},
    {"0000000000000000000000001", 1, true},
};

TEST(ParseOff, FollowsStrtolInBase16ClampedTo32BitsAndSeesWhetherADigitCame) {
  for (const OffsetCase& Case : kOffsetCases) {
    EXPECT_EQ(parseoff(Case.Arg), Case.Want) << "argument \"" << Case.Arg << "\"";
    EXPECT_EQ(hasoffdigit(Case.Arg), Case.Digit) << "argument \"" << Case.Arg << "\"";
  }
}

}  // namespace

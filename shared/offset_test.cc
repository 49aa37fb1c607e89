#include "offset.h"

#include <gtest/gtest.h>

namespace {

struct OffsetCase {
  const char* Arg;
  int32_t Want;
  bool Whole;
};

// Arg, parsed offset, whether the whole argument is an offset (else a wrong command line; the
// parsed value is then what strtol reads, which no program uses).
const OffsetCase kOffsetCases[] = {
    // Spellings of 0x8000.
    {"8000", 0x8000, true},
    {"0x8000", 0x8000, true},
    {"0X8000", 0x8000, true},
    {"+8000", 0x8000, true},
    {"+0x8000", 0x8000, true},
    {"08000", 0x8000, true},
    {"8000h", 0x8000, true},
    {"8000H", 0x8000, true},
    {"0x8000h", 0x8000, true},
    {"  8000", 0x8000, true},
    {"\t\n\v\f\r 8000", 0x8000, true},
    {"8000\r", 0x8000, true},  // a line of a CR LF script
    {"8000 \t\n\v\f\r", 0x8000, true},
    {"8000h \r\n", 0x8000, true},
    // Letters in either case, with no decimal digit before them.
    {"aBcD", 0xabcd, true},
    {"FF00", 0xff00, true},
    {"ff00", 0xff00, true},
    {"1ff", 0x1ff, true},
    {"0", 0, true},
    {"-0", 0, true},
    {"0h", 0, true},
    // Negative offsets.
    {"-10", -16, true},
    {"-0x10", -16, true},
    {" -1", -1, true},
    // No digit.
    {"zz", 0, false},
    {"g1", 0, false},
    {"x100", 0, false},
    {"h100", 0, false},
    {"", 0, false},
    {"   ", 0, false},
    {"\t\n", 0, false},
    {"-", 0, false},
    {"+", 0, false},
    {"h", 0, false},
    {"+-1", 0, false},
    {"-+1", 0, false},
    {" - 1", 0, false},
    {"\302\2401", 0, false},  // a no-break space (UTF-8 C2 A0) is no blank
    // A lone prefix.
    {"0x", 0, false},
    {"0X", 0, false},
    {"0x ", 0, false},
    {"-0x", 0, false},
    {"0xh", 0, false},
    // A second prefix, or any other character after the digits.
    {"0x0x8000", 0, false},
    {"00x10", 0, false},
    {"0x80g", 0x80, false},
    {"0xg", 0, false},
    {"8000q", 0x8000, false},
    {"80 00", 0x80, false},
    {"8000hh", 0x8000, false},
    {"8000 h", 0x8000, false},
    {"8000h1", 0x8000, false},
    {"8000-", 0x8000, false},
    {"8000\302\240", 0x8000, false},
    {"$8000", 0, false},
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

TEST(ParseOff, FollowsStrtolInBase16ClampedTo32BitsAndSeesWhetherTheWholeArgumentIsAnOffset) {
  for (const OffsetCase& Case : kOffsetCases) {
    EXPECT_EQ(parseoff(Case.Arg), Case.Want) << "argument \"" << Case.Arg << "\"";
    EXPECT_EQ(isoffset(Case.Arg), Case.Whole) << "argument \"" << Case.Arg << "\"";
  }
}

}  // namespace

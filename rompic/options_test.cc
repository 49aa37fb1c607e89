// rompic's command line as parse, refused and outname read it, each case parsed twice in one
// process as a second command line would be.
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "usage.h"

namespace {

// The words of `Line`, split at spaces, as argv (the verb first) of a parse.
std::vector<std::string> Words(const std::string& Line) {
  std::vector<std::string> W;
  std::istringstream In(Line);
  for (std::string S; In >> S;) W.push_back(S);
  return W;
}

// A command line parsed: its words, which its Args point into as they point into argv, and what
// parse gave.
struct Parsed {
  std::vector<std::string> W;
  Args A;
  std::string Said;  // the first line said on standard error
  int Status = -1;
};

// Parses `Line` with the short options `Short` into `*P`.
void Parse(const std::string& Line, const char* Short, Parsed* P) {
  P->W = Words(Line);
  std::vector<char*> Argv;
  Argv.reserve(P->W.size() + 1);
  for (std::string& S : P->W) Argv.push_back(S.data());
  Argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  P->Status = parse(static_cast<int>(P->W.size()), Argv.data(), Short, &P->A);
  const std::string Err = testing::internal::GetCapturedStderr();
  P->Said = Err.substr(0, Err.find('\n'));
}

// What `A` holds, field by field where it differs from a fresh Args.
std::string Described(const Args& A) {
  std::string S;
  const auto Add = [&](const std::string& Field) { S += (S.empty() ? "" : " ") + Field; };
  if (A.OutGiven) Add("o=" + A.Out);
  if (A.Exact) Add("exact");
  if (A.Dither) Add("fs");
  if (A.Width != 0) Add("w=" + std::to_string(A.Width));
  if (A.Pixels != 0) Add("n=" + std::to_string(A.Pixels));
  if (A.Height != 0) Add("H=" + std::to_string(A.Height));
  if (A.Scale != 1) Add("scale=" + std::to_string(A.Scale));
  if (A.Like != nullptr) Add(std::string("like=") + A.Like);
  if (A.Palette != nullptr) Add(std::string("palette=") + A.Palette);
  if (A.PaletteAt != nullptr) Add(std::string("palette-at=") + A.PaletteAt + "@" + A.PaletteOff);
  if (A.At != nullptr) Add(std::string("at=") + A.At + "@" + A.AtOff);
  if (A.PixelsOnly) Add("pixels");
  if (A.ColoursOnly) Add("colours");
  if (A.AnyPalette) Add("any-palette");
  if (A.Align != 0) Add("align=" + std::to_string(A.Align));
  if (A.Help) Add("help");
  for (const std::string& O : A.Operands) Add("[" + O + "]");
  return S;
}

TEST(OptionsTest, ParseTakesOptionsAndOperandsInOrderAndNamesAWrongArgument) {
  // Command line (the verb first), short options, status, what it gave or the first line said.
  const struct {
    const char* Line;
    const char* Short;
    int Status;
    const char* Want;
  } Cases[] = {
      {"peek rom.bin -w 8 -n 16 -- -10", "o:w:n:H:", kOk, "w=8 n=16 [rom.bin] [-10]"},
      {"peek --pixels --palette-at pal.bin -10 rom.bin 0 -H 2 -w2", "o:w:n:H:", kOk,
       "w=2 H=2 palette-at=pal.bin@-10 pixels [rom.bin] [0]"},
      {"palette --at rom.bin -0x20h -o x.gpl", "o:", kOk, "o=x.gpl at=rom.bin@-0x20h"},
      {"make --exact --dither=fs --palette p.gpl in.png", "o:", kOk,
       "exact fs palette=p.gpl [in.png]"},
      {"render --scale 2147483647 -w 007 -o out.png p.pic", "o:w:", kOk,
       "o=out.png w=7 scale=2147483647 [p.pic]"},
      {"find --any-palette --align 2 p.pic rom.bin --help", "", kOk,
       "any-palette align=2 help [p.pic] [rom.bin]"},
      {"render -w 0 p.pic", "o:w:", kUsageError,
       "rompic: -w: not a decimal count from 1 to 2147483647: 0"},
      {"render --scale 2147483648 p.pic", "o:w:", kUsageError,
       "rompic: --scale: not a decimal count from 1 to 2147483647: 2147483648"},
      {"make --dither=ordered in.png", "o:", kUsageError,
       "rompic: --dither: none or fs, not ordered"},
      {"make in.png -o", "o:", kUsageError, "rompic: missing value for -o"},
      {"make --palette-at rom.bin", "o:", kUsageError, "rompic: missing offset for --palette-at"},
      {"find -o x p.pic rom.bin", "", kUsageError, "rompic: unknown option: -o"},
      {"peek -w 8 -n 8 rom.bin -10", "o:w:n:H:", kUsageError,
       "rompic: unknown option: -10 (an offset that begins with - must follow --)"},
  };
  for (const auto& C : Cases) {
    for (int Run = 0; Run < 2; ++Run) {
      Parsed P;
      Parse(C.Line, C.Short, &P);
      EXPECT_EQ(P.Status, C.Status) << C.Line << ", run " << Run;
      EXPECT_EQ(C.Status == kOk ? Described(P.A) : P.Said, C.Want) << C.Line << ", run " << Run;
      if (C.Status == kOk) {
        EXPECT_EQ(P.Said, "") << C.Line;
      }
    }
  }
}

TEST(OptionsTest, RefusedNamesTheFirstOptionTheVerbDoesNotTake) {
  // Verb, its command line, short options, the option named (empty: all taken).
  const struct {
    Verb V;
    const char* Line;
    const char* Short;
    const char* Want;
  } Cases[] = {
      {Verb::kMake, "make --exact --palette p.gpl in.png", "o:", ""},
      {Verb::kMake, "make --scale 2 in.png", "o:", "--scale"},
      {Verb::kPeek, "peek --palette p.gpl -w 2 -n 2 rom.bin 0",
       "o:w:n:H:", "--palette (only with --pixels)"},
      {Verb::kPeek, "peek --pixels --palette-at r 0 -w 2 -n 2 rom.bin 0", "o:w:n:H:", ""},
      {Verb::kFind, "find --palette-at r 0 rom.bin", "", "--palette-at"},
      {Verb::kConvert, "convert --colours --pixels --align 2 p.pic", "o:", "--align"},
      {Verb::kPalette, "palette --pixels --at r 0", "o:", "--pixels"},
      {Verb::kRender, "render --at r 0 p.pic", "o:w:", "--at"},
  };
  for (const auto& C : Cases) {
    Parsed P;
    Parse(C.Line, C.Short, &P);
    ASSERT_EQ(P.Status, kOk) << C.Line;
    EXPECT_EQ(refused(P.A, C.V), C.Want) << C.Line;
  }
}

TEST(OptionsTest, OutnameIsTheOutputOptionOrTheVerbsDefault) {
  // Verb, its command line, short options, the output's name.
  const struct {
    Verb V;
    const char* Line;
    const char* Short;
    const char* Want;
  } Cases[] = {
      {Verb::kMake, "make art/Card.PNG", "o:", "art/Card.pic"},
      {Verb::kMake, "make .png", "o:", ".png.pic"},
      {Verb::kMake, "make card.gif -o out.pic", "o:", "out.pic"},
      {Verb::kConvert, "convert card.PiC", "o:", "card.bin"},
      {Verb::kConvert, "convert card", "o:", "card.bin"},
      {Verb::kRender, "render card.pic", "o:w:", "card.pic.png"},
      {Verb::kPeek, "peek -w 2 -n 2 rom.bin 0x1F0h", "o:w:n:H:", "rom.bin.1f0.png"},
  };
  for (const auto& C : Cases) {
    Parsed P;
    Parse(C.Line, C.Short, &P);
    ASSERT_EQ(P.Status, kOk) << C.Line;
    EXPECT_EQ(outname(P.A, C.V), C.Want) << C.Line;
  }
}

}  // namespace

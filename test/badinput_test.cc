// Hostile command lines, end to end, for both programs: unusual file names and paths up to the
// system's limit, one file under two names, offsets at and past the signed 32-bit limits, and
// arguments that are not wholly an offset.
// Each run must print its documented line and status and leave the files as they were or merged.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "programs.h"
#include "test.h"

namespace {

class BadInputTest : public TempDirTest, public testing::WithParamInterface<Program> {
 protected:
  static RunResult Run(const std::string& Rom, const std::string& Second, const std::string& Off,
                       const std::string& Cwd) {
    return RunProgram({GetParam().Bin, Rom, Second, Off}, Cwd);
  }
  static std::string Banner(const std::string& Shown) {
    return GetParam().Banner + Shown + " \n\n";
  }
  // What a run on plainly named files in a directory of their own prints and leaves.
  void PlainRun(const Bytes& Rom, const std::string& Off, bool SameFile) {
    std::filesystem::create_directory(Path("plain"));
    WriteBytes(Path("plain/rom"), Rom);
    WriteBytes(Path("plain/second"), GetParam().Second());
    Plain = Run("rom", SameFile ? "rom" : "second", Off, Path("plain"));
    ASSERT_EQ(Plain.Status, 0) << Plain.Out;
    PlainRom = ReadBytes(Path("plain/rom"));
    std::filesystem::remove_all(Path("plain"));
  }

  const Bytes Old = Ramp(4099, 0x30);
  RunResult Plain;
  Bytes PlainRom;
};

// A directory path below `Dir` whose length is `Length`, made of long components.
std::string DeepDirectory(const std::string& Dir, size_t Length) {
  std::string Deep = Dir;
  while (Deep.size() < Length) {
    // Components of at most 201 bytes, the last two shared out so that none is empty.
    const size_t Left = Length - Deep.size();
    const size_t Part = Left > 402 ? 200 : Left > 201 ? Left / 2 : Left - 1;
    Deep += "/" + std::string(Part, 'd');
    std::filesystem::create_directory(Deep);
  }
  return Deep;
}

TEST_P(BadInputTest, UnusualNamesMergeLikePlainOnes) {
  PlainRun(Old, "10", false);
  const std::string Name255(255, 'r');
  // Up to PATH_MAX - 1 characters: a 255-byte name in a directory that fills the path.
  const std::string Deep = DeepDirectory(Dir, PATH_MAX - 1 - 256);
  const std::string DeepRom = Deep + "/" + Name255;
  const std::string DeepSecond = Deep + "/" + std::string(255, 's');
  ASSERT_EQ(DeepRom.size(), size_t{PATH_MAX - 1});
  // ROM image argument, second argument.
  const std::pair<std::string, std::string> Cases[] = {
      {"rom with spaces", " second  file "},
      {"-rom", "--second"},
      {"\xC3\xA9t\xC3\xA9.rom", "\xFF\xFE\x80\x01.bin"},
      {"*?[rom]", "$(second)"},
      {Name255, std::string(255, 's')},
      {DeepRom, DeepSecond},
  };
  for (const auto& [Rom, Second] : Cases) {
    const std::string Label = Rom.substr(0, 40) + " (" + std::to_string(Rom.size()) + " bytes)";
    const std::string RomPath = Rom[0] == '/' ? Rom : Path(Rom);
    const std::string SecondPath = Second[0] == '/' ? Second : Path(Second);
    WriteBytes(RomPath, Old);
    WriteBytes(SecondPath, GetParam().Second());
    const RunResult R = Run(Rom, Second, "10", Dir);
    EXPECT_EQ(R.Out, Plain.Out) << Label;
    EXPECT_EQ(R.Status, 0) << Label;
    EXPECT_TRUE(ReadBytes(RomPath) == PlainRom) << Label;
    EXPECT_EQ(ReadBytes(SecondPath), GetParam().Second()) << Label;
    std::filesystem::remove(RomPath);
    std::filesystem::remove(SecondPath);
  }
  // No temporary file stays behind, in the directory or the deep one.
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Dir)) {
    EXPECT_TRUE(Entry.is_directory()) << "left behind: " << Entry.path().filename();
  }
}

TEST_P(BadInputTest, PathsPastTheLimit) {
  // A path longer than the system takes cannot be opened: the file error. A path the system
  // takes, even with no room for the temporary name beside it, is rewritten: the temporary name
  // is made relative to the directory the run holds open.
  PlainRun(Old, "10", false);
  const std::string Deep = DeepDirectory(Dir, PATH_MAX - 1 - 4);
  const std::string AtLimit = Deep + "/rom";
  ASSERT_EQ(AtLimit.size(), size_t{PATH_MAX - 1});
  WriteBytes(Path("second"), GetParam().Second());
  const std::string PastLimit = Deep + "/./rom";
  // ROM image argument, output, exit status, whether the image is merged.
  const struct {
    std::string Rom;
    std::string Out;
    int Status;
    bool Merged;
  } Cases[] = {
      {PastLimit, Banner("10") + " File Error\n", 1, false},
      {AtLimit, Plain.Out, 0, true},
  };
  for (const auto& Case : Cases) {
    WriteBytes(AtLimit, Old);
    const RunResult R = Run(Case.Rom, "second", "10", Dir);
    EXPECT_EQ(R.Out, Case.Out) << Case.Rom.size() << " bytes";
    EXPECT_EQ(R.Status, Case.Status) << Case.Rom.size() << " bytes";
    EXPECT_TRUE(ReadBytes(AtLimit) == (Case.Merged ? PlainRom : Old))
        << Case.Rom.size() << " bytes";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Deep), {}), 1);
  }
}

TEST_P(BadInputTest, OneFileUnderTwoNames) {
  // The image given again as ./rom, through a symbolic link and by its absolute path merges as
  // when it is named twice alike.
  const Bytes Rom = Ramp(200, 0x21);
  PlainRun(Rom, "0", true);
  ASSERT_EQ(::symlink("rom", Path("link").c_str()), 0);
  for (const std::string& Second : {std::string("./rom"), std::string("link"), Path("rom")}) {
    WriteBytes(Path("rom"), Rom);
    const RunResult R = Run("rom", Second, "0", Dir);
    EXPECT_EQ(R.Out, Plain.Out) << Second;
    EXPECT_EQ(R.Status, 0) << Second;
    EXPECT_TRUE(ReadBytes(Path("rom")) == PlainRom) << Second;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"link", "rom"})) << Second;
  }
}

TEST_P(BadInputTest, OffsetsAtAndPastThe32BitLimitsAreRangeErrors) {
  // Offset argument, offset in the banner and the error. The merged length is odd, so the last
  // word is rounded up: no end may wrap around past the limit.
  const std::pair<const char*, const char*> Cases[] = {
      {"7fffffff", "7fffffff"},
      {"7ffffffe", "7ffffffe"},
      {"7fffffd0", "7fffffd0"},
      {"80000000", "7fffffff"},
      {"ffffffff", "7fffffff"},
      {"100000001", "7fffffff"},
      {"ffffffffffffffffffff", "7fffffff"},
      {"-1", "ffffffff"},
      {"-80000000", "80000000"},
      {"-80000001", "80000000"},
      {"-ffffffffffffffffffff", "80000000"},
      {"1004", "1004"},
  };
  for (const auto& [Arg, Shown] : Cases) {
    WriteBytes(Path("rom"), Old);
    WriteBytes(Path("second"), GetParam().Second());
    const RunResult R = Run("rom", "second", Arg, Dir);
    EXPECT_EQ(R.Out, Banner(Shown) + " Range Error: " + std::to_string(GetParam().Merged) +
                         " bytes at " + Shown + " do not fit in 4099 bytes\n")
        << "offset " << Arg;
    EXPECT_EQ(R.Status, 1) << "offset " << Arg;
    EXPECT_TRUE(ReadBytes(Path("rom")) == Old) << "offset " << Arg;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"})) << "offset " << Arg;
  }
}

TEST_P(BadInputTest, AnArgumentThatIsNotWhollyAnOffsetIsAWrongCommandLine) {
  // A mistyped offset (an unset variable, a doubled prefix, a stray character) must not merge at 0
  // or at the digits before the mistake, over the image's head: it is refused as a wrong argument
  // count is. The files exist and would merge.
  // No digit; a lone prefix (0x$(OFF) with OFF unset); a second prefix, or anything else after the
  // digits but an h and blanks.
  const char* const Refused[] = {
      "",      "   ",  "\t",   "zz",    "g1",     "x100",  "X100",  "h100",     "-",   "+",
      " -",    "+-1",  "-+1",  " - 1",  "$OFF",   "0x",    "0X",    "0x ",      "-0x", "0x0x800",
      "00x10", "800q", "80 0", "0x80g", "0x 800", "800hh", "800 h", "8\302\240"};
  for (const char* Arg : Refused) {
    WriteBytes(Path("rom"), Old);
    WriteBytes(Path("second"), GetParam().Second());
    const RunResult R = Run("rom", "second", Arg, Dir);
    EXPECT_EQ(R.Out, "param error\nusage: xxx src1 src2 offset") << "offset \"" << Arg << "\"";
    EXPECT_EQ(R.Status, 255) << "offset \"" << Arg << "\"";
    EXPECT_TRUE(ReadBytes(Path("rom")) == Old) << "offset \"" << Arg << "\"";
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"})) << "offset \"" << Arg << "\"";
  }
  // Offset argument, the plain spelling it merges as: the sign, prefix, suffix, letter case and
  // blanks the whole argument may hold, a CR LF script's carriage return included; upper-case
  // letters with no decimal digit before them.
  const std::pair<const char*, const char*> Read[] = {
      {"-0", "0"},      {"\t+0", "0"},       {"100h", "100"},  {"  800", "800"},  {"0x800H", "800"},
      {"800\r", "800"}, {"800 \t\n", "800"}, {"FF00", "ff00"}, {"+0XAbC", "abc"},
  };
  const Bytes Big = Ramp(0x10000 + 4099, 0x30);
  for (const auto& [Arg, Plainly] : Read) {
    PlainRun(Big, Plainly, false);
    WriteBytes(Path("rom"), Big);
    WriteBytes(Path("second"), GetParam().Second());
    const RunResult R = Run("rom", "second", Arg, Dir);
    EXPECT_EQ(R.Out, Plain.Out) << "offset \"" << Arg << "\"";
    EXPECT_EQ(R.Status, 0) << "offset \"" << Arg << "\"";
    EXPECT_TRUE(ReadBytes(Path("rom")) == PlainRom) << "offset \"" << Arg << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, BadInputTest, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& P) { return P.param.Name; });

}  // namespace

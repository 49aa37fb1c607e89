/*
 * Drives `run` from argument vector to exit status inside the test process, against real files in
 * the fixture's directory. `RunTest::Run` builds the vector, captures the report in a memory
 * stream and reads the image back, so each test can compare text, status and ROM bytes together.
 * One test pins the refusal of a wrong argument count with literal values; the other takes its
 * expectations from `refrun`, fed the same inputs as the files on disk.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "convert16.h"
#include "test.h"

namespace {

// The text `run` printed, the status it returned, and the ROM image it left.
struct Ran {
  std::string Out;
  int Status;
  Bytes Rom;
};

class RunTest : public TempDirTest {
 protected:
  // Runs the driver on `Args` as lodrane (no step) or quorvin (the picture step).
  Ran Run(bool Picture, std::vector<std::string> Args) {
    // These pointers lead into the strings of `Args`, which is a by-value copy, so they stay valid
    // and writable until this method returns.
    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Picture ? "quorvin" : "lodrane"));
    for (std::string& Arg : Args) Argv.push_back(Arg.data());
    // The closing null is left out of argc by the `size() - 1` below: three arguments give five
    // entries and argc 4.
    Argv.push_back(nullptr);
    char* Text = nullptr;
    size_t Length = 0;
    std::FILE* Out = ::open_memstream(&Text, &Length);
    EXPECT_NE(Out, nullptr);
    const int Status = Picture ? run(static_cast<int>(Argv.size() - 1), Argv.data(),
                                     "Merging PICTURE to ROM at", convertpicture, Out)
                               : run(static_cast<int>(Argv.size() - 1), Argv.data(),
                                     "Merging files at", plainsource, Out);
    // The close must come before `Text` and `Length` are read, since it flushes the stream and
    // brings both up to date.
    EXPECT_EQ(std::fclose(Out), 0);
    Ran Result{std::string(Text, Length), Status, ReadBytes(Path("rom"))};
    std::free(Text);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream allocates with malloc
    return Result;
  }
};

TEST_F(RunTest, WrongArgumentCount) {
  WriteBytes(Path("rom"), Ramp(8));
  for (const bool Picture : {false, true}) {
    // With the program name this makes argc 3, where `run` wants 4.
    const Ran R = Run(Picture, {Path("rom"), Path("rom")});
    EXPECT_EQ(R.Out, "param error\nusage: xxx src1 src2 offset") << Picture;
    EXPECT_EQ(R.Status, -1) << Picture;
    EXPECT_EQ(R.Rom, Ramp(8)) << Picture;
  }
}

TEST_F(RunTest, WholeRunsFollowTheRules) {
  // Program, ROM image, source or picture file (empty: missing), offset argument.
  const struct {
    bool Picture;
    Bytes Rom;
    Bytes Source;
    // Read as hexadecimal: "38" is 56, so 16 source bytes would end at 72, past a 64-byte image.
    const char* Arg;
  } Cases[] = {
      {false, Ramp(64), Ramp(16, 0x80), "10"},
      {false, Ramp(64), Ramp(7, 0x80), "0x21"},
      {false, Ramp(64), Ramp(16, 0x80), "38"},
      {false, Ramp(64), Ramp(16, 0x80), "-2"},
      {false, Ramp(64), {}, "0"},
      {false, Ramp(64), Ramp(16, 0x80), ""},
      {false, Ramp(64), Ramp(16, 0x80), "x10"},
      {true, Ramp(128), Ramp(80 + 35, 0x40), " -"},
      {false, {}, Ramp(4), "0"},
      {true, Ramp(128), Ramp(80 + 35, 0x40), "10"},
      {true, Ramp(128), Ramp(80 + 34, 0x40), "1"},
      {true, Ramp(128), Ramp(79), "0"},
      {true, Ramp(128), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}, "0"},
      {true, Ramp(40), Ramp(80 + 40), "0"},
  };
  for (const auto& Case : Cases) {
    const std::string Label = std::string(Case.Picture ? "quorvin" : "lodrane") + ", " +
                              std::to_string(Case.Rom.size()) + "-byte image, " +
                              std::to_string(Case.Source.size()) + "-byte source at " + Case.Arg;
    // Both files go first, or a case with an empty entry would find the previous case's file
    // instead of a missing one.
    std::filesystem::remove(Path("rom"));
    std::filesystem::remove(Path("src"));
    if (!Case.Rom.empty()) WriteBytes(Path("rom"), Case.Rom);
    if (!Case.Source.empty()) WriteBytes(Path("src"), Case.Source);
    const Ran R = Run(Case.Picture, {Path("rom"), Path("src"), Case.Arg});
    const RefRun Want = refrun(Case.Picture, Case.Rom, Case.Source, Case.Arg);
    EXPECT_EQ(R.Out, Want.Out) << Label;
    EXPECT_EQ(R.Status, Want.Status) << Label;
    EXPECT_EQ(Hex(R.Rom), Hex(Want.Rom)) << Label;
  }
}

}  // namespace

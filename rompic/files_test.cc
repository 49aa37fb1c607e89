// rompic's inputs opened and read, with the reasons it gives, and its outputs never written over
// an input.
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "test.h"
#include "usage.h"

namespace {

class FilesTest : public TempDirTest {};

// Each refusal has a file of its own, and the two lengths either side of the limit show that it is
// exact.
TEST_F(FilesTest, OpenInputSaysWhyAFileCannotBeRead) {
  WriteBytes(Path("five"), Ramp(5));
  WriteBytes(Path("empty"), {});
  std::filesystem::create_directory(Path("dir"));
  // Nothing opens the fifo for writing, so this case also needs an open that does not wait for a
  // writer.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // Sparse files at the longest length an input may have and one byte past it.
  for (const auto& [Name, Length] :
       {std::pair<std::string, int64_t>{"longest", 0x7FFFFFFF}, {"longer", 0x80000000}}) {
    WriteBytes(Path(Name), {});
    ASSERT_EQ(::truncate(Path(Name).c_str(), Length), 0) << Name;
  }
  // Name, why it cannot be read (empty: it can), its length when it can.
  const struct {
    const char* Name;
    std::string Why;
    int32_t Size;
  } Cases[] = {
      {"five", "", 5},
      {"longest", "", 0x7FFFFFFF},
      {"longer", "longer than 2147483647 bytes", 0},
      {"empty", "empty file", 0},
      {"fifo", "not a regular file", 0},
      {"dir", std::strerror(EISDIR), 0},
      {"missing", std::strerror(ENOENT), 0},
      {"five/x", std::strerror(ENOTDIR), 0},
  };
  for (const auto& C : Cases) {
    // A new Input each round, so that its descriptor is closed before the next file is opened.
    Input In;
    EXPECT_EQ(openinput(Path(C.Name), &In), C.Why) << C.Name;
    // openinput sets the size last, so a refused file has none to compare.
    if (C.Why.empty()) {
      EXPECT_EQ(In.Size, C.Size) << C.Name;
    }
  }
}

TEST_F(FilesTest, AnInputThatShrankWhileReadSaysItChanged) {
  const Bytes Data = Ramp(100);
  WriteBytes(Path("rom"), Data);
  Input Rom;
  ASSERT_EQ(openinput(Path("rom"), &Rom), "");
  // Cut after the open: `Rom` still holds the length 100 while its descriptor leads to 40 bytes.
  ASSERT_EQ(::truncate(Path("rom").c_str(), 40), 0);
  const std::string Changed = "shorter than its length: it changed while it was read";
  Bytes Got(100, 0);
  EXPECT_EQ(readinput(Rom, 0, Got.data(), 100), Changed);
  // The bytes before the new end are delivered although the read as a whole fails.
  EXPECT_EQ(Bytes(Got.begin(), Got.begin() + 40), Bytes(Data.begin(), Data.begin() + 40));
  MergePlan Plan{};
  Plan.Off = 30;
  // 30 + 10 ends exactly at the new end, so this read succeeds although the file shrank.
  Plan.Bytes = 10;
  Buffer Laid;
  ASSERT_EQ(readlaid(Rom, Plan, &Laid), "");
  EXPECT_EQ(Bytes(Laid.get(), Laid.get() + 10), Bytes(Data.begin() + 30, Data.begin() + 40));
  // One byte more reaches 41, past the end.
  Plan.Bytes = 11;
  EXPECT_EQ(readlaid(Rom, Plan, &Laid), Changed);
}

TEST_F(FilesTest, AnOutputIsNeverWrittenOverAnInputByAnyName) {
  const Bytes Old = Ramp(8);
  WriteBytes(Path("in.pic"), Old);
  // A hard link shares no text with the input's name, so comparing names would miss it.
  ASSERT_EQ(::link(Path("in.pic").c_str(), Path("hard.pic").c_str()), 0);
  const Bytes New = Ramp(3, 0x40);
  testing::internal::CaptureStderr();
  EXPECT_EQ(writeout(Path("hard.pic"), New.data(), 3, {Path("in.pic")}), kUsageError);
  const std::string Said = testing::internal::GetCapturedStderr();
  // Only the first line is compared, whatever else is printed after it.
  EXPECT_EQ(Said.substr(0, Said.find('\n')),
            "rompic: " + Path("hard.pic") + ": is an input, never written");
  EXPECT_EQ(ReadBytes(Path("in.pic")), Old);
  // The same input list does not stop a name that leads to no file yet.
  EXPECT_EQ(writeout(Path("out.bin"), New.data(), 3, {Path("in.pic")}), kOk);
  EXPECT_EQ(ReadBytes(Path("out.bin")), New);
}

}  // namespace

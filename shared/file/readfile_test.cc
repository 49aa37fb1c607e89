#include "file/readfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test.h"

namespace {

class ReadFileTest : public TempDirTest {};

TEST_F(ReadFileTest, ReadsEveryByteExactly) {
  // Label, file content.
  const struct {
    const char* Label;
    Bytes Content;
  } Cases[] = {
      {"one byte", {0x42}},
      {"line ends, end-of-file mark, NUL and FF", {0x0D, 0x0A, 0x1A, 0x00, 0xFF}},
      {"more than one buffer's worth", Ramp(300001, 7)},
  };
  for (const auto& Case : Cases) {
    const std::string Name = Path("file");
    WriteBytes(Name, Case.Content);
    int32_t Size = -5;
    const Buffer Adr = readfile(Name.c_str(), &Size);
    ASSERT_TRUE(Adr) << Case.Label;
    EXPECT_EQ(Size, static_cast<int32_t>(Case.Content.size())) << Case.Label;
    EXPECT_EQ(Bytes(Adr.get(), Adr.get() + Size), Case.Content) << Case.Label;
    EXPECT_EQ(ReadBytes(Name), Case.Content) << Case.Label << ": reading changed the file";
  }
}

TEST_F(ReadFileTest, GivesNoBufferForWhatIsNoReadableFile) {
  WriteBytes(Path("empty"), {});
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("dir"));
  // A sparse file one byte past the longest length the buffers can hold.
  WriteBytes(Path("huge"), {});
  ASSERT_EQ(::truncate(Path("huge").c_str(), int64_t{INT32_MAX} + 1), 0);

  // Label, name, length stored (7 when nothing is stored).
  const struct {
    const char* Label;
    std::string Name;
    int32_t Size;
  } Cases[] = {
      {"missing file", Path("missing"), 7},
      {"empty file", Path("empty"), 0},
      {"directory", Path("dir"), 7},
      {"FIFO without a writer (must not block)", Path("fifo"), 7},
      {"character device", "/dev/null", 7},
      {"longer than 2147483647 bytes", Path("huge"), 7},
  };
  for (const auto& Case : Cases) {
    int32_t Size = 7;
    EXPECT_FALSE(readfile(Case.Name.c_str(), &Size)) << Case.Label;
    EXPECT_EQ(Size, Case.Size) << Case.Label;
  }
}

TEST_F(ReadFileTest, ExistFileTellsWhetherAFileOpens) {
  WriteBytes(Path("empty"), {});
  EXPECT_EQ(exist_file(Path("empty").c_str()), 1);
  EXPECT_EQ(exist_file(Path("missing").c_str()), 0);
}

TEST_F(ReadFileTest, FileSizeMeasuresWithoutMovingThePosition) {
  WriteBytes(Path("file"), Ramp(10));
  const int Fh = ::open(Path("file").c_str(), O_RDONLY);
  // cppcheck-suppress resourceLeak ; a failed open leaves no descriptor to close
  ASSERT_GE(Fh, 0);
  // The descriptor is closed before any assertion can return from the test.
  const off_t Moved = ::lseek(Fh, 3, SEEK_SET);
  const int64_t Size = filesize(Fh);
  const off_t Position = ::lseek(Fh, 0, SEEK_CUR);
  ::close(Fh);
  ASSERT_EQ(Moved, 3);
  EXPECT_EQ(Size, 10);
  EXPECT_EQ(Position, 3);
}

TEST_F(ReadFileTest, GivesNoBufferForAFileThatDeliversLessThanItsLength) {
  // A file of the kernel's own (sysfs) claims a length of a page and delivers a few bytes: what
  // arrived is no file of that length, and a buffer of it would be mostly bytes never read.
  std::string Name;
  for (const char* Candidate : {"/sys/kernel/uevent_seqnum", "/sys/devices/system/cpu/online",
                                "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    struct stat St {};
    if (::stat(Candidate, &St) == 0 && S_ISREG(St.st_mode) &&
        static_cast<off_t>(ReadBytes(Candidate).size()) < St.st_size) {
      Name = Candidate;
      break;
    }
  }
  SKIP_OR_FAIL_IF(Name.empty()) << "needs a sysfs file that is shorter than its length (/sys)";
  int32_t Size = 7;
  EXPECT_FALSE(readfile(Name.c_str(), &Size)) << Name;
}

}  // namespace

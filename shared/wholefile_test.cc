#include "wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test.h"

namespace {

class WholeFileTest : public TempDirTest {};

TEST_F(WholeFileTest, ReadsEveryByteExactly) {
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

TEST_F(WholeFileTest, GivesNoBufferForWhatIsNoReadableFile) {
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

TEST_F(WholeFileTest, ExistFileTellsWhetherAFileOpens) {
  WriteBytes(Path("empty"), {});
  EXPECT_EQ(exist_file(Path("empty").c_str()), 1);
  EXPECT_EQ(exist_file(Path("missing").c_str()), 0);
}

TEST_F(WholeFileTest, FileSizeMeasuresWithoutMovingThePosition) {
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

TEST_F(WholeFileTest, WritefileReplacesContentAtTheSameLength) {
  const std::string Name = Path("rom");
  WriteBytes(Name, Bytes(5, 0x00));
  ASSERT_EQ(::chmod(Name.c_str(), 0640), 0);
  // The buffer is longer than the file: only the file's length is written.
  const Bytes New = {0x0D, 0x0A, 0x1A, 0x00, 0xFF, 0x99, 0x99};
  EXPECT_EQ(writefile(Name.c_str(), New.data(), 5), kWriteOk);
  EXPECT_EQ(Hex(ReadBytes(Name)), "0D 0A 1A 00 FF");
  struct stat St {};
  ASSERT_EQ(::stat(Name.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"rom"}) << "a temporary file was left";
}

TEST_F(WholeFileTest, ReadThenWriteLeavesTheFileAsItWas) {
  const std::string Name = Path("rom");
  const Bytes Content = Ramp(4099, 0xF0);
  WriteBytes(Name, Content);
  int32_t Size = 0;
  const Buffer Adr = readfile(Name.c_str(), &Size);
  ASSERT_TRUE(Adr);
  EXPECT_EQ(writefile(Name.c_str(), Adr.get(), Size), kWriteOk);
  EXPECT_EQ(ReadBytes(Name), Content);
}

TEST_F(WholeFileTest, WritefileThroughALinkKeepsTheLink) {
  std::filesystem::create_directory(Path("real"));
  WriteBytes(Path("real/rom"), Bytes(4, 0));
  std::filesystem::create_symlink("real/rom", Path("link"));
  const Bytes New = {1, 2, 3, 4};
  EXPECT_EQ(writefile(Path("link").c_str(), New.data(), 4), kWriteOk);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  EXPECT_EQ(ReadBytes(Path("real/rom")), New);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link", "real"}));
  EXPECT_EQ(std::filesystem::directory_iterator(Path("real"))->path().filename(), "rom");
}

TEST_F(WholeFileTest, WritefileRefusesAFileThatChanged) {
  const Bytes New = {1, 2, 3, 4};
  // Label, what the file holds when the rewrite begins, result.
  const struct {
    const char* Label;
    Bytes Now;
    WriteResult Want;
  } Cases[] = {
      {"grown since it was read", Bytes(5, 9), kWriteChanged},
      {"shrunk since it was read", Bytes(3, 9), kWriteChanged},
  };
  for (const auto& Case : Cases) {
    WriteBytes(Path("rom"), Case.Now);
    EXPECT_EQ(writefile(Path("rom").c_str(), New.data(), 4), Case.Want) << Case.Label;
    EXPECT_EQ(ReadBytes(Path("rom")), Case.Now) << Case.Label;
  }
  EXPECT_EQ(writefile(Path("missing").c_str(), New.data(), 4), kWriteFailed);
  std::filesystem::create_directory(Path("dir"));
  EXPECT_EQ(writefile(Path("dir").c_str(), New.data(), 4), kWriteFailed);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dir", "rom"}));
}

}  // namespace

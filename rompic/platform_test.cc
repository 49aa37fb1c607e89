// What rompic asks of the system: what names lead to, the facts behind its reasons for an
// unreadable file and its check that an output names no input, and inputs opened and read.
#include "platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "test.h"

namespace {

class PlatformTest : public TempDirTest {};

TEST_F(PlatformTest, SaysWhatANameLeadsTo) {
  WriteBytes(Path("file"), Ramp(5));
  WriteBytes(Path("empty"), {});
  std::filesystem::create_directory(Path("dir"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("file", Path("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", Path("dangling").c_str()), 0);
  // Name, errno expected, regular, length.
  const struct {
    const char* Name;
    int Error;
    bool Regular;
    int64_t Length;
  } Cases[] = {
      {"file", 0, true, 5},
      {"empty", 0, true, 0},
      {"link", 0, true, 5},
      {"dir", 0, false, -1},
      {"fifo", 0, false, -1},
      {"missing", ENOENT, false, -1},
      {"dangling", ENOENT, false, -1},
      {"file/x", ENOTDIR, false, -1},
  };
  for (const auto& C : Cases) {
    const FileInfo I = fileinfo(Path(C.Name).c_str());
    EXPECT_EQ(I.Error, C.Error) << C.Name;
    EXPECT_EQ(I.Regular, C.Regular) << C.Name;
    if (C.Length >= 0) {
      EXPECT_EQ(I.Length, C.Length) << C.Name;
    }
  }
}

TEST_F(PlatformTest, SameFileByAnyNameButNotByContent) {
  WriteBytes(Path("a"), Ramp(5));
  WriteBytes(Path("copy"), Ramp(5));
  ASSERT_EQ(::link(Path("a").c_str(), Path("hard").c_str()), 0);
  ASSERT_EQ(::symlink("a", Path("soft").c_str()), 0);
  // The other name, whether it is the same file as a.
  const struct {
    std::string Other;
    bool Same;
  } Cases[] = {{Path("a"), true},    {Dir + "/./a", true},  {Path("hard"), true},
               {Path("soft"), true}, {Path("copy"), false}, {Path("missing"), false},
               {Dir, false}};
  for (const auto& C : Cases) {
    EXPECT_EQ(samefile(Path("a").c_str(), C.Other.c_str()), C.Same) << C.Other;
    EXPECT_EQ(samefile(C.Other.c_str(), Path("a").c_str()), C.Same) << C.Other;
  }
  EXPECT_FALSE(samefile(Path("missing").c_str(), Path("missing").c_str()));
}

TEST_F(PlatformTest, OpensAnInputAndReadsItAtAnyOffset) {
  WriteBytes(Path("file"), Ramp(10));
  std::filesystem::create_directory(Path("dir"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // Name, errno expected, regular.
  const struct {
    const char* Name;
    int Error;
    bool Regular;
  } Cases[] = {{"file", 0, true},
               {"missing", ENOENT, false},
               {"dir", EISDIR, false},
               {"fifo", 0, false}};  // opened without waiting for a writer
  for (const auto& C : Cases) {
    FileInfo I;
    const int Fd = openread(Path(C.Name).c_str(), &I);
    EXPECT_EQ(Fd >= 0, C.Error == 0) << C.Name;
    EXPECT_EQ(I.Error, C.Error) << C.Name;
    EXPECT_EQ(I.Regular, C.Regular) << C.Name;
    if (Fd >= 0) {
      EXPECT_EQ(::close(Fd), 0) << C.Name;
    }
  }
  FileInfo I;
  const int Fd = openread(Path("file").c_str(), &I);
  ASSERT_GE(Fd, 0);
  EXPECT_EQ(I.Length, 10);
  // Offset, bytes asked for, bytes expected: a read at an offset moves no position.
  const struct {
    int64_t At;
    size_t N;
    Bytes Want;
  } Reads[] = {{7, 2, {7, 8}}, {0, 3, {0, 1, 2}}, {8, 5, {8, 9}}, {10, 4, {}}, {99, 1, {}}};
  for (const auto& R : Reads) {
    Bytes Got(R.N, 0xEE);
    const int64_t N = readat(Fd, Got.data(), R.N, R.At);
    ASSERT_GE(N, 0) << R.At;
    Got.resize(static_cast<size_t>(N));
    EXPECT_EQ(Hex(Got), Hex(R.Want)) << R.At;
  }
  EXPECT_EQ(::close(Fd), 0);
}

}  // namespace

#include "pnginput.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test.h"

namespace {

class PngInputTest : public TempDirTest {};

// A file opened for reading, closed when the test leaves it, after a failed assertion too.
struct Opened {
  explicit Opened(const std::string& Name) : Fd(::open(Name.c_str(), O_RDONLY)) {}
  ~Opened() {
    if (Fd >= 0) ::close(Fd);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  int Fd;  // the descriptor, or -1
};

TEST_F(PngInputTest, ReadsAPieceFromMemoryOrAFileAndSaysWhyNot) {
  const Bytes Ten = Ramp(10);
  WriteBytes(Path("ten"), Ten);
  std::filesystem::create_directory(Path("dir"));
  const Opened File(Path("ten"));
  const Opened Folder(Path("dir"));
  ASSERT_GE(File.Fd, 0);
  ASSERT_GE(Folder.Fd, 0);
  PngInput Memory;
  Memory.Adr = Ten.data();
  Memory.Size = 10;
  PngInput Open;
  Open.Fd = File.Fd;
  Open.Size = 10;
  PngInput Longer = Open;  // a file said to be longer than it is: it ends first
  Longer.Size = 20;
  PngInput Unreadable;
  Unreadable.Fd = Folder.Fd;
  Unreadable.Size = 10;
  // Label, input, offset, bytes asked for, the reason expected, the bytes expected.
  const struct {
    const char* Label;
    PngInput In;
    int64_t At;
    size_t N;
    std::string Why;
    Bytes Want;
  } Cases[] = {
      {"memory", Memory, 7, 3, "", {7, 8, 9}},
      {"memory, past the end", Memory, 8, 3, "short", {}},
      {"memory, before the start", Memory, -1, 2, "short", {}},
      {"file", Open, 2, 4, "", {2, 3, 4, 5}},
      {"file, past its length", Open, 9, 2, "short", {}},
      {"file ending before its length", Longer, 8, 4, "short", {}},
      {"a directory", Unreadable, 0, 4, "cannot be read: Is a directory", {}},
  };
  for (const auto& C : Cases) {
    Bytes Got(C.N, 0xEE);
    EXPECT_EQ(inputbytes(C.In, C.At, Got.data(), C.N, "short"), C.Why) << C.Label;
    if (C.Why.empty()) {
      EXPECT_EQ(Hex(Got), Hex(C.Want)) << C.Label;
    }
  }
}

}  // namespace

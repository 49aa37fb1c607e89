#include "file/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file/fd.h"
#include "test.h"

namespace {

class CopyTest : public TempDirTest {
 protected:
  // Makes file "image" of `Length` bytes holding `Data` at each of `At`, holes elsewhere.
  void MakeSparse(int64_t Length, const std::vector<int64_t>& At, const Bytes& Data) {
    WriteBytes(Path("image"), {});
    const file::Fd Out(::open(Path("image").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(Out);
    for (const int64_t Pos : At)
      ASSERT_TRUE(file::WriteAt(Out.get(), Data.data(), static_cast<int64_t>(Data.size()), Pos));
    ASSERT_EQ(::ftruncate(Out.get(), Length), 0);
  }
  // Copies "image" into a new empty file "new" as the rewrite does, the words at [Off, End).
  file::Copied Copy(int64_t Off, int64_t End) {
    WriteBytes(Path("new"), {});
    const file::Fd In(::open(Path("image").c_str(), O_RDONLY | O_CLOEXEC));
    const file::Fd Out(::open(Path("new").c_str(), O_RDWR | O_CLOEXEC));
    struct stat St {};
    if (!In || !Out || ::fstat(In.get(), &St) != 0) return file::Copied::kWriteFailed;
    return file::CopyImage(In.get(), St.st_size, Out.get(), Off, End);
  }
};

// The data regions of file `Name`, as "START-END" pairs, from SEEK_DATA and SEEK_HOLE.
std::string DataMap(const std::string& Name) {
  const file::Fd Fh(::open(Name.c_str(), O_RDONLY | O_CLOEXEC));
  std::string Map;
  for (off_t Pos = 0;;) {
    const off_t Data = ::lseek(Fh.get(), Pos, SEEK_DATA);
    if (Data < 0) break;
    Pos = ::lseek(Fh.get(), Data, SEEK_HOLE);
    Map += std::to_string(Data >> 20) + "-" + std::to_string(Pos >> 20) + "M ";
  }
  return Map;
}

constexpr int64_t kMiB = int64_t{1} << 20;

TEST_F(CopyTest, KeepsTheBytesTheLengthAndTheHoles) {
  // A 1 MiB block of data at 0, 8 and (when the image ends in data) 15 MiB of a 16 MiB image.
  // The words lie at [Off, End): the bytes there need not be copied; all others must be.
  // Label, the way the copy is made (the fault strace puts on the in-kernel copy), whether the
  // image ends in data, the words' place.
  const struct {
    const char* Label;
    const char* Fault;
    bool EndsInData;
    int64_t Off, End;
  } Cases[] = {
      {"in the kernel, ending in a hole", "", false, 8 * kMiB + 5, 8 * kMiB + 9},
      {"in the kernel, ending in data", "", true, 1, 3},
      {"in the kernel, words across a 2 MiB boundary", "", true, 2 * kMiB - 3, 6 * kMiB + 1},
      {"through a buffer, ending in a hole", "inject=copy_file_range:error=EXDEV", false, 0, 2},
      {"through a buffer, ending in data", "inject=copy_file_range:error=ENOSYS", true,
       9 * kMiB - 1, 9 * kMiB + 1},
  };
  for (const auto& Case : Cases) {
    SKIP_OR_FAIL_IF(*Case.Fault != '\0' && !WhyNoStrace().empty()) << WhyNoStrace();
    std::mt19937 Gen(20270103);
    const Bytes Block = RandomBytes(kMiB, Gen);
    std::vector<int64_t> At = {0, 8 * kMiB};
    if (Case.EndsInData) At.push_back(15 * kMiB);
    MakeSparse(16 * kMiB, At, Block);
    ASSERT_FALSE(HasFatalFailure());
    file::Copied Result = file::Copied::kWriteFailed;
    if (*Case.Fault == '\0') {
      Result = Copy(Case.Off, Case.End);
    } else {
      const int Status = TracedHere(
          {Case.Fault}, [this, &Case] { return static_cast<int>(Copy(Case.Off, Case.End)); });
      ASSERT_GE(Status, 0) << Case.Label;
      Result = static_cast<file::Copied>(Status);
    }
    ASSERT_EQ(Result, file::Copied::kOk) << Case.Label;
    Bytes Image = ReadBytes(Path("image"));
    Bytes New = ReadBytes(Path("new"));
    ASSERT_EQ(New.size(), Image.size()) << Case.Label;
    std::fill(Image.begin() + Case.Off, Image.begin() + Case.End, 0);
    std::fill(New.begin() + Case.Off, New.begin() + Case.End, 0);
    EXPECT_EQ(FirstDifference(New, Image), -1) << Case.Label;
    EXPECT_EQ(DataMap(Path("new")), DataMap(Path("image"))) << Case.Label;
  }
}

TEST_F(CopyTest, SaysWhyACopyFailed) {
  SKIP_OR_FAIL_IF(!WhyNoStrace().empty()) << WhyNoStrace();
  // Label, the fault strace puts on the copy's calls, what CopyImage must say.
  const struct {
    const char* Label;
    std::vector<std::string> Faults;
    file::Copied Want;
  } Cases[] = {
      {"the image ends before its length",
       {"inject=copy_file_range:retval=0"},
       file::Copied::kShort},
      {"the in-kernel copy fails part way",
       {"inject=copy_file_range:error=EIO:when=2"},
       file::Copied::kWriteFailed},
      {"the image cannot be read",
       {"inject=copy_file_range:error=EXDEV", "inject=pread64:error=EIO"},
       file::Copied::kReadFailed},
      {"the new file cannot be written",
       {"inject=copy_file_range:error=EXDEV", "inject=pwrite64:error=ENOSPC:when=2"},
       file::Copied::kWriteFailed},
      {"the new file cannot take the length",
       {"inject=ftruncate:error=EFBIG"},
       file::Copied::kWriteFailed},
      {"the clone fails for want of room",
       {"inject=ioctl:error=ENOSPC"},
       file::Copied::kWriteFailed},
  };
  // Two blocks of data apart: the in-kernel copy takes a call for each.
  MakeSparse(6 * kMiB, {0, 4 * kMiB}, Ramp(kMiB));
  ASSERT_FALSE(HasFatalFailure());
  for (const auto& Case : Cases) {
    const int Status = TracedHere(Case.Faults, [this] { return static_cast<int>(Copy(1, 3)); });
    EXPECT_EQ(Status, static_cast<int>(Case.Want)) << Case.Label;
  }
}

TEST_F(CopyTest, ClonesWhereTheFileSystemSharesBlocks) {
  UseXfs();
  if (IsSkipped() || HasFatalFailure()) return;
  MakeSparse(8 * kMiB, {0, 6 * kMiB}, Ramp(kMiB, 3));
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Copy(5, 7), file::Copied::kOk);
  EXPECT_EQ(ReadBytes(Path("new")), ReadBytes(Path("image")));
  EXPECT_EQ(DataMap(Path("new")), DataMap(Path("image")));
}

}  // namespace

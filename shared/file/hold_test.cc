#include "file/hold.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test.h"

namespace {

class HoldTest : public TempDirTest {};

TEST_F(HoldTest, RefusesWhatIsNoImage) {
  WriteBytes(Path("empty"), {});
  std::filesystem::create_directory(Path("dir"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // Name, the length held with and without AllowEmpty.
  const struct {
    const char* Name;
    int32_t Plain, AllowEmpty;
  } Cases[] = {{"missing", -1, -1}, {"empty", -1, 0}, {"dir", -1, -1}, {"fifo", -1, -1}};
  for (const auto& Case : Cases) {
    Image Img;
    EXPECT_EQ(file::HoldFile(Path(Case.Name).c_str(), false, &Img), Case.Plain) << Case.Name;
    Image Empty;
    EXPECT_EQ(file::HoldFile(Path(Case.Name).c_str(), true, &Empty), Case.AllowEmpty) << Case.Name;
  }
}

// Holds `Name` in a child process, which reports the length it held as its exit status once it
// holds it; -1 when it did not end so.
class SecondHolder {
 public:
  explicit SecondHolder(const std::string& Name) : Pid_(::fork()) {
    if (Pid_ == 0) {
      // The first holder's descriptors, whose lock this process would share, are not its own.
      ::close_range(3, ~0U, 0);
      Image Img;
      ::_exit(file::HoldFile(Name.c_str(), false, &Img) & 0xFF);
    }
  }
  SecondHolder(const SecondHolder&) = delete;
  SecondHolder& operator=(const SecondHolder&) = delete;
  // Ends the holder if it still waits, as when the test failed before the first let go.
  ~SecondHolder() {
    if (Pid_ > 0) ::kill(Pid_, SIGKILL);
    (void)Wait();
  }
  pid_t Pid() const { return Pid_; }
  int Wait() {
    int Status = 0;
    if (Pid_ <= 0 || ::waitpid(Pid_, &Status, 0) != Pid_) return -1;
    Pid_ = 0;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

 private:
  pid_t Pid_;
};

TEST_F(HoldTest, ASecondHolderWaitsAndTakesTheFileTheNameLeadsTo) {
  // Label, whether the first holder replaces the image (by a rename, as a run does) before it
  // lets go, the length the second holder must hold.
  const struct {
    const char* Label;
    bool Replace;
    int Want;
  } Cases[] = {{"the same file", false, 8}, {"replaced meanwhile", true, 5}};
  for (const auto& Case : Cases) {
    WriteBytes(Path("rom"), Bytes(8, 1));
    auto First = std::make_unique<Image>();
    ASSERT_EQ(file::HoldFile(Path("rom").c_str(), false, First.get()), 8) << Case.Label;
    SecondHolder Second(Path("rom"));
    ASSERT_GT(Second.Pid(), 0);
    EXPECT_TRUE(WaitInSyscall(Second.Pid(), SYS_flock))
        << Case.Label
        << ": the second holder does not wait for the lock: " << ProcessState(Second.Pid());
    if (Case.Replace) {
      WriteBytes(Path("new"), Bytes(5, 2));
      ASSERT_EQ(std::rename(Path("new").c_str(), Path("rom").c_str()), 0);
    }
    First.reset();
    EXPECT_EQ(Second.Wait(), Case.Want) << Case.Label;
  }
}

TEST_F(HoldTest, ALeaseOrAWatchSeesAnotherProgramsChange) {
  // Label, whether another descriptor has the image open for writing when it is held, the
  // change made (after it is held) and whether ChangedSince sees it with and without `Moved`.
  enum class Change { kNone, kWrite, kWriteTimesBack, kRename, kChmod };
  const struct {
    const char* Label;
    bool Writer;
    Change Made;
    bool Seen, SeenMoved;
  } Cases[] = {
      {"leased, unchanged", false, Change::kNone, false, false},
      {"leased, moved", false, Change::kRename, true, false},
      {"leased, mode changed", false, Change::kChmod, true, true},
      {"watched, unchanged", true, Change::kNone, false, false},
      {"watched, written", true, Change::kWrite, true, true},
      {"watched, moved", true, Change::kRename, true, false},
      {"watched, written, its times put back", true, Change::kWriteTimesBack, true, true},
  };
  for (const auto& Case : Cases) {
    WriteBytes(Path("rom"), Bytes(8, 1));
    const file::Fd Writer(Case.Writer ? ::open(Path("rom").c_str(), O_WRONLY | O_CLOEXEC) : -1);
    Image Img;
    ASSERT_EQ(file::HoldFile(Path("rom").c_str(), false, &Img), 8) << Case.Label;
    // A lease is refused while the image is open for writing; a watch takes its place.
    EXPECT_EQ(Img.H->Leased, !Case.Writer) << Case.Label;
    EXPECT_EQ(Img.H->Busy, Case.Writer) << Case.Label;
    EXPECT_EQ(static_cast<bool>(Img.H->Watch), Case.Writer) << Case.Label;
    switch (Case.Made) {
      case Change::kNone:
        break;
      case Change::kWrite:
        ASSERT_EQ(::pwrite(Writer.get(), "\x07", 1, 0), 1);
        break;
      case Change::kWriteTimesBack: {
        const struct timespec Times[2] = {Img.H->St.st_atim, Img.H->St.st_mtim};
        ASSERT_EQ(::pwrite(Writer.get(), "\x07", 1, 0), 1);
        ASSERT_EQ(::futimens(Writer.get(), Times), 0);
        break;
      }
      case Change::kRename:
        ASSERT_EQ(std::rename(Path("rom").c_str(), Path("moved").c_str()), 0);
        break;
      case Change::kChmod:
        ASSERT_EQ(::chmod(Path("rom").c_str(), 0600), 0);
        break;
    }
    // With `Moved` first: only the times and the watch's events show the change, which the
    // first call reads.
    EXPECT_EQ(file::ChangedSince(*Img.H, true), Case.SeenMoved) << Case.Label;
    EXPECT_EQ(file::ChangedSince(*Img.H, false), Case.Seen) << Case.Label;
    std::filesystem::remove(Path("moved"));
  }
}

TEST_F(HoldTest, AnOpenForWritingBreaksTheLease) {
  WriteBytes(Path("rom"), Bytes(8, 1));
  auto Img = std::make_unique<Image>();
  ASSERT_EQ(file::HoldFile(Path("rom").c_str(), false, Img.get()), 8);
  ASSERT_TRUE(Img->H->Leased);
  EXPECT_FALSE(file::ChangedSince(*Img->H, false));
  // The other program's open waits for the lease, which breaks; the hold sees the break.
  Child Other({"sh", "-c", "exec 3>>rom"}, Dir);
  ASSERT_TRUE(LeaseBreaking(::getpid())) << ProcessState(Other.Pid());
  EXPECT_TRUE(file::ChangedSince(*Img->H, false));
  Img.reset();
  EXPECT_EQ(Other.Wait().Status, 0);
}

}  // namespace

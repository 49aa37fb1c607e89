// Crash consistency, end to end: lodrane and quorvin are killed at every system call of a run and
// by a file-size limit part way through the new content, in the temporary directory and on a
// loop-mounted XFS, where the new content is a clone. Each time the ROM image must be byte for
// byte the old or the new content at its old length, and a later run must succeed, whatever
// temporary file the killed run left beside the image.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "programs.h"
#include "test.h"

namespace {

class CrashTest : public TempDirTest,
                  public testing::WithParamInterface<std::tuple<Program, bool>> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const std::string Why = WhyNoStrace();
    SKIP_OR_FAIL_IF(!Why.empty()) << Why;
    if (std::get<1>(GetParam())) UseXfs();
    if (IsSkipped() || HasFatalFailure()) return;
    // The new content, from a run that nothing interrupts.
    MakeFiles();
    ASSERT_EQ(RunProgram(Command(), Dir).Status, 0);
    New = ReadBytes(Path("rom"));
    ASSERT_EQ(New.size(), Old.size());
    ASSERT_NE(New, Old);
  }

  // The directory holding only the old image and the second file.
  void MakeFiles() {
    for (const std::string& Name : Entries()) std::filesystem::remove(Path(Name));
    WriteBytes(Path("rom"), Old);
    WriteBytes(Path("second"), P().Second());
  }

  // The program under test.
  static const Program& P() { return std::get<0>(GetParam()); }
  static std::vector<std::string> Command() { return {P().Bin, "rom", "second", "10"}; }

  // Checks the state a kill described by `Point` left: the image wholly old or wholly new (which
  // one is counted), the second file untouched, at most one temporary file beside them; then a
  // later run must succeed and leave the new content.
  void ExpectOldOrNewThenRecovers(const std::string& Point) {
    const Bytes After = ReadBytes(Path("rom"));
    ASSERT_EQ(After.size(), Old.size()) << Point << ": the image changed length";
    const bool IsOld = After == Old;
    const bool IsNew = After == New;
    ASSERT_TRUE(IsOld || IsNew) << Point << ": the image is neither the old nor the new content";
    ++(IsOld ? Olds : News);
    EXPECT_EQ(ReadBytes(Path("second")), P().Second()) << Point;
    std::vector<std::string> Left = Entries();
    Left.erase(std::remove(Left.begin(), Left.end(), "rom"), Left.end());
    Left.erase(std::remove(Left.begin(), Left.end(), "second"), Left.end());
    ASSERT_LE(Left.size(), 1U) << Point;
    if (!Left.empty()) {
      EXPECT_EQ(Left[0].rfind(".rom.", 0), 0U) << Point << ": left " << Left[0];
      ++TempsLeft;
    }
    const RunResult Later = RunProgram(Command(), Dir);
    EXPECT_EQ(Later.Status, 0) << Point << ": the later run failed:\n" << Later.Out;
    EXPECT_TRUE(ReadBytes(Path("rom")) == New) << Point << ": the later run's image";
  }

  const Bytes Old = Ramp(4099, 0x30);
  Bytes New;
  int Olds = 0;
  int News = 0;
  int TempsLeft = 0;
};

TEST_P(CrashTest, KillAtEverySystemCallLeavesOldOrNew) {
  // Every call of a run, numbered per system call as strace's injection counts them.
  MakeFiles();
  char LogPath[] = "/tmp/lodrane-crash.XXXXXX";
  const int LogFd = ::mkstemp(LogPath);
  if (LogFd >= 0) ::close(LogFd);
  ASSERT_GE(LogFd, 0);
  ASSERT_EQ(RunProgram(Traced({"-o", LogPath}, Command()), Dir).Status, 0);
  std::map<std::string, int> Calls;
  std::ifstream Log(LogPath);
  for (std::string Line; std::getline(Log, Line);) {
    const size_t Paren = Line.find('(');
    if (Paren != std::string::npos && Line[0] >= 'a' && Line[0] <= 'z')
      ++Calls[Line.substr(0, Paren)];
  }
  ::unlink(LogPath);
  ASSERT_FALSE(Calls.empty()) << "the trace holds no call";

  int Points = 0;
  int Unreached = 0;
  for (const auto& [Syscall, Count] : Calls) {
    // The program's own execve is made before strace injects anything.
    if (Syscall == "execve") continue;
    for (int When = 1; When <= Count; ++When) {
      const std::string Point = Syscall + " #" + std::to_string(When);
      MakeFiles();
      // strace sends SIGKILL as the call is entered, before the kernel carries it out.
      const int Status = RunProgram(KillingCall(Command(), Syscall, When), Dir).Status;
      if (Status == 0) {
        // A run can make fewer calls than the traced one: the temporary name's random bits are
        // drawn again now and then. Such a run finished, and must have left the new content.
        EXPECT_TRUE(ReadBytes(Path("rom")) == New) << Point << ": a finished run";
        ++Unreached;
        continue;
      }
      ASSERT_EQ(Status, 128 + SIGKILL) << Point;
      ExpectOldOrNewThenRecovers(Point);
      ++Points;
    }
  }
  // Killed before the rename the image is old, after it new; both must have been seen.
  EXPECT_GT(Olds, 0);
  EXPECT_GT(News, 0);
  EXPECT_GT(TempsLeft, 0) << "no kill left a temporary file behind";
  EXPECT_LE(Unreached, 1) << "runs that were not killed where the traced run made a call";
  std::printf("%s%s: killed at %d system calls: %d old, %d new, %d temporary files left\n",
              P().Name, std::get<1>(GetParam()) ? " on XFS" : "", Points, Olds, News, TempsLeft);
}

TEST_P(CrashTest, FileSizeLimitKillsPartWayThroughTheNewContent) {
  // SIGXFSZ at its default disposition ends the run at the first write past the limit: with 0
  // blocks before any byte of the temporary file, then after 512, 1024, ... of its 4099 bytes.
  // The new content is made in an unnamed file, or, where the file system makes none (here
  // forced by failing that open), in a named one that the ending signal removes.
  MakeFiles();
  const int Unnamed = CallNumber(Command(), Dir, "openat", "O_TMPFILE");
  ASSERT_GT(Unnamed, 0) << "no unnamed temporary file was made";
  for (const bool Named : {false, true}) {
    const std::vector<std::string> Run =
        Named ? FailingCall(Command(), "openat", Unnamed, "EOPNOTSUPP") : Command();
    for (int Blocks = 0; Blocks <= 8; ++Blocks) {
      const std::string Point = "a limit of " + std::to_string(Blocks) + " blocks" +
                                (Named ? ", a named temporary file" : "");
      MakeFiles();
      std::vector<std::string> Limited = {
          "sh", "-c", "ulimit -c 0 && ulimit -f " + std::to_string(Blocks) + " && exec \"$@\"",
          "sh"};
      for (const std::string& Arg : Run) Limited.push_back(Arg);
      ASSERT_EQ(RunProgram(Limited, Dir).Status, 128 + SIGXFSZ) << Point;
      ExpectOldOrNewThenRecovers(Point);
    }
  }
  EXPECT_EQ(News, 0) << "a run killed before its rename left new content";
  EXPECT_EQ(TempsLeft, 0) << "a killed run left its temporary file";
}

TEST_P(CrashTest, KillWhileHeldAtTheRenameLeavesTheOldImage) {
  // The run is held as it enters the rename, with the new content complete and flushed in the
  // temporary file, and killed from outside once it is seen stopped in that very call (strace's
  // children are the background shell and the program); strace goes with it, so that nothing
  // waits out the hold.
  MakeFiles();
  const int When = CallNumber(Command(), Dir, "renameat2", "");
  ASSERT_GT(When, 0);
  MakeFiles();
  const std::string Killer =
      "for i in $(seq 30000); do for c in $(cat /proc/$$/task/*/children); do"
      " [ \"$(cat /proc/$c/comm)\" = sh ] && continue;"
      " read -r nr rest </proc/$c/syscall && [ \"$nr\" = " +
      std::to_string(SYS_renameat2) +
      " ] && kill -KILL $c && kill -KILL $$ && exit 0; done; sleep 0.01; done";
  const RunResult R =
      RunProgram(WithBackground(Killer, DelayingCall(Command(), "renameat2", When, 60000000)), Dir);
  EXPECT_EQ(R.Status, 128 + SIGKILL);
  ExpectOldOrNewThenRecovers("held at the rename");
  EXPECT_EQ(Olds, 1);
  EXPECT_EQ(TempsLeft, 1);
}

TEST_P(CrashTest, KillWhileMakingTheNewContentOfALargeImageLeavesOnlyTheImage) {
  // A 64 MiB image, the run killed by SIGKILL as it writes the merged words, after its copy of
  // the image: the new content was in an unnamed file, and nothing is left beside the image.
  const Bytes Large = Ramp(size_t{64} << 20, 0x11);
  MakeFiles();
  WriteBytes(Path("rom"), Large);
  const RunResult R = RunProgram(KillingCall(Command(), "pwrite64", 1), Dir);
  EXPECT_EQ(R.Status, 128 + SIGKILL);
  EXPECT_TRUE(ReadBytes(Path("rom")) == Large) << "the image changed";
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, CrashTest,
                         testing::Combine(testing::ValuesIn(kPrograms), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Program, bool>>& P) {
                           return std::string(std::get<0>(P.param).Name) +
                                  (std::get<1>(P.param) ? "_xfs" : "");
                         });

}  // namespace

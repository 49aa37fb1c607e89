// The moment of the exchange: another program changes the image (its attributes, its content
// through a descriptor or a mapping it holds from before the run, its directory, its name) while
// the run is held just before or just after the new file and the image trade names. Whatever the
// run's status and last line, no such change is lost, and they say what the image's name holds.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test.h"

namespace {

// The file systems the table runs on.
enum class Fs { kExt4, kXfs, kTmpfs };

// What the image's name holds after the run.
enum class Holds {
  kOld,      // the old image with the other program's change: the run traded back, " Write Error"
  kEditor,   // the file another program put there: " Write Error"
  kNewKept,  // the new content; the old image, changed, kept under a hidden name: status 1
};

// Who runs: root, the image's owner, or a member of its group who is not the owner.
struct Runner {
  const char* Who;
  unsigned Uid;
  std::vector<unsigned> Groups;
  bool MayLease;  // root and the owner may take a lease; a group member may not
};

const Runner kRunners[] = {
    {"root", 0, {}, true},
    {"the owner", 2001, {3001}, true},
    {"a group member", 2002, {3001}, false},
};

// A change by another program at the moment of the exchange.
struct Change {
  const char* Label;
  const char* Stop;      // the call after which the run is held: linkat names the temporary file
                         // after the last check, before the exchange; renameat2 is the exchange
  const char* Writer;    // the other program that holds the image open for writing from before
                         // the run ("fd", "map" or none), told to write at the hold
  const char* Shell;     // the other program's shell commands at the hold (.rom.* is the old image
                         // once the exchange is done)
  const char* Check;     // the shell test that the change is there after the run
  Holds Name;            // what the image's name holds after the run
  Holds NameUnlessRoot;  // what it holds instead for a runner who is not root
};

class ExchangeMomentTest : public TempDirTest, public testing::WithParamInterface<Fs> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (GetParam() == Fs::kXfs) UseXfs();
    if (GetParam() == Fs::kExt4) UseExt4WholeSeconds();
    if (GetParam() == Fs::kTmpfs) {
      ASSERT_TRUE(std::filesystem::create_directory(Path("fs")));
      SKIP_OR_FAIL_IF(::mount("tmpfs", Path("fs").c_str(), "tmpfs", 0, "size=16m") != 0)
          << "cannot mount a tmpfs: " << std::strerror(errno);
      Base_ = Dir;
      Dir = Path("fs");
    }
  }
  void TearDown() override {
    if (!Base_.empty()) {
      if (::umount2(Dir.c_str(), 0) != 0) ::umount2(Dir.c_str(), MNT_DETACH);
      Dir = Base_;
    }
    TempDirTest::TearDown();
  }
  // The image 2001:3001 0664 and the source, in a directory everyone may write.
  void MakeFiles() {
    RunProgram({"chmod", "0777", Dir});
    for (const std::string& Name : Entries()) std::filesystem::remove_all(Path(Name));
    WriteBytes(Path("rom"), Old);
    WriteBytes(Path("src"), Source);
    ASSERT_EQ(::chown(Path("rom").c_str(), 2001, 3001), 0);
    ASSERT_EQ(::chmod(Path("rom").c_str(), 0664), 0);
    ASSERT_EQ(::chmod(Path("src").c_str(), 0644), 0);
  }
  // The names in the directory that start with ".rom.": the run's hidden names.
  std::vector<std::string> Hidden() const {
    std::vector<std::string> Found;
    for (const std::string& Name : Entries()) {
      if (Name.rfind(".rom.", 0) == 0) Found.push_back(Name);
    }
    return Found;
  }

  // Runs lodrane as `R`, held after `C.Stop` while the other program makes its change (after the
  // run, when the run refuses the image before the hold).
  RunResult RunHeld(const Change& C, const Runner& R, const std::string& What) {
    const std::string Ready = Path("../holdwriter-ready");
    ::unlink(Ready.c_str());
    std::unique_ptr<Child> Writer;
    if (*C.Writer != '\0') {
      Writer = std::make_unique<Child>(
          std::vector<std::string>{HOLDWRITER_BIN, C.Writer, Path("rom"), Ready}, Dir);
      while (Writer->Running() && !std::filesystem::exists(Ready))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(std::filesystem::exists(Ready)) << What << ": the writer did not start";
    }
    const std::vector<std::string> Command = {LODRANE_BIN, "rom", "src", "10"};
    StoppedRun Run(R.Uid == 0 ? Command : AsUser(R.Uid, R.Uid, R.Groups, Command), Dir, C.Stop, 1);
    std::string State;
    const pid_t Pid = Run.Stopped(&State);
    RunResult Result;
    if (Pid == 0) Result = Run.Finish();
    // The writer stores, and keeps the image open until the run has ended: its close would tell
    // of the store.
    if (Writer) {
      (void)::kill(Writer->Pid(), SIGUSR1);
      while (Writer->Running() && std::filesystem::exists(Ready))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (*C.Shell != '\0') {
      EXPECT_EQ(RunProgram({"sh", "-c", C.Shell}, Dir).Status, 0) << What;
    }
    if (Pid != 0) Result = Run.Finish();
    if (Writer) {
      (void)::kill(Writer->Pid(), SIGUSR1);
      EXPECT_EQ(Writer->Wait().Status, 0) << What;
    }
    RunProgram({"chmod", "0777", Dir});
    return Result;
  }
  // Checks that run `Result` kept change `C` and said what the image's name holds, `Name`.
  void ExpectKept(const RunResult& Result, const Change& C, Holds Name, const std::string& What) {
    const RefRun Want = refrun(false, Old, Source, "10");
    EXPECT_EQ(Result.Status, 1) << What;
    EXPECT_EQ(RunProgram({"sh", "-c", C.Check}, Dir).Status, 0)
        << What << ": the other program's change was lost";
    const Bytes Rom = ReadBytes(Path("rom"));
    if (Name == Holds::kNewKept) {
      const std::vector<std::string> Kept = Hidden();
      ASSERT_EQ(Kept.size(), 1U) << What;
      EXPECT_EQ(Result.Out, Want.Out +
                                " Write Error: the new content is in place, but another program"
                                " changed the old one meanwhile; it is kept as " +
                                Kept[0] + "\n")
          << What;
      EXPECT_TRUE(Rom == Want.Rom) << What << ": the name does not hold the new content";
      EXPECT_TRUE(ReadBytes(Path(Kept[0])) == Old) << What << ": the old image";
      return;
    }
    EXPECT_EQ(Result.Out, Want.Out + " Write Error\n") << What;
    Bytes Changed = Old;
    if (*C.Writer != '\0') Changed[0] = 7;
    EXPECT_TRUE(Name != Holds::kOld || Rom == Changed)
        << What << ": the name does not hold the old image";
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"})) << What;
  }

  const Bytes Old = Ramp(8192, 0x30);
  const Bytes Source = Ramp(64, 0x80);

 private:
  std::string Base_;  // the temporary directory itself, when Dir is the tmpfs mounted in it
};

TEST_P(ExchangeMomentTest, NoChangeByAnotherProgramIsLostAndTheLastLineTellsWhatTheNameHolds) {
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  const std::string WhyNot = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!WhyNot.empty()) << WhyNot;
  if (IsSkipped() || HasFatalFailure()) return;
  // The base of a mounted file system must let the other users reach it.
  ASSERT_EQ(::chmod(Dir.substr(0, Dir.rfind('/')).c_str(), 0755), 0);
  ASSERT_EQ(refrun(false, Old, Source, "10").Status, 0);
  // Label, where the run is held, the writer, the other program's commands, the check of its
  // change, what the image's name holds after, for root and for the others.
  const Change Cases[] = {
      {"a chmod by the owner", "linkat", "", "chmod 0600 rom", "test $(stat -c %a rom) = 600",
       Holds::kOld, Holds::kOld},
      {"a setfacl for a third user", "linkat", "", "setfacl -m u:2003:r rom",
       "getfacl -cp rom | grep -qx user:2003:r--", Holds::kOld, Holds::kOld},
      {"a chgrp by the owner", "linkat", "", "chgrp 3002 rom", "test $(stat -c %g rom) = 3002",
       Holds::kOld, Holds::kOld},
      {"a write through a descriptor opened before the run", "linkat", "fd", "",
       "test $(od -An -tu1 -N1 rom) = 7", Holds::kOld, Holds::kOld},
      {"a store through a shared writable mapping made before the run", "linkat", "map", "",
       "test $(od -An -tu1 -N1 rom) = 7", Holds::kOld, Holds::kOld},
      {"the directory made read-only after the exchange", "renameat2", "",
       "chmod 0600 .rom.* && chmod 0555 .",
       "f=$(ls -A | grep '^\\.rom\\.' || echo rom) && test $(stat -c %a \"$f\") = 600", Holds::kOld,
       Holds::kNewKept},
      {"an editor's mv after the exchange", "renameat2", "",
       "chmod 0600 .rom.* && printf editor >e.tmp && mv e.tmp rom", "test \"$(cat rom)\" = editor",
       Holds::kEditor, Holds::kEditor},
  };
  for (const Change& C : Cases) {
    for (const Runner& R : kRunners) {
      const std::string What = std::string(C.Label) + ", run by " + R.Who;
      // A store to a page already written raises no event and changes no time: a run that may
      // take no lease cannot see it (doc/rewrite.md says so).
      if (std::string(C.Writer) == "map" && !R.MayLease) continue;
      MakeFiles();
      if (HasFatalFailure()) return;
      const RunResult Result = RunHeld(C, R, What);
      ExpectKept(Result, C, R.Uid == 0 ? C.Name : C.NameUnlessRoot, What);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ExchangeMomentTest,
                         testing::Values(Fs::kExt4, Fs::kXfs, Fs::kTmpfs),
                         [](const testing::TestParamInfo<Fs>& Info) {
                           return Info.param == Fs::kExt4  ? std::string("ext4")
                                  : Info.param == Fs::kXfs ? std::string("xfs")
                                                           : std::string("tmpfs");
                         });

}  // namespace

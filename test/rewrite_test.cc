// The rewrite of the ROM image under real faults, end to end, for both programs: the image that
// was read is the image replaced (a racing user, another change while a run is held), parallel
// runs keep every merge, owner, group, mode bits, ACLs and extended attributes stay, signals and
// output that cannot be written leave the image as it was, a short read is no content, the three
// ways of making the new content (clone, copy_file_range, reads and writes) give the same bytes
// on ext4 and on XFS, and a large merge runs in little memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "programs.h"
#include "test.h"

namespace {

bool IsPicture(const Program& P) { return std::string(P.Name) == "quorvin"; }

// File capabilities as their extended attribute holds them (revision 2, little-endian words):
// CAP_NET_BIND_SERVICE permitted, for setfattr.
#define CAP_NET_BIND "0x0000000200040000000000000000000000000000"

// The value a call logged by strace returned, or -1 for an error or a line that is no call.
long Returned(const std::string& Line) {
  const size_t Equals = Line.rfind("= ");
  if (Equals == std::string::npos || Line.find("INJECTED") != std::string::npos) return -1;
  return std::strtol(Line.c_str() + Equals + 2, nullptr, 0);
}

// Every extended attribute of `Path` (not following a link), POSIX ACLs included, by name.
std::map<std::string, std::string> Attributes(const std::string& Path) {
  std::map<std::string, std::string> All;
  std::string Names(65536, '\0');
  const ssize_t Length = ::llistxattr(Path.c_str(), Names.data(), Names.size());
  if (Length <= 0) return All;
  Names.resize(static_cast<size_t>(Length));
  for (size_t At = 0; At < Names.size();) {
    const std::string Name = Names.c_str() + At;
    At += Name.size() + 1;
    std::string Value(65536, '\0');
    const ssize_t Got = ::lgetxattr(Path.c_str(), Name.c_str(), Value.data(), Value.size());
    Value.resize(Got < 0 ? 0 : static_cast<size_t>(Got));
    All[Name] = Value;
  }
  return All;
}

// The attributes as text for failure messages: name=value pairs, values in hexadecimal.
std::string Show(const std::map<std::string, std::string>& All) {
  std::string Text;
  for (const auto& [Name, Value] : All)
    Text += Name + "=" + Hex(Bytes(Value.begin(), Value.end())) + " ";
  return Text;
}

struct stat StatOf(const std::string& Path) {
  struct stat St {};
  (void)::stat(Path.c_str(), &St);
  return St;
}

// The ways a run may learn of another program's change to the image, each left as the only ones
// by failing the calls of the others under strace: strace's options, and what is left.
struct Detection {
  const char* What;
  std::vector<std::string> Faults;
};
const Detection kDetections[] = {
    {"lease and times", {}},
    {"watch and times", {"-e", "inject=fcntl:error=EINVAL"}},
    {"length and times alone",
     {"-e", "inject=fcntl:error=EINVAL", "-e", "inject=inotify_init1:error=EMFILE", "-e",
      "inject=renameat2:error=EINVAL"}},
};

// The run of `Argv` under the faults of `Way` (none: not traced).
std::vector<std::string> Detecting(const Detection& Way, const std::vector<std::string>& Argv) {
  if (Way.Faults.empty()) return Argv;
  std::vector<std::string> Options = {"-o", "/dev/null", "-e",
                                      "trace=fcntl,inotify_init1,renameat2"};
  Options.insert(Options.end(), Way.Faults.begin(), Way.Faults.end());
  return Traced(Options, Argv);
}

// A run held as it writes its report, that is, after the new content and its metadata are
// complete and flushed and before the last check: its output is a pipe with no room, until
// Release.
class HeldRun {
 public:
  HeldRun(const std::vector<std::string>& Argv, const std::string& Cwd, const Detection& Way)
      : Traced_(!Way.Faults.empty()), Run_(Detecting(Way, Argv), Cwd, Output::Held) {}
  // The program's process id once it is held, or 0 (and `*State` says what it does instead).
  pid_t Held(std::string* State) {
    const pid_t Pid = Traced_ ? Run_.Tracee() : Run_.Pid();
    if (Pid > 0 && WaitInSyscall(Pid, SYS_write, 60)) return Pid;
    *State = Pid > 0 ? ProcessState(Pid) : "no traced process";
    return 0;
  }
  // Lets the held run go on.
  void Release() { Run_.Release(); }
  RunResult Wait() { return Run_.Wait(); }

 private:
  bool Traced_;
  Child Run_;
};

class RewriteTest : public TempDirTest, public testing::WithParamInterface<Program> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const RefRun Want = refrun(IsPicture(GetParam()), Old, GetParam().Second(), "10");
    ASSERT_EQ(Want.Status, 0);
    New = Want.Rom;
  }
  // The directory holding only the old image and the second file.
  void MakeFiles() {
    for (const std::string& Name : Entries()) std::filesystem::remove_all(Path(Name));
    WriteBytes(Path("rom"), Old);
    WriteBytes(Path("second"), GetParam().Second());
  }
  static std::vector<std::string> Command(const std::string& Rom = "rom",
                                          const std::string& Off = "10") {
    return {GetParam().Bin, Rom, "second", Off};
  }
  // Starts Command() on fresh files, held as it writes its report, with the ways of `Way` to
  // learn of a change. Returns the held run's process id, or 0 with `*State` saying why.
  pid_t StartHeld(std::unique_ptr<HeldRun>* Run, std::string* State,
                  const Detection& Way = kDetections[0]) {
    MakeFiles();
    *Run = std::make_unique<HeldRun>(Command(), Dir, Way);
    return (*Run)->Held(State);
  }
  // Starts a held run with the ways of `Way`, makes beside it the change of the shell commands
  // `Change`, lets the run go once the change is done or waits for its lease, and returns the
  // run's result; `*OneSecond` says whether all of it up to the release fell in one second.
  RunResult RunWithChange(const Detection& Way, const std::string& Change, bool* OneSecond) {
    const std::time_t Start = std::time(nullptr);
    std::unique_ptr<HeldRun> Run;
    std::string State;
    const pid_t Pid = StartHeld(&Run, &State, Way);
    if (Pid <= 0) return {-1, "the run was not held; " + State};
    Child Changing({"sh", "-c", Change}, Dir);
    while (Changing.Running() && !LeaseBreaking(Pid, 0.05)) {
    }
    *OneSecond = std::time(nullptr) == Start;
    Run->Release();
    EXPECT_EQ(Changing.Wait().Status, 0) << Change;
    return Run->Wait();
  }
  // What a run at offset 10 prints when the rewrite goes through.
  static std::string Merged() {
    return GetParam().Banner + std::string("10 \n\nwarning EVEN size only !!\n") +
           std::to_string(GetParam().Merged) + " bytes merged\n";
  }
  // The run printed the merge and `Line` and failed; the image holds `Want`, nothing else is left.
  void ExpectRefused(const RunResult& R, const std::string& Line, const Bytes& Want,
                     const std::string& What) {
    EXPECT_EQ(R.Out, Merged() + Line) << What;
    EXPECT_EQ(R.Status, 1) << What;
    EXPECT_TRUE(ReadBytes(Path("rom")) == Want) << What << ": the image";
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"})) << What;
  }
  // The descriptors of process `Pid` (as /proc paths that lead to their files) that lead into the
  // test's directory to a file other than the image and the second file: its temporary files.
  std::vector<std::string> TemporaryFiles(pid_t Pid) const {
    std::vector<std::string> Found;
    std::error_code Error;
    const std::string Fds = "/proc/" + std::to_string(Pid) + "/fd";
    for (const auto& Entry : std::filesystem::directory_iterator(Fds, Error)) {
      const std::string Target = std::filesystem::read_symlink(Entry.path(), Error).string();
      if (Target.rfind(Dir + "/", 0) == 0 && Target != Path("rom") && Target != Path("second"))
        Found.push_back(Entry.path().string());
    }
    return Found;
  }
  const Bytes Old = Ramp(4099, 0x30);
  Bytes New;
};

TEST_P(RewriteTest, EverySignalThatEndsTheRunLeavesOnlyTheImage) {
  // Each signal whose usual action ends a process is delivered as the run starts on the new
  // content (at its clone), which is made in an unnamed file or, where the file system makes none
  // (forced here by failing that open), in a named one: the run ends by that signal and leaves
  // the image as it was and nothing beside it. Stopped there instead, the temporary file is
  // readable by its owner alone; SIGKILL then leaves nothing of the unnamed one.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  MakeFiles();
  const int Clone = CallNumber(Command(), Dir, "ioctl", "FICLONE");
  const int Unnamed = CallNumber(Command(), Dir, "openat", "O_TMPFILE");
  ASSERT_GT(Clone, 0) << "no clone was tried";
  ASSERT_GT(Unnamed, 0) << "no unnamed temporary file was made";
  const int Signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,   SIGTRAP, SIGABRT,   SIGUSR1,
                         SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,  SIGXFSZ, SIGVTALRM, SIGPROF,
                         SIGSYS,  SIGIO,   SIGPWR,  SIGRTMIN, SIGRTMAX};
  // strace's options that deliver `Signal` at the clone, with the unnamed file or not.
  const auto Options = [&](int Signal, bool Named) {
    std::vector<std::string> Opts = {
        "-o", "/dev/null",
        "-e", "trace=ioctl,openat",
        "-e", "inject=ioctl:signal=" + std::to_string(Signal) + ":when=" + std::to_string(Clone)};
    if (Named) {
      Opts.insert(Opts.end(),
                  {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(Unnamed)});
    }
    return Opts;
  };
  for (const bool Named : {false, true}) {
    for (const int Signal : Signals) {
      const std::string What = std::string(Named ? "named, " : "unnamed, ") + ::strsignal(Signal);
      MakeFiles();
      std::vector<std::string> Argv = {"sh", "-c", "ulimit -c 0 && exec \"$@\"", "sh"};
      for (const std::string& Arg : Traced(Options(Signal, Named), Command())) Argv.push_back(Arg);
      const RunResult R = RunProgram(Argv, Dir);
      EXPECT_EQ(R.Status, 128 + Signal) << What;
      EXPECT_TRUE(ReadBytes(Path("rom")) == Old) << What << ": the image changed";
      EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"})) << What;
    }
    const std::string What = Named ? "named" : "unnamed";
    MakeFiles();
    ASSERT_EQ(::chmod(Path("rom").c_str(), 0666), 0);
    Child Run(Traced(Options(SIGSTOP, Named), Command()), Dir);
    const pid_t Pid = Run.Tracee();
    ASSERT_GT(Pid, 0) << What;
    // The temporary file: a descriptor of the run that leads into the directory and to neither
    // of the two files. Waited for until the run has stopped with it open.
    std::vector<std::string> Temps;
    std::string State;
    for (int Try = 0; Try < 4000; ++Try) {
      Temps = TemporaryFiles(Pid);
      State = ProcessState(Pid);
      const bool Stopped =
          State.find("state t") != std::string::npos || State.find("state T") != std::string::npos;
      if (Stopped && !Temps.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(Temps.size(), 1U) << What << ": the run did not stop at its clone; " << State;
    const struct stat St = StatOf(Temps[0]);
    EXPECT_EQ(St.st_mode & 0077, 0U) << What << ": mode " << std::oct << (St.st_mode & 07777);
    ASSERT_EQ(::kill(Pid, SIGKILL), 0);
    Run.Wait();
    EXPECT_TRUE(ReadBytes(Path("rom")) == Old) << What << ": the image changed";
    if (!Named) {
      EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"})) << What;
    }
  }
}

TEST_P(RewriteTest, SignalIgnoredAtStartStaysIgnored) {
  // As under nohup: SIGTERM ignored when the program starts does not end the run.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  MakeFiles();
  StoppedRun Run(Command(), Dir, "fsync", 1, {},
                 {"sh", "-c", "trap '' TERM HUP && exec \"$@\"", "sh"});
  std::string State;
  const pid_t Pid = Run.Stopped(&State);
  ASSERT_GT(Pid, 0) << "the run did not stop at its flush; " << State;
  ASSERT_EQ(::kill(Pid, SIGTERM), 0);
  ASSERT_EQ(::kill(Pid, SIGHUP), 0);
  const RunResult R = Run.Finish();
  EXPECT_EQ(R.Out, Merged());
  EXPECT_EQ(R.Status, 0);
  EXPECT_TRUE(ReadBytes(Path("rom")) == New);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"}));
}

TEST_P(RewriteTest, SignalAtTheRenameIsHeldOffUntilTheRunEnds) {
  // From the last check on the signals are blocked: a run that replaced the image ends with 0.
  // The signal comes as the rename returns, while the run is stopped there.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  MakeFiles();
  StoppedRun Run(Command(), Dir, "renameat2", 1);
  std::string State;
  const pid_t Pid = Run.Stopped(&State);
  ASSERT_GT(Pid, 0) << "the run did not stop at its rename; " << State;
  ASSERT_EQ(::kill(Pid, SIGTERM), 0);
  const RunResult R = Run.Finish();
  EXPECT_EQ(R.Out, Merged());
  EXPECT_EQ(R.Status, 0);
  EXPECT_TRUE(ReadBytes(Path("rom")) == New);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"}));
}

TEST_P(RewriteTest, OutputThatCannotBeWrittenAbandonsTheRewrite) {
  // Standard output, exit status, image left. A closed descriptor 1 gets /dev/null, so the run
  // goes through and nothing it prints lands in a file it opened.
  const struct {
    Output How;
    const char* What;
    int Status;
    bool Replaced;
  } Cases[] = {
      {Output::Full, "/dev/full", 1, false},
      {Output::ReaderGone, "a pipe whose reader has gone", 1, false},
      {Output::Closed, "closed standard input and output", 0, true},
  };
  for (const auto& Case : Cases) {
    MakeFiles();
    Child Run(Command(), Dir, Case.How);
    const RunResult R = Run.Wait();
    EXPECT_EQ(R.Status, Case.Status) << Case.What;
    EXPECT_TRUE(ReadBytes(Path("rom")) == (Case.Replaced ? New : Old)) << Case.What;
    EXPECT_EQ(ReadBytes(Path("second")), GetParam().Second()) << Case.What;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"})) << Case.What;
  }
}

TEST_P(RewriteTest, LineOfATerminalThatCouldNotBeWrittenAbandonsTheRewrite) {
  // On a terminal each line is written as it is printed: the first fails, the flush at the end
  // has nothing left to write, and only the stream's error says that the report is incomplete.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  MakeFiles();
  Child Run(FailingCall(Command(), "write", 1, "EIO"), Dir, Output::Terminal);
  const RunResult R = Run.Wait();
  EXPECT_EQ(R.Status, 1) << R.Out;
  EXPECT_TRUE(ReadBytes(Path("rom")) == Old) << "the image changed";
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"}));
}

TEST_P(RewriteTest, ImageChangedWhileTheRunIsHeldIsNotReplaced) {
  // Another program changes the image while the run is held before its last check; the change
  // must stay, whichever of the ways to see it the run has. A change by an open for writing waits
  // for the run's lease where it holds one: it is made by another process, and the run goes on
  // once the open is breaking the lease or the change is done.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  Bytes Appended = Old;
  Appended.push_back('Z');
  Bytes InPlace = Old;
  InPlace[0] = 'X';
  InPlace[4098] = 'Y';
  // What is done, the shell commands that do it in Dir, the image it leaves.
  const struct {
    const char* What;
    const char* Change;
    Bytes Want;
  } Cases[] = {
      {"a byte appended", "printf Z >>rom", Appended},
      {"written in place at its length",
       "printf X | dd of=rom conv=notrunc status=none &&"
       " printf Y | dd of=rom bs=1 seek=4098 conv=notrunc status=none",
       InPlace},
      {"written in place, its content time put back as cp -p does",
       "touch -r rom time && printf X | dd of=rom conv=notrunc status=none &&"
       " printf Y | dd of=rom bs=1 seek=4098 conv=notrunc status=none && touch -r time rom &&"
       " rm time",
       InPlace},
      {"replaced by another file of its length",
       "cp rom other && printf X | dd of=other"
       " conv=notrunc status=none && printf Y | dd of=other bs=1 seek=4098 conv=notrunc"
       " status=none && mv other rom",
       InPlace},
  };
  for (const Detection& Way : kDetections) {
    for (const auto& Case : Cases) {
      const std::string What = std::string(Way.What) + ": " + Case.What;
      bool OneSecond = false;
      ExpectRefused(RunWithChange(Way, Case.Change, &OneSecond), " Write Error\n", Case.Want, What);
    }
  }
}

TEST_P(RewriteTest, ChangeInTheSameSecondOnWholeSecondTimesIsNotLost) {
  // On ext4 with 128-byte inodes, which keeps times in whole seconds, another program changes the
  // image in the same second as it was made and read: an append, a write whose content time is
  // put back, a rename of another file over it. Each way of seeing a change must see each, but
  // for the write of the same length whose time is put back, which the length and times alone
  // cannot show; there the length and the name's identity are what is left. A try that did not
  // fit in one second is made again, the next second.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  UseExt4WholeSeconds();
  if (IsSkipped() || HasFatalFailure()) return;
  Bytes Appended = Old;
  Appended.push_back('Z');
  Bytes InPlace = Old;
  InPlace[0] = 'X';
  // What is done, the shell commands that do it in Dir, the image it leaves, whether the length
  // and times alone show it.
  const struct {
    const char* What;
    const char* Change;
    Bytes Want;
    bool ByTimes;
  } Cases[] = {
      {"a byte appended", "printf Z >>rom", Appended, true},
      {"a byte written, its content time put back",
       "touch -r rom time && printf X | dd of=rom conv=notrunc status=none && touch -r time rom"
       " && rm time",
       InPlace, false},
      {"another file renamed over it",
       "cp rom other && printf X | dd of=other conv=notrunc status=none && mv other rom", InPlace,
       true},
  };
  for (const Detection& Way : kDetections) {
    for (const auto& Case : Cases) {
      if (!Case.ByTimes && &Way == &kDetections[2]) continue;
      const std::string What = std::string(Way.What) + ": " + Case.What;
      for (int Try = 0;; ++Try) {
        // Early in a second, else from the start of the next.
        const auto Now = std::chrono::system_clock::now();
        const auto Second = std::chrono::floor<std::chrono::seconds>(Now);
        if (Now - Second > std::chrono::milliseconds(300)) {
          std::this_thread::sleep_until(Second + std::chrono::seconds(1));
        }
        bool OneSecond = false;
        const RunResult R = RunWithChange(Way, Case.Change, &OneSecond);
        if (!OneSecond && Try < 5) continue;
        ExpectRefused(R, " Write Error\n", Case.Want, What);
        break;
      }
    }
  }
}

TEST_P(RewriteTest, WriterThatKeepsTheImageOpenOnWholeSecondTimesIsSeen) {
  // On whole-second ext4, with the watch (the lease refused): another program writes a byte in
  // place in the same second as the image was made, through a descriptor it keeps open until the
  // run has ended. The length and the times are as read and no close comes before the last check;
  // the write alone shows the change. A try that did not fit in one second is made again.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  UseExt4WholeSeconds();
  if (IsSkipped() || HasFatalFailure()) return;
  Bytes InPlace = Old;
  InPlace[0] = 'X';
  // The other program's descriptor for writing, closed when the try ends, even after a failed
  // assertion.
  struct Writer {
    explicit Writer(const std::string& File) : Fd(::open(File.c_str(), O_WRONLY | O_CLOEXEC)) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() {
      if (Fd >= 0) ::close(Fd);
    }
    const int Fd;
  };
  for (int Try = 0;; ++Try) {
    const auto Now = std::chrono::system_clock::now();
    const auto Second = std::chrono::floor<std::chrono::seconds>(Now);
    if (Now - Second > std::chrono::milliseconds(300)) {
      std::this_thread::sleep_until(Second + std::chrono::seconds(1));
    }
    const std::time_t Start = std::time(nullptr);
    std::unique_ptr<HeldRun> Run;
    std::string State;
    ASSERT_GT(StartHeld(&Run, &State, kDetections[1]), 0) << "the run was not held; " << State;
    const Writer W(Path("rom"));
    ASSERT_GE(W.Fd, 0);
    ASSERT_EQ(::pwrite(W.Fd, "X", 1, 0), 1);
    const bool OneSecond = std::time(nullptr) == Start;
    Run->Release();
    const RunResult R = Run->Wait();
    if (!OneSecond && Try < 5) continue;
    ExpectRefused(R, " Write Error\n", InPlace, "a write through a descriptor kept open");
    break;
  }
}

TEST_P(RewriteTest, ChangeAtTheRenameIsNotLost) {
  // Another program writes the image while the run is stopped as it comes to the rename, after
  // its last check (stopped after its last call before the rename, the close of the new file):
  // the names traded back, the write is kept. With a lease the write waits for the run to end;
  // without, it is seen by the watch.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  Bytes InPlace = Old;
  InPlace[0] = 'X';
  for (const Detection& Way : {kDetections[0], kDetections[1]}) {
    MakeFiles();
    std::string Before;
    const int Close = CallJustBefore(Command(), Dir, "close", "renameat2", Way.Faults, &Before);
    ASSERT_GT(Close, 0) << Way.What << ": the call before the rename is no close: " << Before;
    MakeFiles();
    StoppedRun Run(Command(), Dir, "close", Close, Way.Faults);
    std::string State;
    const pid_t Pid = Run.Stopped(&State);
    ASSERT_GT(Pid, 0) << Way.What << ": the run did not stop before its rename; " << State;
    Child Change({"sh", "-c", "printf X | dd of=rom conv=notrunc status=none"}, Dir);
    while (Change.Running() && !LeaseBreaking(Pid, 0.05)) {
    }
    const RunResult R = Run.Finish();
    EXPECT_EQ(Change.Wait().Status, 0) << Way.What;
    ExpectRefused(R, " Write Error\n", InPlace, Way.What);
  }
}

TEST_P(RewriteTest, ParallelRunsKeepEveryMerge) {
  // Eight runs at once into one image, each at an offset of its own, as make -j may start them.
  constexpr int kRuns = 8;
  Bytes Want = Old;
  std::vector<std::string> Offsets;
  for (int k = 0; k < kRuns; ++k) {
    char Off[16];
    (void)std::snprintf(Off, sizeof Off, "%x", 0x10 + 0x200 * k);
    Offsets.emplace_back(Off);
    Want = refrun(IsPicture(GetParam()), Want, GetParam().Second(), Off).Rom;
  }
  for (int Round = 0; Round < 10; ++Round) {
    MakeFiles();
    std::vector<std::unique_ptr<Child>> Runs;
    Runs.reserve(Offsets.size());
    for (const std::string& Off : Offsets)
      Runs.push_back(std::make_unique<Child>(Command("rom", Off), Dir));
    int Failed = 0;
    for (auto& Run : Runs) Failed += Run->Wait().Status != 0;
    EXPECT_EQ(Failed, 0) << "round " << Round;
    const Bytes After = ReadBytes(Path("rom"));
    int Kept = 0;
    for (int k = 0; k < kRuns; ++k) {
      const size_t At = size_t{0x10} + size_t{0x200} * static_cast<size_t>(k);
      Kept += After.size() == Want.size() &&
              std::equal(Want.begin() + static_cast<ptrdiff_t>(At),
                         Want.begin() + static_cast<ptrdiff_t>(At + 0x80),
                         After.begin() + static_cast<ptrdiff_t>(At));
    }
    ASSERT_EQ(Kept, kRuns) << "round " << Round << ": merges lost";
    ASSERT_TRUE(After == Want) << "round " << Round;
    ASSERT_EQ(Entries(), (std::vector<std::string>{"rom", "second"})) << "round " << Round;
  }
}

TEST_P(RewriteTest, GroupMemberKeepsTheGroupAndTheMode) {
  // alice (2001) and bob (2002) share group team (3001). bob rewrites alice's alice:team 0660
  // image in a directory the group may write: the group and the mode stay, so alice can still
  // read and write her file.
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
  MakeFiles();
  ASSERT_EQ(::chown(Dir.c_str(), 0, 3001), 0);
  ASSERT_EQ(::chmod(Dir.c_str(), 0775), 0);
  ASSERT_EQ(::chown(Path("rom").c_str(), 2001, 3001), 0);
  ASSERT_EQ(::chmod(Path("rom").c_str(), 0660), 0);
  ASSERT_EQ(::chmod(Path("second").c_str(), 0644), 0);  // bob's to read, whatever the umask
  const RunResult R = RunProgram(AsUser(2002, 2002, {3001}, Command()), Dir);
  EXPECT_EQ(R.Out, Merged());
  EXPECT_EQ(R.Status, 0);
  EXPECT_TRUE(ReadBytes(Path("rom")) == New);
  const struct stat St = StatOf(Path("rom"));
  EXPECT_EQ(St.st_gid, 3001U);
  EXPECT_EQ(St.st_mode & 07777, 0660U);
  EXPECT_EQ(
      RunProgram(AsUser(2001, 2001, {3001}, {"sh", "-c", "cat rom >/dev/null && : >>rom"}), Dir)
          .Status,
      0)
      << "alice cannot read and write her image after bob's rewrite";
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"}));
}

TEST_P(RewriteTest, NewFileKeepsTheGroupOrTheRunIsAWriteError) {
  // Users other than root rewrite an image in a directory anyone may write. The group always
  // stays; the runner owns the new file; a set-user-ID bit goes with a change of owner; a bit or a
  // group that cannot be given is the write error, the image left as it was. 2001 and 2002 are
  // users, 3001 and 3002 groups; 2002 is in 3001 where the runner's groups say so.
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  SKIP_OR_FAIL_IF(!HaveProgram("setfacl") || !HaveProgram("setfattr"))
      << "needs setfacl and setfattr, which are not installed (Debian packages acl and attr)";
  // What the case shows, the shell commands that make the image (in Dir, as root), the image's
  // name, the runner and its groups and capabilities, whether it is rewritten, and its owner,
  // group and mode afterwards.
  const struct {
    const char* What;
    const char* Setup;
    const char* Rom;
    unsigned Runner;
    std::vector<unsigned> Groups;
    const char* Caps;
    bool Rewritten;
    unsigned Uid, Gid;
    mode_t Mode;
  } Cases[] = {
      {"the owner, not in the image's group",
       "chown 2001:3001 rom && chmod 0640 rom",
       "rom",
       2001,
       {},
       "",
       false,
       2001,
       3001,
       0640},
      {"the owner, in the image's group",
       "chown 2001:3001 rom && chmod 0640 rom",
       "rom",
       2001,
       {3001},
       "",
       true,
       2001,
       3001,
       0640},
      {"a writer by a named ACL entry only",
       "chown 2001:3001 rom && setfacl --set u::rw-,g::---,o::---,u:2002:rw-,m::rw- rom",
       "rom",
       2002,
       {},
       "",
       false,
       2001,
       3001,
       0660},
      {"a member of the group, the image with file capabilities, which only root may give",
       "chown 2001:3001 rom && setfattr -n security.capability -v " CAP_NET_BIND " rom &&"
       " chmod 0660 rom",
       "rom",
       2002,
       {3001},
       "",
       false,
       2001,
       3001,
       0660},
      {"a member, set-user-ID and set-group-ID",
       "chown 2001:3001 rom && chmod 06770 rom",
       "rom",
       2002,
       {3001},
       "",
       true,
       2002,
       3001,
       02770},
      {"a member, in a set-group-ID directory of another group",
       "mkdir sgid && chown 0:3002 sgid && chmod 02777 sgid && mv rom sgid/ &&"
       " chown 2002:3001 sgid/rom && chmod 02660 sgid/rom",
       "sgid/rom",
       2002,
       {3001},
       "",
       true,
       2002,
       3001,
       02660},
      {"a user who may give files away but not set another group's bit",
       "chown 2001:3001 rom && chmod 02666 rom",
       "rom",
       2002,
       {},
       "+chown",
       false,
       2001,
       3001,
       02666},
      {"the owner, set-group-ID, in a set-group-ID directory of a group they are not in",
       "mkdir sgid && chown 0:3002 sgid && chmod 02777 sgid && mv rom sgid/ &&"
       " chown 2002:3002 sgid/rom && chmod 02666 sgid/rom",
       "sgid/rom",
       2002,
       {},
       "",
       false,
       2002,
       3002,
       02666},
      // In a directory that the group may write: another user's image of that user's own group,
      // which the member may write only where it says so, and whose group the member may not give.
      {"a member, another user's image of that user's group",
       "mkdir team && chown 0:3001 team && chmod 0775 team && mv rom team/ &&"
       " chown 2001:2001 team/rom && chmod 0644 team/rom",
       "team/rom",
       2002,
       {3001},
       "",
       false,
       2001,
       2001,
       0644},
      {"a member, another user's image of that user's group, writable by others",
       "mkdir team && chown 0:3001 team && chmod 0775 team && mv rom team/ &&"
       " chown 2001:2001 team/rom && chmod 0646 team/rom",
       "team/rom",
       2002,
       {3001},
       "",
       false,
       2001,
       2001,
       0646},
      {"a member, another user's image of the group, that the group may only read",
       "mkdir team && chown 0:3001 team && chmod 0775 team && mv rom team/ &&"
       " chown 2001:3001 team/rom && chmod 0644 team/rom",
       "team/rom",
       2002,
       {3001},
       "",
       false,
       2001,
       3001,
       0644},
  };
  ASSERT_EQ(::chmod(Dir.c_str(), 0777), 0);
  for (const auto& Case : Cases) {
    MakeFiles();
    ASSERT_EQ(::chmod(Path("second").c_str(), 0644), 0);
    ASSERT_EQ(RunProgram({"sh", "-c", Case.Setup}, Dir).Status, 0) << Case.Setup;
    std::vector<std::string> Argv =
        AsUser(Case.Runner, Case.Runner, Case.Groups, Command(Case.Rom));
    // Options of setpriv, before the program it runs.
    if (*Case.Caps != '\0') {
      Argv.insert(Argv.begin() + 1, {std::string("--inh-caps=") + Case.Caps,
                                     std::string("--ambient-caps=") + Case.Caps});
    }
    const RunResult R = RunProgram(Argv, Dir);
    EXPECT_EQ(R.Out, Merged() + (Case.Rewritten ? "" : " Write Error\n")) << Case.What;
    EXPECT_EQ(R.Status, Case.Rewritten ? 0 : 1) << Case.What;
    EXPECT_TRUE(ReadBytes(Path(Case.Rom)) == (Case.Rewritten ? New : Old)) << Case.What;
    const struct stat St = StatOf(Path(Case.Rom));
    EXPECT_EQ(St.st_uid, Case.Uid) << Case.What;
    EXPECT_EQ(St.st_gid, Case.Gid) << Case.What;
    EXPECT_EQ(St.st_mode & 07777, Case.Mode)
        << Case.What << ": got " << std::oct << (St.st_mode & 07777);
    // File capabilities are kept or the image is not replaced: they never go silently.
    if (std::string(Case.Setup).find("security.capability") != std::string::npos) {
      EXPECT_EQ(Attributes(Path(Case.Rom)).count("security.capability"), 1U) << Case.What;
    }
    const std::string Where = Path(Case.Rom).substr(0, Path(Case.Rom).rfind('/'));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Where), {}), Where == Dir ? 2 : 1)
        << Case.What << ": something was left";
  }
}

TEST_P(RewriteTest, DirectoryTheUserMayWriteButNotListIsNoObstacle) {
  // A drop-box directory (write and search, no read) still takes the temporary file and the
  // rename, although the directory can only be held as a path.
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  MakeFiles();
  ASSERT_EQ(::chown(Path("rom").c_str(), 2001, 2001), 0);
  ASSERT_EQ(::chmod(Path("second").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(Dir.c_str(), 0733), 0);
  const RunResult R = RunProgram(AsUser(2001, 2001, {}, Command()), Dir);
  ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
  EXPECT_EQ(R.Out, Merged());
  EXPECT_EQ(R.Status, 0);
  EXPECT_TRUE(ReadBytes(Path("rom")) == New);
  EXPECT_EQ(StatOf(Path("rom")).st_uid, 2001U);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"}));
}

TEST_P(RewriteTest, CallThatReportsSuccessButDoesNothingIsAWriteError) {
  // Root rewrites an image of another owner and group, or of a mode its new file does not have
  // yet, and every fchown or fchmod reports success but changes nothing (as some file systems
  // do): the new file would have root's group or its own mode, so nothing is replaced.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  SKIP_OR_FAIL_IF(::geteuid() != 0) << "gives the image to other users, which needs root";
  // The call that does nothing, the owner, group and mode of the image.
  const struct {
    const char* Syscall;
    unsigned Uid, Gid;
    mode_t Mode;
  } Cases[] = {
      {"fchown", 2001, 3001, 0600},
      {"fchmod", 0, 0, 0640},
  };
  for (const auto& Case : Cases) {
    MakeFiles();
    ASSERT_EQ(::chown(Path("rom").c_str(), Case.Uid, Case.Gid), 0);
    ASSERT_EQ(::chmod(Path("rom").c_str(), Case.Mode), 0);
    ExpectRefused(RunProgram(ReturningCall(Command(), Case.Syscall, "1+", 0), Dir),
                  " Write Error\n", Old, Case.Syscall);
    const struct stat St = StatOf(Path("rom"));
    EXPECT_EQ(St.st_uid, Case.Uid) << Case.Syscall;
    EXPECT_EQ(St.st_gid, Case.Gid) << Case.Syscall;
    EXPECT_EQ(St.st_mode & 07777, Case.Mode) << Case.Syscall;
  }
}

TEST_P(RewriteTest, UnnamedFileIsNamedThroughProcWhereItsDescriptorCannotBeLinked) {
  // The new file is unnamed until it is linked by its descriptor, which the kernel allows root
  // and the file's own opener; where that is "no such file" (an older kernel, forced here) the
  // file is linked through its name in /proc. Root and the image's owner both rewrite.
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  const std::string NoStrace = WhyNoStrace();
  SKIP_OR_FAIL_IF(!NoStrace.empty()) << NoStrace;
  for (const unsigned Runner : {0U, 2001U}) {
    const std::string What = "run by " + std::to_string(Runner);
    MakeFiles();
    ASSERT_EQ(::chmod(Path("second").c_str(), 0644), 0);
    ASSERT_EQ(::chown(Path("rom").c_str(), Runner, Runner), 0);
    ASSERT_EQ(::chown(Dir.c_str(), Runner, Runner), 0);
    const std::vector<std::string> Argv =
        Runner == 0 ? Command() : AsUser(Runner, Runner, {}, Command());
    const RunResult R = RunProgram(FailingCall(Argv, "linkat", 1, "ENOENT"), Dir);
    EXPECT_EQ(R.Out, Merged()) << What;
    EXPECT_EQ(R.Status, 0) << What;
    EXPECT_TRUE(ReadBytes(Path("rom")) == New) << What;
    EXPECT_EQ(StatOf(Path("rom")).st_uid, Runner) << What;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"})) << What;
  }
}

TEST_P(RewriteTest, RootKeepsOwnerGroupAndEveryModeBit) {
  // Owner, group and mode of the image that root rewrites. A change of owner clears the
  // set-user-ID and set-group-ID bits, so they must be given after it.
  SKIP_OR_FAIL_IF(::geteuid() != 0) << "gives the image to other users, which needs root";
  const struct {
    unsigned Uid, Gid;
    mode_t Mode;
  } Cases[] = {
      {2001, 3001, 0640}, {2001, 3001, 04755}, {0, 3001, 02750}, {2001, 0, 01644},
      {0, 0, 06711},      {2001, 3001, 07777}, {2001, 2001, 0},  {0, 0, 0600},
  };
  for (const auto& Case : Cases) {
    char What[64];
    (void)std::snprintf(What, sizeof What, "%u:%u %04o", Case.Uid, Case.Gid, Case.Mode);
    MakeFiles();
    ASSERT_EQ(::chown(Path("rom").c_str(), Case.Uid, Case.Gid), 0);
    ASSERT_EQ(::chmod(Path("rom").c_str(), Case.Mode), 0);
    const RunResult R = RunProgram(Command(), Dir);
    EXPECT_EQ(R.Out, Merged()) << What;
    EXPECT_EQ(R.Status, 0) << What;
    EXPECT_TRUE(ReadBytes(Path("rom")) == New) << What;
    const struct stat St = StatOf(Path("rom"));
    EXPECT_EQ(St.st_uid, Case.Uid) << What;
    EXPECT_EQ(St.st_gid, Case.Gid) << What;
    EXPECT_EQ(St.st_mode & 07777, Case.Mode)
        << What << ": got " << std::oct << (St.st_mode & 07777);
  }
}

TEST_P(RewriteTest, AclsAndExtendedAttributesStayWithoutWidening) {
  // The image's path and the shell commands that give it ACLs and attributes. With an ACL the
  // mode's group bits are the mask: the ACL must come along whole, or the owning group would gain
  // the mask's rights. A new file takes its directory's default ACL, which an image without an
  // ACL must not keep.
  SKIP_OR_FAIL_IF(!HaveProgram("setfacl") || !HaveProgram("setfattr"))
      << "needs setfacl and setfattr, which are not installed (Debian packages acl and attr)";
  SKIP_OR_FAIL_IF(::geteuid() != 0) << "gives the image to other users, which needs root";
  const struct {
    const char* Rom;
    const char* Setup;
  } Cases[] = {
      {"rom",
       "setfacl --set u::rw-,g::r--,o::---,u:2005:rw-,g:3005:r--,m::rw- rom &&"
       " setfattr -n user.origin -v cartridge rom && setfattr -n user.empty rom &&"
       " setfattr -n user.bytes -v 0x00ff0a rom"},
      {"inherit/rom",
       "mkdir inherit && setfacl -d -m u:2005:rwx inherit && mv rom inherit/rom &&"
       " chmod 0640 inherit/rom"},
      {"inherit/rom",
       "mkdir inherit && setfacl -d -m u:2005:rwx inherit && mv rom inherit/rom &&"
       " setfacl --set u::rw-,g::---,o::---,u:2006:r--,m::r-- inherit/rom"},
      {"rom", "setfattr -n trusted.note -v root-only rom && chmod 0604 rom"},
      {"rom", "setfattr -n security.capability -v " CAP_NET_BIND " rom && chmod 0755 rom"},
  };
  for (const auto& Case : Cases) {
    MakeFiles();
    ASSERT_EQ(RunProgram({"sh", "-c", Case.Setup}, Dir).Status, 0) << Case.Setup;
    const auto Before = Attributes(Path(Case.Rom));
    const mode_t Mode = StatOf(Path(Case.Rom)).st_mode & 07777;
    const RunResult R = RunProgram(Command(Case.Rom), Dir);
    EXPECT_EQ(R.Status, 0) << Case.Setup << "\n" << R.Out;
    EXPECT_TRUE(ReadBytes(Path(Case.Rom)) == New) << Case.Setup;
    EXPECT_EQ(Attributes(Path(Case.Rom)), Before)
        << Case.Setup << "\nbefore: " << Show(Before)
        << "\nafter:  " << Show(Attributes(Path(Case.Rom)));
    EXPECT_EQ(StatOf(Path(Case.Rom)).st_mode & 07777, Mode) << Case.Setup;
  }
}

TEST_P(RewriteTest, EachClassOfAttributeIsKeptOrCarriedByNoOneOrRefusesTheRun) {
  // One rule: what governs access (ACLs, file capabilities, security labels) is kept or the run
  // refused; what describes the old content (integrity measures) goes with everyone, root too;
  // every other readable attribute is kept or the run refused. Never a silent drop.
  SKIP_OR_FAIL_IF(!HaveProgram("setfacl") || !HaveProgram("setfattr"))
      << "needs setfacl and setfattr, which are not installed (Debian packages acl and attr)";
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  enum Outcome { kKept, kGone, kRefused };
  // Label, the shell command that gives the image (2001:3001 0664) the attribute, its name, who
  // runs (0: root; 2001: the owner), what becomes of it.
  const struct {
    const char* Label;
    const char* Setup;
    const char* Name;
    unsigned Runner;
    Outcome Want;
  } Cases[] = {
      {"a user attribute, root", "setfattr -n user.origin -v cart rom", "user.origin", 0, kKept},
      {"a user attribute, the owner", "setfattr -n user.origin -v cart rom", "user.origin", 2001,
       kKept},
      {"an ACL, the owner", "setfacl -m u:2005:r rom", "system.posix_acl_access", 2001, kKept},
      {"file capabilities, root", "setfattr -n security.capability -v " CAP_NET_BIND " rom",
       "security.capability", 0, kKept},
      {"file capabilities, the owner", "setfattr -n security.capability -v " CAP_NET_BIND " rom",
       "security.capability", 2001, kRefused},
      {"a security label, root", "setfattr -n security.selinux -v system_u:object_r:rom_t rom",
       "security.selinux", 0, kKept},
      {"an integrity measure, root", "setfattr -n security.ima -v 0x0401020304 rom", "security.ima",
       0, kGone},
      {"an integrity measure, the owner", "setfattr -n security.ima -v 0x0401020304 rom",
       "security.ima", 2001, kGone},
      {"an integrity signature, root", "setfattr -n security.evm -v 0x0201 rom", "security.evm", 0,
       kGone},
  };
  ASSERT_EQ(::chmod(Dir.c_str(), 0777), 0);
  for (const auto& Case : Cases) {
    MakeFiles();
    ASSERT_EQ(::chown(Path("rom").c_str(), 2001, 3001), 0);
    ASSERT_EQ(::chmod(Path("rom").c_str(), 0664), 0);
    ASSERT_EQ(RunProgram({"sh", "-c", Case.Setup}, Dir).Status, 0) << Case.Label;
    const auto Before = Attributes(Path("rom"));
    ASSERT_EQ(Before.count(Case.Name), 1U) << Case.Label;
    const RunResult R = RunProgram(
        Case.Runner == 0 ? Command() : AsUser(Case.Runner, Case.Runner, {3001}, Command()), Dir);
    if (Case.Want == kRefused) {
      ExpectRefused(R, " Write Error\n", Old, Case.Label);
      EXPECT_EQ(Attributes(Path("rom")), Before) << Case.Label;
      continue;
    }
    EXPECT_EQ(R.Out, Merged()) << Case.Label;
    EXPECT_EQ(R.Status, 0) << Case.Label;
    EXPECT_TRUE(ReadBytes(Path("rom")) == New) << Case.Label;
    auto After = Attributes(Path("rom"));
    EXPECT_EQ(After.count(Case.Name), Case.Want == kKept ? 1U : 0U)
        << Case.Label << "\nafter: " << Show(After);
    if (Case.Want == kKept) {
      EXPECT_EQ(After[Case.Name], Before.at(Case.Name)) << Case.Label;
    }
  }
}

TEST_P(RewriteTest, AnAttributeThatCannotBeGivenIsAWriteError) {
  // The new file cannot take one of the image's attributes: the ACL (access must not widen) or
  // any other one (none is dropped silently), so nothing is replaced.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  SKIP_OR_FAIL_IF(!HaveProgram("setfacl") || !HaveProgram("setfattr"))
      << "needs setfacl and setfattr, which are not installed (Debian packages acl and attr)";
  // The shell command that gives the image the attribute, its name, the errors its giving fails
  // with.
  const struct {
    const char* Setup;
    const char* Name;
    std::vector<const char*> Errors;
  } Cases[] = {
      {"setfacl --set u::rw-,g::r--,o::---,u:2005:rw-,m::rw- rom",
       "system.posix_acl_access",
       {"EOPNOTSUPP", "EPERM", "EIO"}},
      {"setfattr -n user.origin -v cart rom", "user.origin", {"EPERM", "ENOSPC", "E2BIG"}},
  };
  for (const auto& Case : Cases) {
    MakeFiles();
    ASSERT_EQ(RunProgram({"sh", "-c", Case.Setup}, Dir).Status, 0) << Case.Setup;
    const int When = CallNumber(Command(), Dir, "fsetxattr", Case.Name);
    ASSERT_GT(When, 0) << Case.Name << " was not given to the new file";
    for (const char* Error : Case.Errors) {
      MakeFiles();
      ASSERT_EQ(RunProgram({"sh", "-c", Case.Setup}, Dir).Status, 0) << Case.Setup;
      const auto Before = Attributes(Path("rom"));
      ExpectRefused(RunProgram(FailingCall(Command(), "fsetxattr", When, Error), Dir),
                    " Write Error\n", Old, std::string(Case.Name) + ": " + Error);
      EXPECT_EQ(Attributes(Path("rom")), Before) << Case.Name << ": " << Error;
    }
  }
}

TEST_P(RewriteTest, RacingUserCannotRedirectTheRewrite) {
  // User 2001 owns the image in a sticky world-writable directory and swaps it, in a loop, with
  // a symbolic link of theirs to a root-only file of the same length elsewhere (made anew when a
  // rewrite put a file over it). Root's runs on the image must never change that file, whatever
  // moment the swap falls on and whatever the system's own setting for such links says (the
  // programs follow links themselves, by the rule of a sticky directory).
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
  MakeFiles();
  const Bytes Secret = Ramp(4099, 0xA5);
  WriteBytes(Path("secret"), Secret);
  ASSERT_EQ(::chmod(Path("secret").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("sticky"));
  ASSERT_EQ(::chmod(Path("sticky").c_str(), 01777), 0);
  WriteBytes(Path("sticky/rom"), Old);
  ASSERT_EQ(::chown(Path("sticky/rom").c_str(), 2001, 2001), 0);
  // Its alarm only ends a swapper left behind: the 300 runs may take minutes on a loaded machine.
  Child Swapper(AsUser(2001, 2001, {}, {EXCHANGE_BIN, "rom", "link", Path("secret")}),
                Path("sticky"), Output::Captured, 3600);
  std::map<int, int> Statuses;
  for (int Run = 0; Run < 300; ++Run) {
    const RunResult R = RunProgram({GetParam().Bin, "sticky/rom", "second", "10"}, Dir);
    ++Statuses[R.Status];
    ASSERT_TRUE(ReadBytes(Path("secret")) == Secret) << "run " << Run << " wrote the other file:\n"
                                                     << R.Out;
    ASSERT_TRUE(R.Status == 0 || R.Status == 1) << "run " << Run << ":\n" << R.Out;
  }
  std::string Counts;
  for (const auto& [Status, Count] : Statuses)
    Counts += " status " + std::to_string(Status) + ": " + std::to_string(Count);
  std::printf("%s: 300 runs against the swapper;%s\n", GetParam().Name, Counts.c_str());
  // Under the swapper hardly any run can merge (the image's name is moved between the run's first
  // and last look at it); what matters is that the swapper was at work until the end.
  EXPECT_TRUE(Swapper.Running()) << "the swapper stopped early";
  ::kill(Swapper.Pid(), SIGKILL);
  Swapper.Wait();
  EXPECT_EQ(StatOf(Path("secret")).st_uid, 0U);
  EXPECT_EQ(StatOf(Path("secret")).st_mode & 07777, 0600U);
  struct stat Link {};
  // A run whose exchange took the swapper's link from the image's name, where the swapper then put
  // another file, leaves that link under its hidden name rather than remove another user's file;
  // nothing else is left.
  for (const auto& Entry : std::filesystem::directory_iterator(Path("sticky"))) {
    const std::string Name = Entry.path().filename().string();
    EXPECT_TRUE(Name == "rom" || Name == "link" ||
                (Name.rfind(".rom.", 0) == 0 && Entry.is_symlink() &&
                 ::lstat(Entry.path().c_str(), &Link) == 0 && Link.st_uid == 2001))
        << "left behind: " << Name;
  }
}

TEST_P(RewriteTest, LinkInAStickyDirectoryIsFollowedOnlyByTheRuleOfSuchLinks) {
  // A link in a sticky world-writable directory is followed only when the user running the
  // program owns it or the directory's owner does; elsewhere any link is followed. The links lead
  // to the runner's own image in a directory of the runner's.
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
  // Mode and owner of the link's directory, owner of the link, user who runs, followed or not.
  const struct {
    mode_t DirMode;
    unsigned DirOwner, LinkOwner, Runner;
    bool Followed;
  } Cases[] = {
      {01777, 0, 2001, 0, false},   {01777, 0, 2001, 2002, false}, {01777, 0, 0, 2001, true},
      {01777, 2001, 2001, 0, true}, {01777, 0, 2001, 2001, true},  {00777, 0, 2001, 0, true},
      {01775, 0, 2001, 0, true},    {01755, 0, 2001, 0, true},
  };
  for (const auto& Case : Cases) {
    char What[96];
    (void)std::snprintf(What, sizeof What, "directory %04o of %u, link of %u, run by %u",
                        Case.DirMode, Case.DirOwner, Case.LinkOwner, Case.Runner);
    MakeFiles();
    ASSERT_EQ(::chmod(Path("second").c_str(), 0644), 0);
    std::filesystem::create_directory(Path("mine"));
    WriteBytes(Path("mine/rom"), Old);
    for (const char* Own : {"mine", "mine/rom"})
      ASSERT_EQ(::chown(Path(Own).c_str(), Case.Runner, Case.Runner), 0);
    std::filesystem::create_directory(Path("shared"));
    ASSERT_EQ(::symlink(Path("mine/rom").c_str(), Path("shared/link").c_str()), 0);
    ASSERT_EQ(::lchown(Path("shared/link").c_str(), Case.LinkOwner, Case.LinkOwner), 0);
    ASSERT_EQ(::chown(Path("shared").c_str(), Case.DirOwner, Case.DirOwner), 0);
    ASSERT_EQ(::chmod(Path("shared").c_str(), Case.DirMode), 0);
    const std::vector<std::string> Argv = {GetParam().Bin, "shared/link", "second", "10"};
    const RunResult R =
        RunProgram(Case.Runner == 0 ? Argv : AsUser(Case.Runner, Case.Runner, {}, Argv), Dir);
    EXPECT_EQ(R.Out,
              Case.Followed ? Merged() : GetParam().Banner + std::string("10 \n\n File Error\n"))
        << What;
    EXPECT_EQ(R.Status, Case.Followed ? 0 : 1) << What;
    EXPECT_TRUE(ReadBytes(Path("mine/rom")) == (Case.Followed ? New : Old)) << What;
    EXPECT_EQ(std::filesystem::directory_iterator(Path("mine"))->path().filename(), "rom") << What;
  }
}

TEST_P(RewriteTest, WorkingDirectoryTheUserCannotNameIsNoObstacle) {
  // An image named relative to a working directory whose path the user cannot follow from the
  // root (an ancestor they may not search), or whose path is longer than PATH_MAX, is rewritten.
  // The test itself enters the directory a level at a time and the run inherits it.
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
  const std::vector<std::string> Deep(24, std::string(200, 'd'));
  // The directories entered below Dir, whether the first is closed to the user, what it shows.
  const struct {
    std::vector<std::string> Levels;
    bool Closed;
    const char* What;
  } Cases[] = {{{"closed", "work"}, true, "an unsearchable ancestor"},
               {Deep, false, "a path past PATH_MAX"}};
  struct BackToRoot {
    ~BackToRoot() { (void)!::chdir("/"); }
  } Back;
  for (const auto& Case : Cases) {
    MakeFiles();
    ASSERT_EQ(::chdir(Dir.c_str()), 0);
    for (const std::string& Level : Case.Levels) {
      ASSERT_EQ(::mkdir(Level.c_str(), 0755), 0) << Case.What;
      ASSERT_EQ(::chdir(Level.c_str()), 0) << Case.What;
    }
    WriteBytes("rom", Old);
    WriteBytes("second", GetParam().Second());
    for (const char* Name : {".", "rom", "second"}) ASSERT_EQ(::chown(Name, 2001, 2001), 0);
    if (Case.Closed) {
      ASSERT_EQ(::chmod(Path("closed").c_str(), 0700), 0);
    }
    const RunResult R = RunProgram(AsUser(2001, 2001, {}, Command()));
    EXPECT_EQ(R.Out, Merged()) << Case.What;
    EXPECT_EQ(R.Status, 0) << Case.What;
    EXPECT_TRUE(ReadBytes("rom") == New) << Case.What;
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator("."))
      Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"rom", "second"})) << Case.What;
    ASSERT_EQ(::chdir("/"), 0);
    if (Case.Closed) {
      ASSERT_EQ(::chmod(Path("closed").c_str(), 0755), 0);
    }
  }
  // A tree deeper than PATH_MAX is removed by a tool that walks it by descriptors.
  EXPECT_EQ(RunProgram({"rm", "-rf", Path("dd" + std::string(198, 'd'))}).Status, 0);
}

TEST_P(RewriteTest, ImageOrSourceUnderALeaseIsWaitedFor) {
  // Another program holds a lease on the image or on the second file, as a file server does for
  // a client, and gives it up when an open breaks it: the run waits for it, as any reader does,
  // and merges.
  SKIP_OR_FAIL_IF(::geteuid() != 0) << "takes a lease on a file of root's, which needs root";
  for (const char* Leased : {"rom", "second"}) {
    MakeFiles();
    Child Holder({LEASEHOLDER_BIN, Leased}, Dir);
    // The lease is in place once the kernel lists it as the holder's.
    bool Held = false;
    for (int Try = 0; Try < 4000 && !Held && Holder.Running(); ++Try) {
      std::ifstream Locks("/proc/locks");
      for (std::string Line; std::getline(Locks, Line);) {
        Held = Held || (Line.find("LEASE") != std::string::npos &&
                        Line.find(" " + std::to_string(Holder.Pid()) + " ") != std::string::npos);
      }
      if (!Held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(Held) << Leased << ": the lease was not taken";
    const RunResult R = RunProgram(Command(), Dir);
    EXPECT_EQ(R.Out, Merged()) << Leased;
    EXPECT_EQ(R.Status, 0) << Leased;
    EXPECT_TRUE(ReadBytes(Path("rom")) == New) << Leased;
    EXPECT_EQ(Holder.Wait().Status, 0) << Leased << ": the lease was not broken";
  }
}

TEST_P(RewriteTest, UnchangeableDirectoryOrImageIsAWriteErrorLeavingNothing) {
  // An append-only directory keeps every name made in it, and takes no rename; an append-only
  // or immutable image cannot be replaced. Found before anything is written, on XFS, which keeps
  // these flags.
  UseXfs();
  if (IsSkipped() || HasFatalFailure()) return;
  SKIP_OR_FAIL_IF(!HaveProgram("chattr"))
      << "needs chattr, which is not installed (Debian package e2fsprogs)";
  // Undoes the flags even after a failed assertion, so that the files can be removed.
  struct Unflag {
    std::string Where;
    ~Unflag() { RunProgram({"chattr", "-R", "-ai", Where}); }
  } Undo{Dir};
  // The flags, and whether the directory is a drop box (write and search, no read) of the user
  // who runs, whose flags cannot be asked through the path it is held as.
  const struct {
    const char* Flags;
    bool DropBox;
  } Cases[] = {{"+a .", false}, {"+a rom", false}, {"+i rom", false}, {"+a .", true}};
  for (const auto& Case : Cases) {
    const std::string What = std::string(Case.Flags) + (Case.DropBox ? " (a drop box)" : "");
    RunProgram({"chattr", "-R", "-ai", Dir});
    MakeFiles();
    if (Case.DropBox) {
      const std::string Why = WhyNoOtherUser();
      SKIP_OR_FAIL_IF(!Why.empty()) << Why;
      ASSERT_EQ(::chown(Path("rom").c_str(), 2001, 2001), 0);
      ASSERT_EQ(::chmod(Path("second").c_str(), 0644), 0);
      ASSERT_EQ(::chmod(Dir.c_str(), 0733), 0);
    }
    ASSERT_EQ(RunProgram({"sh", "-c", std::string("chattr ") + Case.Flags}, Dir).Status, 0) << What;
    if (!Case.DropBox) {
      ExpectRefused(RunProgram(Command(), Dir), " Write Error\n", Old, What);
      continue;
    }
    const RunResult R = RunProgram(AsUser(2001, 2001, {}, Command()), Dir);
    RunProgram({"chattr", "-a", Dir});
    ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
    ExpectRefused(R, " Write Error\n", Old, What);
  }
}

TEST_P(RewriteTest, OutputIntoTheImageLeavesItAsItWas) {
  // Standard output appended to the image itself, by its name or by another name of the same
  // file, or the image named through a symbolic link and the output appended to the file the link
  // leads to: nothing is printed into it, the run fails, the image stays byte for byte.
  // The image's name as given, the name the output is appended to.
  const std::pair<const char*, const char*> Cases[] = {
      {"rom", "rom"},
      {"rom", "other"},
      {"link", "rom"},
  };
  for (const auto& [Rom, Output] : Cases) {
    const std::string What = std::string(Rom) + " >>" + Output;
    MakeFiles();
    ASSERT_EQ(::link(Path("rom").c_str(), Path("other").c_str()), 0);
    ASSERT_EQ(::symlink("rom", Path("link").c_str()), 0);
    const RunResult R = RunProgram({"sh", "-c", std::string("exec \"$@\" >>") + Output, "sh",
                                    GetParam().Bin, Rom, "second", "10"},
                                   Dir);
    EXPECT_EQ(R.Status, 1) << What;
    EXPECT_TRUE(ReadBytes(Path("rom")) == Old) << What << ": the image changed";
    EXPECT_EQ(Entries(), (std::vector<std::string>{"link", "other", "rom", "second"})) << What;
  }
}

TEST_P(RewriteTest, SparseImageStaysSparse) {
  // A 1 GiB image that holds 64 KiB at its start, 64 KiB in its middle and 4 KiB at its end, or
  // ends in a hole there, the rest holes: the new content has the image's length, takes no more
  // room than the image, in the kernel's copy and in the copy through a buffer (the clone forced
  // off in both), and holds the same bytes as the image with the merge laid into it.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  constexpr int64_t kLength = int64_t{1} << 30;
  std::mt19937 Gen(16);
  const Bytes Head = RandomBytes(65536, Gen);
  const Bytes Middle = RandomBytes(65536, Gen);
  const Bytes Tail = RandomBytes(4096, Gen);
  const auto Put = [](const std::string& File, const Bytes& Data, int64_t At) {
    const int Fd = ::open(File.c_str(), O_WRONLY | O_CREAT, 0644);
    const bool Ok =
        Fd >= 0 && ::pwrite(Fd, Data.data(), Data.size(), At) == static_cast<ssize_t>(Data.size());
    if (Fd >= 0) ::close(Fd);
    return Ok;
  };
  const Bytes Merged = refrun(IsPicture(GetParam()), Bytes(Head.begin(), Head.begin() + 4099),
                              GetParam().Second(), "10")
                           .Rom;
  // The options that fail the clone, or the clone and the kernel's copy, as not supported.
  const std::pair<const char*, std::vector<std::string>> Ways[] = {
      {"copy_file_range", {"-e", "inject=ioctl:error=EOPNOTSUPP"}},
      {"reads and writes",
       {"-e", "inject=ioctl:error=EOPNOTSUPP", "-e", "inject=copy_file_range:error=EOPNOTSUPP"}},
  };
  for (const bool Hole : {false, true}) {
    for (const auto& [Way, Faults] : Ways) {
      const std::string What =
          std::string(Way) + (Hole ? ", ending in a hole" : ", ending in data");
      MakeFiles();
      ASSERT_EQ(::truncate(Path("rom").c_str(), 0), 0);
      ASSERT_EQ(::truncate(Path("rom").c_str(), kLength), 0);
      ASSERT_TRUE(Put(Path("rom"), Head, 0) && Put(Path("rom"), Middle, kLength / 2) &&
                  (Hole || Put(Path("rom"), Tail, kLength - 4096)));
      const blkcnt_t Before = StatOf(Path("rom")).st_blocks;
      ASSERT_EQ(RunProgram({"cp", "--sparse=always", Path("rom"), Path("want")}).Status, 0);
      ASSERT_TRUE(Put(Path("want"), Merged, 0));
      std::vector<std::string> Options = {"-o", "/dev/null", "-e", "trace=ioctl,copy_file_range"};
      Options.insert(Options.end(), Faults.begin(), Faults.end());
      const RunResult R = RunProgram(Traced(Options, Command()), Dir, 120);
      EXPECT_EQ(R.Out, this->Merged()) << What;
      EXPECT_EQ(R.Status, 0) << What;
      const struct stat St = StatOf(Path("rom"));
      EXPECT_EQ(St.st_size, kLength) << What;
      EXPECT_LE(St.st_blocks, Before + 2048) << What << ": the image became dense";
      EXPECT_EQ(RunProgram({"cmp", Path("rom"), Path("want")}).Status, 0) << What;
    }
  }
}

TEST_P(RewriteTest, DirectoryIsFlushedAfterTheRename) {
  // The image's name as given, the directory the rename lands in. After the rename its directory
  // is flushed, whichever way the image is named: through a link to the image, or to its
  // directory (relative or absolute), each of which stays a link.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  const std::string Real = std::filesystem::canonical(Dir).string();
  const std::pair<std::string, std::string> Cases[] = {
      {"rom", Real},
      {"./rom", Real},
      {"sub/rom", Real + "/sub"},
      {Path("sub/rom"), Real + "/sub"},
      {"link", Real + "/sub"},
      {"dirlink/rom", Real + "/sub"},
      {"abslink/rom", Real + "/sub"},
  };
  for (const auto& [Rom, Where] : Cases) {
    MakeFiles();
    std::filesystem::create_directory(Path("sub"));
    WriteBytes(Path("sub/rom"), Old);
    ASSERT_EQ(::symlink("sub/rom", Path("link").c_str()), 0);
    ASSERT_EQ(::symlink("sub", Path("dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(Path("sub").c_str(), Path("abslink").c_str()), 0);
    RunResult R;
    const std::vector<std::string> Lines =
        TraceLines(Command(Rom), Dir, "rename,renameat,renameat2,fsync", &R);
    ASSERT_EQ(R.Status, 0) << Rom << "\n" << R.Out;
    const auto Rename = std::find_if(Lines.begin(), Lines.end(), [](const std::string& Line) {
      return Line.rfind("rename", 0) == 0 && Returned(Line) == 0;
    });
    ASSERT_NE(Rename, Lines.end()) << Rom << ": no rename";
    const std::string Shown = "<" + Where + ">";
    const bool Flushed = std::any_of(Rename, Lines.end(), [&Shown](const std::string& Line) {
      return Line.rfind("fsync(", 0) == 0 && Line.find(Shown) != std::string::npos;
    });
    EXPECT_TRUE(Flushed) << Rom << ": no fsync of " << Where << " after " << *Rename;
    EXPECT_TRUE(ReadBytes(Path("sub/rom")) == (Rom == "rom" || Rom == "./rom" ? Old : New)) << Rom;
    for (const char* Link : {"link", "dirlink", "abslink"})
      EXPECT_TRUE(std::filesystem::is_symlink(Path(Link))) << Rom << ": " << Link;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("sub")), {}), 1) << Rom;
  }
}

TEST_P(RewriteTest, ImageThatEndsEarlyDuringItsCopyIsAWriteError) {
  // The kernel's copy of the image meets its end before its length, as when the image shrank
  // meanwhile (once, or from then on): the write error, and the run must not spin on it.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  for (const char* Which : {"1", "1+"}) {
    MakeFiles();
    const RunResult R = RunProgram(ReturningCall(Command(), "copy_file_range", Which, 0), Dir, 20);
    ExpectRefused(R, " Write Error\n", Old, std::string("copy_file_range #") + Which);
  }
}

TEST_P(RewriteTest, EarlyEndOfTheSecondFileIsAFileError) {
  // A read of the second file that meets its end before its length (once, or from then on) is
  // no content: the file error, nothing merged, and the run must not spin on it.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  MakeFiles();
  const int When = CallNumber(Command(), Dir, "read", "/second>");
  ASSERT_GT(When, 0) << "the second file was not read";
  for (const std::string& Which : {std::to_string(When), std::to_string(When) + "+"}) {
    MakeFiles();
    const RunResult R = RunProgram(ReturningCall(Command(), "read", Which, 0), Dir, 20);
    EXPECT_EQ(R.Out, GetParam().Banner + std::string("10 \n\n File Error\n")) << "read #" << Which;
    EXPECT_EQ(R.Status, 1) << "read #" << Which;
    EXPECT_TRUE(ReadBytes(Path("rom")) == Old) << "read #" << Which;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "second"})) << "read #" << Which;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, RewriteTest, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& P) { return P.param.Name; });

// The ways the new content is made, each forced by failing the calls of the ways before it with
// "not supported": a clone of the image (ioctl FICLONE), copy_file_range of the bytes the merge
// does not replace, and plain reads and writes.
enum class Way { Clone, Copy, Plain };

class ContentTest : public TempDirTest,
                    public testing::WithParamInterface<std::tuple<Program, bool>> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const std::string Why = WhyNoStrace();
    SKIP_OR_FAIL_IF(!Why.empty()) << Why;
    char LogPath[] = "/tmp/lodrane-content.XXXXXX";
    const int LogFd = ::mkstemp(LogPath);
    if (LogFd >= 0) ::close(LogFd);
    ASSERT_GE(LogFd, 0);
    Log = LogPath;
    if (std::get<1>(GetParam())) UseXfs();
  }
  static const Program& Prog() { return std::get<0>(GetParam()); }
  static bool OnXfs() { return std::get<1>(GetParam()); }

  // Runs `Argv` with the ways before `Forced` failing, traces the content calls and checks that
  // `Forced` made the content (`Outside`: the merge leaves some of the image's bytes to copy).
  // Returns the run's result.
  RunResult RunForced(const std::vector<std::string>& Argv, Way Forced, bool Outside,
                      const std::string& What) {
    std::vector<std::string> Options = {"-o", Log, "-y", "-e",
                                        "trace=ioctl,copy_file_range,pread64,pwrite64,read,write"};
    if (Forced != Way::Clone)
      Options.insert(Options.end(), {"-e", "inject=ioctl:error=EOPNOTSUPP"});
    if (Forced == Way::Plain)
      Options.insert(Options.end(), {"-e", "inject=copy_file_range:error=EOPNOTSUPP"});
    RunResult R = RunProgram(Traced(Options, Argv), Dir);
    int Clones = 0;
    int Copies = 0;
    std::ifstream In(Log);
    for (std::string Line; std::getline(In, Line);) {
      const bool Done =
          Line.find(" = ") != std::string::npos && Line.find(" = -1") == std::string::npos;
      if (!Done || Line.find("INJECTED") != std::string::npos) continue;
      Clones += Line.rfind("ioctl(", 0) == 0 && Line.find("FICLONE") != std::string::npos;
      Copies += Line.rfind("copy_file_range(", 0) == 0 && Line.find(") = 0") == std::string::npos;
    }
    if (Forced == Way::Clone) {
      EXPECT_GT(Clones, 0) << What << ": no clone was made";
      EXPECT_EQ(Copies, 0) << What << ": a clone still copied";
    } else if (Forced == Way::Copy) {
      EXPECT_EQ(Clones, 0) << What;
      if (Outside) {
        EXPECT_GT(Copies, 0) << What << ": copy_file_range did not copy";
      }
    } else {
      EXPECT_EQ(Clones + Copies, 0) << What;
    }
    return R;
  }

  // Merges `Second` (`Twice`: the image itself) into `Rom` at `Off` with the content made the
  // `Forced` way, and checks the output and the bytes against the plain rules.
  void CheckWay(const Bytes& Rom, const Bytes& Second, bool Twice, const char* Off, Way Forced) {
    const RefRun Want = refrun(IsPicture(Prog()), Rom, Second, Off);
    ASSERT_EQ(Want.Status, 0) << Off;
    const char* Name = Forced == Way::Clone ? "clone" : "read and write";
    if (Forced == Way::Copy) Name = "copy_file_range";
    const std::string What = std::string(Name) + ", " + std::to_string(Rom.size()) +
                             "-byte image, " + std::to_string(Second.size()) +
                             (Twice ? " (itself)" : "") + " at " + Off;
    for (const std::string& Entry : Entries()) std::filesystem::remove(Path(Entry));
    WriteBytes(Path("rom"), Rom);
    if (!Twice) WriteBytes(Path("second"), Second);
    // lodrane merging the image into itself replaces every byte: nothing is left to copy.
    const RunResult R = RunForced({Prog().Bin, "rom", Twice ? "rom" : "second", Off}, Forced,
                                  !Twice || IsPicture(Prog()), What);
    EXPECT_EQ(R.Out, Want.Out) << What;
    EXPECT_EQ(R.Status, 0) << What;
    const Bytes After = ReadBytes(Path("rom"));
    EXPECT_TRUE(After == Want.Rom)
        << What << ": first difference at " << FirstDifference(After, Want.Rom);
    EXPECT_EQ(Entries().size(), Twice ? 1U : 2U) << What;
  }

  void TearDown() override {
    if (!Log.empty()) ::unlink(Log.c_str());
    TempDirTest::TearDown();
  }
  std::string Log;
};

TEST_P(ContentTest, EveryWayGivesTheSameBytes) {
  std::mt19937 Gen(20261222);
  const Bytes Small = RandomBytes(4099, Gen);
  // 9 MiB and one byte, and a second file of 5 MiB and one byte merged at an odd offset: lengths
  // that cross the blocks of the plain way and of the streamed source, and end in half a word.
  const Bytes Large = RandomBytes((size_t{9} << 20) + 1, Gen);
  const Bytes LargeSecond = RandomBytes((size_t{5} << 20) + 1, Gen);
  // Images of even length, merged into themselves: an odd one would not fit its own last word.
  const Bytes Even = RandomBytes(4098, Gen);
  const Bytes LargeEven = RandomBytes(size_t{9} << 20, Gen);
  // The image, the second file (none: the program's own odd one; the image: named twice), the
  // offset argument.
  const struct {
    const Bytes* Rom;
    const Bytes* Second;
    const char* Off;
  } Cases[] = {
      {&Small, nullptr, "10"},           // the program's odd-length second file
      {&Small, nullptr, "11"},           // at an odd offset
      {&Even, &Even, "0"},               // the image named twice
      {&Large, &LargeSecond, "3ffff1"},  // across blocks, at an odd offset
      {&LargeEven, &LargeEven, "0"},     // named twice, across blocks
  };
  const Bytes OddSecond = Prog().Second();
  std::vector<Way> Ways = {Way::Copy, Way::Plain};
  if (OnXfs()) Ways.insert(Ways.begin(), Way::Clone);
  for (const auto& Case : Cases) {
    const Bytes& Second = Case.Second == nullptr ? OddSecond : *Case.Second;
    for (const Way Forced : Ways)
      CheckWay(*Case.Rom, Second, Case.Second == Case.Rom, Case.Off, Forced);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ContentTest,
                         testing::Combine(testing::ValuesIn(kPrograms), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Program, bool>>& P) {
                           return std::string(std::get<0>(P.param).Name) +
                                  (std::get<1>(P.param) ? "_xfs" : "_tmp");
                         });

// On XFS, where a clone makes the new content of even the largest image at once.
class LargestImageTest : public TempDirTest, public testing::WithParamInterface<Program> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    UseXfs();
  }
};

TEST_P(LargestImageTest, IsRewritten) {
  // An image of exactly 2147483647 bytes (sparse) is still read and rewritten; one byte more is
  // the file error (LodraneTest).
  { std::ofstream Create(Path("rom"), std::ios::binary); }
  ASSERT_EQ(::truncate(Path("rom").c_str(), int64_t{INT32_MAX}), 0);
  WriteBytes(Path("second"), GetParam().Second());
  const RunResult R = RunProgram({GetParam().Bin, "rom", "second", "7fffff00"}, Dir, 120);
  // The last 255 bytes of the image, merged at their start, by the plain rules.
  const RefRun Want = refrun(IsPicture(GetParam()), Bytes(255, 0), GetParam().Second(), "0");
  // refrun's banner shows offset 0: four characters "0 \n\n" after the banner's text.
  EXPECT_EQ(R.Out, GetParam().Banner + std::string("7fffff00 \n\n") +
                       Want.Out.substr(std::string(GetParam().Banner).size() + 4));
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(std::filesystem::file_size(Path("rom")), uint64_t{INT32_MAX});
  Bytes Tail(255);
  std::ifstream In(Path("rom"), std::ios::binary);
  In.seekg(0x7fffff00);
  In.read(reinterpret_cast<char*>(Tail.data()), 255);
  EXPECT_EQ(Hex(Tail), Hex(Want.Rom));
}

INSTANTIATE_TEST_SUITE_P(Programs, LargestImageTest, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& P) { return P.param.Name; });

#if !defined(__SANITIZE_ADDRESS__)
class MemoryTest : public TempDirTest, public testing::WithParamInterface<Program> {};

// Not built under AddressSanitizer, whose own memory would be what is measured.
TEST_P(MemoryTest, LargeMergeRunsInAFewMiB) {
  // A 256 MiB image and a 128 MiB source: both programs stream the source (quorvin packing the
  // picture as it goes) and never hold the image. The peak resident set is the child's own
  // (wait4); the test holds no large buffer when it starts the program, since a forked child
  // begins with the parent's resident pages.
  constexpr size_t kMiB = size_t{1} << 20;
  // Writes `Count` MiB drawn from `Gen` to `Name`, one MiB at a time.
  const auto Make = [&](const std::string& Name, size_t Count, std::mt19937& Gen) {
    std::ofstream Out(Path(Name), std::ios::binary);
    for (size_t k = 0; k < Count; ++k) {
      const Bytes Block = RandomBytes(kMiB, Gen);
      Out.write(reinterpret_cast<const char*>(Block.data()), kMiB);
    }
    return Out.good();
  };
  std::mt19937 RomGen(7);
  std::mt19937 SrcGen(8);
  ASSERT_TRUE(Make("rom", 256, RomGen) && Make("src", 128, SrcGen));
  const RunResult R = RunProgram({GetParam().Bin, "rom", "src", "100000"}, Dir, 120);
  std::printf("%s, 256 MiB image, 128 MiB source: peak resident set %ld KiB\n", GetParam().Name,
              R.MaxRssKiB);
  RecordProperty("PeakKiB", std::to_string(R.MaxRssKiB));
  EXPECT_GT(R.MaxRssKiB, 0);
  EXPECT_LT(R.MaxRssKiB, 16 * 1024);
  // The output and the content, against the plain rules, from the same draws.
  RomGen.seed(7);
  ASSERT_TRUE(Make("want", 256, RomGen));
  const RefRun Want =
      refrun(IsPicture(GetParam()), ReadBytes(Path("want")), ReadBytes(Path("src")), "100000");
  EXPECT_EQ(R.Out, Want.Out);
  EXPECT_EQ(R.Status, Want.Status);
  const Bytes After = ReadBytes(Path("rom"));
  EXPECT_TRUE(After == Want.Rom) << "first difference at " << FirstDifference(After, Want.Rom);
}

INSTANTIATE_TEST_SUITE_P(Programs, MemoryTest, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& P) { return P.param.Name; });
#endif

}  // namespace

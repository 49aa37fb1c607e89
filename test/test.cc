#include "test.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

void TempDirTest::SetUp() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "lodrane-test.XXXXXX").string();
  ASSERT_NE(::mkdtemp(Pattern.data()), nullptr);
  Dir = Pattern;
}

void TempDirTest::TearDown() {
  if (!Base_.empty()) {
    // A lazy unmount when a process still holds a file there; the loop device goes with it.
    if (::umount2(Dir.c_str(), 0) != 0) ::umount2(Dir.c_str(), MNT_DETACH);
    Dir = Base_;
    Base_.clear();
  }
  if (!LoopDevice_.empty()) {
    RunProgram({"losetup", "-d", LoopDevice_});
    LoopDevice_.clear();
  }
  if (!Dir.empty()) {
    std::error_code Ignored;
    std::filesystem::remove_all(Dir, Ignored);
  }
}

void TempDirTest::UseXfs() { UseLoop("xfs", {"mkfs.xfs", "-q", "-m", "reflink=1"}); }

void TempDirTest::UseExt4WholeSeconds() { UseLoop("ext4", {"mkfs.ext4", "-q", "-F", "-I", "128"}); }

void TempDirTest::UseLoop(const char* Type, const std::vector<std::string>& Mkfs) {
  const std::string Name = std::string("a loop-mounted ") + Type;
  SKIP_OR_FAIL_IF(::geteuid() != 0) << "needs " << Name << ", which needs root";
  SKIP_OR_FAIL_IF(!HaveProgram(Mkfs[0]))
      << "needs " << Name << ", but " << Mkfs[0]
      << " is not installed (Debian package xfsprogs or e2fsprogs)";
  SKIP_OR_FAIL_IF(!HaveProgram("losetup"))
      << "needs " << Name << ", but losetup is not installed (Debian package mount)";
  const std::string Image = Dir + "/fs.img";
  const std::string Mount = Dir + "/fs";
  // 512 MiB, sparse: above the least size mkfs.xfs makes, and only what is written takes room.
  { std::ofstream Create(Image, std::ios::binary); }
  ASSERT_EQ(::truncate(Image.c_str(), int64_t{512} << 20), 0);
  std::vector<std::string> Make = Mkfs;
  Make.push_back(Image);
  const RunResult Made = RunProgram(Make);
  SKIP_OR_FAIL_IF(Made.Status != 0)
      << "needs " << Name << ", but " << Mkfs[0] << " failed: " << Made.Out;
  RunResult Loop = RunProgram({"losetup", "-f", "--show", Image});
  while (!Loop.Out.empty() && Loop.Out.back() == '\n') Loop.Out.pop_back();
  SKIP_OR_FAIL_IF(Loop.Status != 0 || Loop.Out.empty())
      << "needs " << Name << ", but losetup found no loop device: " << Loop.Out;
  LoopDevice_ = Loop.Out;
  std::filesystem::create_directory(Mount);
  const bool Mounted = ::mount(LoopDevice_.c_str(), Mount.c_str(), Type, 0, nullptr) == 0;
  SKIP_OR_FAIL_IF(!Mounted) << "needs " << Name << ", but it cannot be mounted from " << LoopDevice_
                            << ": " << std::strerror(errno);
  Base_ = Dir;
  Dir = Mount;
  // A fresh ext4 holds lost+found; the tests want an empty directory.
  std::error_code Ignored;
  std::filesystem::remove(Dir + "/lost+found", Ignored);
}

std::string TempDirTest::Path(const std::string& Name) const { return Dir + "/" + Name; }

std::vector<std::string> TempDirTest::Entries() const {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir)) {
    Names.push_back(Entry.path().filename().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

void WriteBytes(const std::string& Path, const Bytes& Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  ASSERT_TRUE(Out.good()) << "cannot write " << Path;
}

Bytes ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

Bytes Ramp(size_t Count, uint8_t First) {
  Bytes Data(Count);
  for (size_t k = 0; k < Count; ++k) Data[k] = static_cast<uint8_t>(First + k);
  return Data;
}

Bytes RandomBytes(size_t Count, std::mt19937& Gen) {
  std::uniform_int_distribution<int> Byte(0, 255);
  Bytes Data(Count);
  for (uint8_t& Value : Data) Value = static_cast<uint8_t>(Byte(Gen));
  return Data;
}

std::vector<int32_t> LengthsAround(int32_t UpTo, std::initializer_list<int32_t> Around) {
  std::vector<int32_t> Lengths;
  for (int32_t Length = 0; Length <= UpTo; ++Length) Lengths.push_back(Length);
  for (const int32_t Length : Around) {
    for (const int32_t Step : {-1, 0, 1}) Lengths.push_back(Length + Step);
  }
  return Lengths;
}

ptrdiff_t FirstDifference(const Bytes& Got, const Bytes& Want) {
  if (Got == Want) return -1;
  const auto Diff = std::mismatch(Got.begin(), Got.end(), Want.begin(), Want.end());
  return Diff.first - Got.begin();
}

std::string Hex(const Bytes& Data) {
  std::string Text;
  char Pair[4];
  for (const uint8_t Byte : Data) {
    (void)std::snprintf(Pair, sizeof Pair, "%02X ", Byte);
    Text += Pair;
  }
  if (!Text.empty()) Text.pop_back();
  return Text;
}

std::string Spelled(const std::vector<std::string>& Args) {
  std::string Text;
  for (const std::string& A : Args) Text += " " + A;
  return Text;
}

namespace {

// Fills pipe `Fd`, made one page long, to the brim but for `Room` bytes; returns how many bytes
// it took. A write to the pipe then goes into that page when it fits there whole, and otherwise
// waits for the page to be read.
size_t FillPipe(int Fd, size_t Room) {
  size_t Filled = 0;
  if (::fcntl(Fd, F_SETPIPE_SZ, 4096) <= 0) return Filled;
  (void)::fcntl(Fd, F_SETFL, O_NONBLOCK);
  const std::string Page(4096 - std::min<size_t>(Room, 4096), 'F');
  for (;;) {
    const ssize_t Put = ::write(Fd, Page.data(), Page.size());
    if (Put <= 0) break;
    Filled += static_cast<size_t>(Put);
    if (Room > 0) break;
  }
  (void)::fcntl(Fd, F_SETFL, 0);
  return Filled;
}

// In the started child: makes `Name` (a file to open, or the pipe's write end `Pipe`) its
// standard output, and /dev/null or nothing its standard input, as `How` says.
void ChildOutput(Output How, int Pipe, const std::string& Name) {
  const int Null = ::open("/dev/null", O_RDONLY);
  int Out = Pipe;
  if (How == Output::Full) Out = ::open("/dev/full", O_WRONLY);
  if (How == Output::Terminal) Out = ::open(Name.c_str(), O_RDWR | O_NOCTTY);
  if (How == Output::Closed) {
    ::close(STDOUT_FILENO);
    ::close(STDIN_FILENO);
  } else {
    ::dup2(Out, STDOUT_FILENO);
    ::dup2(Null, STDIN_FILENO);
  }
  if (Out != Pipe && Out > STDERR_FILENO) ::close(Out);
  if (Null > STDERR_FILENO) ::close(Null);
}

// In the started child: every signal at its default action and none blocked, whatever the test
// itself was started with (a script's background job ignores SIGINT and SIGQUIT, nohup SIGHUP),
// so that a program meets the signals a test sends as a user's program would.
void DefaultSignals() {
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    if (Signal != SIGKILL && Signal != SIGSTOP) (void)::signal(Signal, SIG_DFL);
  }
  sigset_t None;
  sigemptyset(&None);
  (void)::sigprocmask(SIG_SETMASK, &None, nullptr);
}

}  // namespace

Child::Child(const std::vector<std::string>& Argv, const std::string& Cwd, Output How,
             unsigned TimeoutSeconds, size_t Room) {
  int Pipe[2] = {-1, -1};
  if (::pipe2(Pipe, O_CLOEXEC) != 0) return;
  // A pipe with no reader from the start: the program's first write already meets no reader.
  if (How == Output::ReaderGone) {
    ::close(Pipe[0]);
    Pipe[0] = -1;
  }
  // A pipe of one page, filled: the program's first write that does not fit finds no room.
  if (How == Output::Held) Filler_ = FillPipe(Pipe[1], Room);
  // A terminal's other end takes the place of the pipe's read end.
  std::string TerminalName;
  if (How == Output::Terminal) {
    const int Terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::close(Pipe[0]);
    Pipe[0] = Terminal;
    if (Terminal < 0 || ::grantpt(Terminal) != 0 || ::unlockpt(Terminal) != 0) {
      ::close(Pipe[1]);
      if (Terminal >= 0) ::close(Terminal);
      return;
    }
    TerminalName = ::ptsname(Terminal);
  }
  Pid_ = ::fork();
  if (Pid_ == 0) {
    DefaultSignals();
    ChildOutput(How, Pipe[1], TerminalName);
    if (!Cwd.empty() && ::chdir(Cwd.c_str()) != 0) ::_exit(126);
    // The alarm survives exec: a program that hangs is ended by SIGALRM. A process group of its
    // own lets Wait end whatever the program started (a tracee that outlived its tracer).
    ::alarm(TimeoutSeconds);
    ::setpgid(0, 0);
    std::vector<char*> Args;
    Args.reserve(Argv.size() + 1);
    for (const std::string& Arg : Argv) Args.push_back(const_cast<char*>(Arg.c_str()));
    Args.push_back(nullptr);
    ::execvp(Args[0], Args.data());
    ::_exit(127);
  }
  ::close(Pipe[1]);
  Out_ = Pipe[0];
  Deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds + 5);
}

Child::~Child() {
  if (Out_ >= 0) ::close(Out_);
  if (Pid_ <= 0) return;
  // A traced program is left running when only its tracer is killed.
  std::ifstream Children("/proc/" + std::to_string(Pid_) + "/task/" + std::to_string(Pid_) +
                         "/children");
  for (int Kid = 0; Children >> Kid;) ::kill(Kid, SIGKILL);
  ::kill(-Pid_, SIGKILL);
  ::kill(Pid_, SIGKILL);
  ::waitpid(Pid_, nullptr, 0);
}

pid_t Child::Tracee() const {
  // strace forks short-lived children of its own to probe the kernel before it starts the
  // program; the tracee is the child that has become another program.
  const std::string Self = "/proc/" + std::to_string(Pid_);
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Pid_ > 0 && Running() && std::chrono::steady_clock::now() < End) {
    std::vector<int> Kids;
    std::ifstream Children(Self + "/task/" + std::to_string(Pid_) + "/children");
    for (int Kid = 0; Children >> Kid;) Kids.push_back(Kid);
    // The tracer's name is read after its children: until its exec the child bears the test
    // program's name and has no children, so once it has one the name is strace's own. (Read
    // before, the old name would make strace's first probe look like the tracee.)
    std::string Tracer;
    if (!Kids.empty()) std::getline(std::ifstream(Self + "/comm"), Tracer);
    for (const int Kid : Kids) {
      std::string Name;
      std::getline(std::ifstream("/proc/" + std::to_string(Kid) + "/comm"), Name);
      if (!Name.empty() && !Tracer.empty() && Name != Tracer) return Kid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

bool Child::Running() const {
  siginfo_t Info{};
  return Pid_ > 0 &&
         ::waitid(P_PID, static_cast<id_t>(Pid_), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         Info.si_pid == 0;
}

void Child::Release() {
  char Chunk[4096];
  while (Filler_ > 0) {
    const ssize_t Got = ::read(Out_, Chunk, std::min(Filler_, sizeof Chunk));
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) break;
    Filler_ -= static_cast<size_t>(Got);
  }
}

bool Child::KillIfLate() const {
  if (std::chrono::steady_clock::now() < Deadline_) return false;
  ::kill(-Pid_, SIGKILL);
  return true;
}

std::string Child::ReadOutput() {
  std::string Out;
  if (Out_ < 0) return Out;
  char Chunk[4096];
  for (bool Killed = false;;) {
    struct pollfd Ready = {Out_, POLLIN, 0};
    if (::poll(&Ready, 1, 100) == 0) {
      Killed = Killed || KillIfLate();
      continue;
    }
    const ssize_t Got = ::read(Out_, Chunk, sizeof Chunk);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) break;
    Out.append(Chunk, static_cast<size_t>(Got));
  }
  ::close(Out_);
  Out_ = -1;
  return Out;
}

RunResult Child::Wait() {
  if (Pid_ <= 0) return {-1, "the program could not be started"};
  Release();
  RunResult Result{-1, ReadOutput()};
  int Status = 0;
  struct rusage Usage {};
  for (bool Killed = false;;) {
    const pid_t Done = ::wait4(Pid_, &Status, WNOHANG, &Usage);
    if (Done == Pid_ || (Done < 0 && errno != EINTR)) break;
    Killed = Killed || KillIfLate();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Pid_ = -1;
  if (WIFEXITED(Status)) Result.Status = WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) Result.Status = 128 + WTERMSIG(Status);
  Result.MaxRssKiB = Usage.ru_maxrss;
  return Result;
}

RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& Cwd,
                     unsigned TimeoutSeconds) {
  Child Run(Argv, Cwd, Output::Captured, TimeoutSeconds);
  return Run.Wait();
}

bool WaitInSyscall(pid_t Pid, long Nr, double Seconds) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  for (bool First = true; First || std::chrono::steady_clock::now() < End; First = false) {
    // The first field is the number of the system call the process is blocked or stopped in.
    std::ifstream In("/proc/" + std::to_string(Pid) + "/syscall");
    long Got = -2;
    if (In >> Got && Got == Nr) return true;
    // A process that has ended will never get there.
    if (!In.is_open() || ProcessState(Pid).find("state Z") != std::string::npos) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool LeaseBreaking(pid_t Pid, double Seconds) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  const std::string Holder = " " + std::to_string(Pid) + " ";
  for (bool First = true; First || std::chrono::steady_clock::now() < End; First = false) {
    std::ifstream Locks("/proc/locks");
    for (std::string Line; std::getline(Locks, Line);) {
      if (Line.find("LEASE") != std::string::npos && Line.find(Holder) != std::string::npos &&
          Line.find("BREAKING") != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string ProcessState(pid_t Pid) {
  const std::string Proc = "/proc/" + std::to_string(Pid);
  std::string Stat;
  std::string Syscall;
  std::string Wchan;
  std::getline(std::ifstream(Proc + "/stat"), Stat);
  std::getline(std::ifstream(Proc + "/syscall"), Syscall);
  std::getline(std::ifstream(Proc + "/wchan"), Wchan);
  const size_t Paren = Stat.rfind(')');
  return "process " + std::to_string(Pid) + ": state " +
         (Paren == std::string::npos ? "gone" : Stat.substr(Paren + 2, 1)) + ", system call " +
         Syscall.substr(0, Syscall.find(' ')) + ", waiting in " + Wchan;
}

std::vector<std::string> AsUser(unsigned Uid, unsigned Gid, const std::vector<unsigned>& Groups,
                                const std::vector<std::string>& Argv) {
  std::string List;
  for (const unsigned Group : Groups) List += (List.empty() ? "" : ",") + std::to_string(Group);
  std::vector<std::string> Command = {"setpriv", "--reuid=" + std::to_string(Uid),
                                      "--regid=" + std::to_string(Gid),
                                      List.empty() ? "--clear-groups" : "--groups=" + List};
  Command.insert(Command.end(), Argv.begin(), Argv.end());
  return Command;
}

bool HaveProgram(const std::string& Program) {
  return RunProgram({"sh", "-c", "command -v " + Program + " >/dev/null"}).Status == 0;
}

bool InCi() {
  const char* Ci = std::getenv("CI");
  return Ci != nullptr && std::string(Ci) == "true";
}

void NoteCannotRun(const std::string& Why) {
  const testing::TestInfo* Test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string Line = std::string(Test != nullptr ? Test->test_suite_name() : "?") + "." +
                           (Test != nullptr ? Test->name() : "?") + ": " + Why + "\n";
  // One append of the whole line, so that tests running side by side do not mix their lines.
  const int Log = ::open(LODRANE_SKIP_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (Log < 0) return;
  (void)!::write(Log, Line.data(), Line.size());
  ::close(Log);
}

void CannotRun::operator=(const testing::Message& Why) const {
  const std::string Text = Why.GetString();
  NoteCannotRun(Text);
  if (InCi()) GTEST_FAIL_AT(File_, Line_) << Text << " (with CI=true every test must run)";
  GTEST_SKIP() << Text << " (" << File_ << ":" << Line_ << ")";  // the skip of SKIP_OR_FAIL_IF
}

std::string WhyNoStrace() {
  if (!HaveProgram("strace")) return "needs strace, which is not installed (Debian package strace)";
  if (RunProgram({"strace", "-qq", "-o", "/dev/null", "--", "true"}).Status != 0)
    return "needs strace, which cannot trace a program here (ptrace is not permitted)";
  return "";
}

std::string WhyNoOtherUser() {
  if (!HaveProgram("setpriv"))
    return "runs a program as another user through setpriv, which is not installed (Debian "
           "package util-linux)";
  if (::geteuid() != 0) return "runs a program as another user, which needs root";
  if (RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"}).Status !=
      0)
    return "runs a program as another user, but setpriv cannot change to user 65534 here";
  return "";
}

std::vector<std::string> Traced(const std::vector<std::string>& Options,
                                const std::vector<std::string>& Argv) {
  const char* Asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> Command = {
      "strace", "-qq", "-E",
      std::string("ASAN_OPTIONS=") + (Asan != nullptr ? Asan : "") + ":detect_leaks=0"};
  Command.insert(Command.end(), Options.begin(), Options.end());
  Command.emplace_back("--");
  Command.insert(Command.end(), Argv.begin(), Argv.end());
  return Command;
}

namespace {

// Runs `Argv` under strace with `Options`, its log (with file names, -y) in a temporary file;
// returns the log's lines, and the run's result in `Result` unless null.
std::vector<std::string> StraceLog(const std::vector<std::string>& Options,
                                   const std::vector<std::string>& Argv, const std::string& Cwd,
                                   RunResult* Result) {
  char LogPath[] = "/tmp/lodrane-strace.XXXXXX";
  const int Log = ::mkstemp(LogPath);
  if (Log < 0) return {};
  ::close(Log);
  std::vector<std::string> Strace = {"-o", LogPath, "-y"};
  Strace.insert(Strace.end(), Options.begin(), Options.end());
  const RunResult Run = RunProgram(Traced(Strace, Argv), Cwd);
  if (Result != nullptr) *Result = Run;
  std::vector<std::string> Lines;
  {
    std::ifstream In(LogPath);
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  }
  ::unlink(LogPath);
  return Lines;
}

}  // namespace

int CallNumber(const std::vector<std::string>& Argv, const std::string& Cwd,
               const std::string& Syscall, const std::string& Needle) {
  int Number = 0;
  for (const std::string& Line : StraceLog({"-e", "trace=" + Syscall}, Argv, Cwd, nullptr)) {
    if (Line.rfind(Syscall + "(", 0) != 0) continue;
    ++Number;
    if (Line.find(Needle) != std::string::npos) return Number;
  }
  return 0;
}

std::vector<std::string> TraceLines(const std::vector<std::string>& Argv, const std::string& Cwd,
                                    const std::string& Syscalls, RunResult* Result) {
  return StraceLog({"-e", "trace=" + Syscalls}, Argv, Cwd, Result);
}

std::vector<std::string> FailingCall(const std::vector<std::string>& Argv,
                                     const std::string& Syscall, int When,
                                     const std::string& Error) {
  return FailingCall(Argv, Syscall, std::to_string(When), Error);
}

std::vector<std::string> FailingCall(const std::vector<std::string>& Argv,
                                     const std::string& Syscall, const std::string& When,
                                     const std::string& Error) {
  return Traced({"-o", "/dev/null", "-e", "trace=" + Syscall, "-e",
                 "inject=" + Syscall + ":error=" + Error + ":when=" + When},
                Argv);
}

std::vector<std::string> ReturningCall(const std::vector<std::string>& Argv,
                                       const std::string& Syscall, const std::string& When,
                                       long Value) {
  return Traced({"-o", "/dev/null", "-e", "trace=" + Syscall, "-e",
                 "inject=" + Syscall + ":retval=" + std::to_string(Value) + ":when=" + When},
                Argv);
}

std::vector<std::string> KillingCall(const std::vector<std::string>& Argv,
                                     const std::string& Syscall, int When) {
  return Traced({"-o", "/dev/null", "-e", "trace=" + Syscall, "-e",
                 "inject=" + Syscall + ":signal=SIGKILL:when=" + std::to_string(When)},
                Argv);
}

std::vector<std::string> DelayingCall(const std::vector<std::string>& Argv,
                                      const std::string& Syscall, int When, int Microseconds) {
  return Traced({"-o", "/dev/null", "-e", "trace=" + Syscall, "-e",
                 "inject=" + Syscall + ":delay_enter=" + std::to_string(Microseconds) +
                     ":when=" + std::to_string(When)},
                Argv);
}

StoppedRun::StoppedRun(const std::vector<std::string>& Argv, const std::string& Cwd,
                       const std::string& Syscall, int When,
                       const std::vector<std::string>& Options,
                       const std::vector<std::string>& Before) {
  char LogPath[] = "/tmp/lodrane-strace.XXXXXX";
  const int Log = ::mkstemp(LogPath);
  if (Log >= 0) ::close(Log);
  Log_ = LogPath;
  // strace logs "--- stopped by SIGSTOP ---" once the program has stopped. It injects only into
  // calls it traces: the calls that `Options` inject into are traced too.
  std::string Calls = Syscall;
  for (const std::string& Option : Options) {
    if (Option.rfind("inject=", 0) == 0) Calls += "," + Option.substr(7, Option.find(':') - 7);
  }
  std::vector<std::string> Strace = {
      "-o", Log_,
      "-e", "trace=" + Calls,
      "-e", "inject=" + Syscall + ":signal=SIGSTOP:when=" + std::to_string(When)};
  Strace.insert(Strace.end(), Options.begin(), Options.end());
  std::vector<std::string> Command = Before;
  for (const std::string& Arg : Traced(Strace, Argv)) Command.push_back(Arg);
  Run_ = std::make_unique<Child>(Command, Cwd);
}

StoppedRun::~StoppedRun() {
  Run_.reset();
  ::unlink(Log_.c_str());
}

pid_t StoppedRun::Stopped(std::string* State) {
  Pid_ = Run_->Tracee();
  if (Pid_ <= 0) {
    *State = "no traced process";
    return 0;
  }
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Run_->Running() && std::chrono::steady_clock::now() < End) {
    std::ifstream Log(Log_);
    for (std::string Line; std::getline(Log, Line);) {
      if (Line.rfind("--- stopped by SIGSTOP ---", 0) == 0) return Pid_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *State = ProcessState(Pid_);
  return 0;
}

RunResult StoppedRun::Finish() {
  // A continue that comes while strace still passes the stop on is followed by the stop; it is
  // sent again until the run has ended (the Child's alarm ends a run that hangs).
  while (Pid_ > 0 && Run_->Running()) {
    ::kill(Pid_, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Run_->Wait();
}

int CallJustBefore(const std::vector<std::string>& Argv, const std::string& Cwd,
                   const std::string& Syscall, const std::string& Next,
                   const std::vector<std::string>& Options, std::string* Before) {
  int Number = 0;
  std::string Last = "no call";
  bool Found = false;
  for (const std::string& Line : StraceLog(Options, Argv, Cwd, nullptr)) {
    if (Line.rfind("---", 0) == 0 || Line.rfind("+++", 0) == 0) continue;  // signals, the end
    Found = Line.rfind(Next + "(", 0) == 0;
    if (Found) break;
    if (Line.rfind(Syscall + "(", 0) == 0) ++Number;
    Last = Line;
  }
  if (Found && Last.rfind(Syscall + "(", 0) == 0) return Number;
  *Before = Found ? Last : "no call of " + Next;
  return 0;
}

std::vector<std::string> WithFileSizeLimit(const std::vector<std::string>& Argv, int Blocks) {
  std::vector<std::string> Limited = {
      "sh", "-c", "ulimit -f " + std::to_string(Blocks) + " && trap '' XFSZ && exec \"$@\"", "sh"};
  Limited.insert(Limited.end(), Argv.begin(), Argv.end());
  return Limited;
}

std::vector<std::string> WithBackground(const std::string& Script,
                                        const std::vector<std::string>& Argv) {
  std::vector<std::string> Both = {"sh", "-c", "(" + Script + ") >/dev/null & exec \"$@\"", "sh"};
  Both.insert(Both.end(), Argv.begin(), Argv.end());
  return Both;
}

int TracedHere(const std::vector<std::string>& Options, const std::function<int()>& Body) {
  const pid_t Pid = ::fork();
  if (Pid < 0) return -1;
  if (Pid == 0) {
    // A call that strace alone makes fail with EDOM tells that it traces this process now.
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::fchdir(-1) == 0 || errno != EDOM) {
      if (std::chrono::steady_clock::now() > End) ::_exit(255);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::_exit(Body());
  }
  std::vector<std::string> Argv = {"strace",    "-qq", "-o",
                                   "/dev/null", "-e",  "inject=fchdir:error=EDOM"};
  for (const std::string& Option : Options) Argv.insert(Argv.end(), {"-e", Option});
  Argv.insert(Argv.end(), {"-p", std::to_string(Pid)});
  Child Tracer(Argv);
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  Tracer.Wait();
  return WIFEXITED(Status) && WEXITSTATUS(Status) != 255 ? WEXITSTATUS(Status) : -1;
}

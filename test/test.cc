#include "test.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

void TempDirTest::SetUp() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "lodrane-test.XXXXXX").string();
  ASSERT_NE(::mkdtemp(Pattern.data()), nullptr);
  Dir = Pattern;
}

void TempDirTest::TearDown() {
  if (!Dir.empty()) {
    std::error_code Ignored;
    std::filesystem::remove_all(Dir, Ignored);
  }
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

RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& Cwd,
                     unsigned TimeoutSeconds) {
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    ::dup2(Pipe[1], STDOUT_FILENO);
    const int Null = ::open("/dev/null", O_RDONLY);
    ::dup2(Null, STDIN_FILENO);
    if (!Cwd.empty() && ::chdir(Cwd.c_str()) != 0) ::_exit(126);
    // The alarm survives exec: a program that hangs is ended by SIGALRM.
    ::alarm(TimeoutSeconds);
    std::vector<char*> Args;
    Args.reserve(Argv.size() + 1);
    for (const std::string& Arg : Argv) Args.push_back(const_cast<char*>(Arg.c_str()));
    Args.push_back(nullptr);
    ::execvp(Args[0], Args.data());
    ::_exit(127);
  }
  ::close(Pipe[1]);
  RunResult Result{-1, ""};
  char Chunk[4096];
  ssize_t Got;
  while ((Got = ::read(Pipe[0], Chunk, sizeof Chunk)) > 0)
    Result.Out.append(Chunk, static_cast<size_t>(Got));
  ::close(Pipe[0]);
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  if (WIFEXITED(Status)) Result.Status = WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) Result.Status = 128 + WTERMSIG(Status);
  return Result;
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

int CallNumber(const std::vector<std::string>& Argv, const std::string& Cwd,
               const std::string& Syscall, const std::string& Needle) {
  char LogPath[] = "/tmp/lodrane-strace.XXXXXX";
  const int Log = ::mkstemp(LogPath);
  if (Log < 0) return 0;
  ::close(Log);
  RunProgram(Traced({"-o", LogPath, "-e", "trace=" + Syscall}, Argv), Cwd);
  std::ifstream In(LogPath);
  std::string Line;
  int Number = 0;
  int Found = 0;
  while (std::getline(In, Line)) {
    if (Line.rfind(Syscall + "(", 0) != 0) continue;
    ++Number;
    if (Line.find(Needle) != std::string::npos) {
      Found = Number;
      break;
    }
  }
  ::unlink(LogPath);
  return Found;
}

std::vector<std::string> FailingCall(const std::vector<std::string>& Argv,
                                     const std::string& Syscall, int When,
                                     const std::string& Error) {
  return Traced({"-o", "/dev/null", "-e", "trace=" + Syscall, "-e",
                 "inject=" + Syscall + ":error=" + Error + ":when=" + std::to_string(When)},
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

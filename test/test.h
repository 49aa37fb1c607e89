// Test support: a temporary-directory fixture (optionally on a loop-mounted XFS), byte-level file
// helpers, and runners that start a program (in the background, under strace with a fault, or as
// another user) and report its standard output, exit status and peak memory.
#ifndef LODRANE_TEST_TEST_H_
#define LODRANE_TEST_TEST_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reference.h"

// Each test runs in a fresh temporary directory, removed in TearDown, which gtest runs even after a
// failed assertion.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Absolute path of `Name` inside the temporary directory.
  std::string Path(const std::string& Name) const;
  // Names of the entries in the temporary directory, sorted.
  std::vector<std::string> Entries() const;
  // Mounts a fresh XFS file system with reflinks (mkfs.xfs on a sparse file, losetup, mount)
  // under the temporary directory and points Dir at it; TearDown unmounts it and frees the loop
  // device. When the file system cannot be made the test cannot run (SKIP_OR_FAIL_IF): check
  // IsSkipped() and HasFatalFailure() after it.
  void UseXfs();
  // The same with a fresh ext4 whose inodes have 128 bytes, which keeps its times in whole
  // seconds.
  void UseExt4WholeSeconds();

  std::string Dir;

 private:
  std::string Base_;        // the temporary directory itself, when Dir lies on a mounted XFS
  std::string LoopDevice_;  // the loop device under that XFS
  // Mounts a file system of `Type` made by `Mkfs` (its arguments before the image's path).
  void UseLoop(const char* Type, const std::vector<std::string>& Mkfs);
};

// Writes `Data` to file `Path`, replacing it.
void WriteBytes(const std::string& Path, const Bytes& Data);

// Reads file `Path` whole; a missing file reads as no bytes.
Bytes ReadBytes(const std::string& Path);

// `Count` bytes counting up from `First`, wrapping at 256: readable, position-revealing content.
Bytes Ramp(size_t Count, uint8_t First = 0);

// `Count` bytes drawn from `Gen`: content with no pattern that a word-wise fast path could hide
// a fault behind.
Bytes RandomBytes(size_t Count, std::mt19937& Gen);

// Every length from 0 to `UpTo`, then the lengths one below, at and one above each of `Around`:
// the lengths at which a block-wise loop changes from whole blocks to its tail.
std::vector<int32_t> LengthsAround(int32_t UpTo, std::initializer_list<int32_t> Around);

// The index of the first byte where `Got` and `Want` differ, or -1 when they are equal.
ptrdiff_t FirstDifference(const Bytes& Got, const Bytes& Want);

// The bytes as space-separated hexadecimal pairs, for failure messages.
std::string Hex(const Bytes& Data);

// The words of a command line, each after a blank, for failure messages.
std::string Spelled(const std::vector<std::string>& Args);

// What a finished program left.
struct RunResult {
  int Status;          // exit status, or 128 + signal number when a signal ended it
  std::string Out;     // everything written to standard output
  long MaxRssKiB = 0;  // the program's peak resident set in KiB, as wait4 reports it
};

// What a started program gets as its standard output.
enum class Output {
  Captured,    // a pipe the runner reads
  Full,        // /dev/full: every write fails with ENOSPC
  ReaderGone,  // a pipe whose read end is closed before the program starts: EPIPE or SIGPIPE
  Closed,      // no descriptor 1 (and no descriptor 0) at all
  Held,        // a pipe filled to the brim (but for Room bytes): the first write that does not
               // fit waits until Release
  Terminal,    // a pseudo-terminal, to which output is line-buffered
};

// A program started in the background with standard input closed (Output::Closed) or from
// /dev/null, and standard error passed through; killed and reaped if still running when it goes.
// With Output::Held, `Room` bytes of output go through before a write waits (one write that fits
// there whole, or several).
class Child {
 public:
  explicit Child(const std::vector<std::string>& Argv, const std::string& Cwd = "",
                 Output How = Output::Captured, unsigned TimeoutSeconds = 60, size_t Room = 0);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  // The process id of the program started (strace, when the run is traced).
  pid_t Pid() const { return Pid_; }
  // The program strace runs, when this child is strace: its child process that runs another
  // program than strace; 0 when there is none after 60 s, or strace has ended.
  pid_t Tracee() const;
  // True while the program has not ended.
  bool Running() const;
  // With Output::Held, empties the pipe of what filled it, so that the program's writes go on.
  void Release();
  // Reads all output, waits for the program to end and reports what it left.
  RunResult Wait();

 private:
  // Past the deadline, kills everything in the program's process group (a traced program whose
  // tracer died of the alarm would hold the output open for ever); true when it did.
  bool KillIfLate() const;
  // Reads standard output until every writer has closed it.
  std::string ReadOutput();

  pid_t Pid_ = -1;
  int Out_ = -1;
  size_t Filler_ = 0;                               // the bytes that fill a held pipe, not yet read
  std::chrono::steady_clock::time_point Deadline_;  // when Wait kills the process group
};

// Waits up to `Seconds` (0: looks once) until process `Pid` is stopped or blocked at the entry to
// system call number `Nr` (a SYS_ constant); true when it is.
bool WaitInSyscall(pid_t Pid, long Nr, double Seconds = 20);

// True once process `Pid` holds a lease that another program's open is breaking, false when it
// holds none that is being broken after `Seconds` (0: looks once).
bool LeaseBreaking(pid_t Pid, double Seconds = 20);

// What process `Pid` is doing, for failure messages: its state, the system call it is in and the
// kernel function it waits in.
std::string ProcessState(pid_t Pid);

// `Argv` run as user `Uid` with group `Gid` and the supplementary groups `Groups` (none when
// empty), without any privilege of root, through setpriv.
std::vector<std::string> AsUser(unsigned Uid, unsigned Gid, const std::vector<unsigned>& Groups,
                                const std::vector<std::string>& Argv);

// Runs `Argv` (Argv[0] looked up in PATH) in directory `Cwd` (the current one when empty) with
// standard input closed and standard error passed through; a program still running after
// `TimeoutSeconds` is killed.
RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& Cwd = "",
                     unsigned TimeoutSeconds = 60);

// True when `Program` is found in PATH.
bool HaveProgram(const std::string& Program);

// True when CI=true is in the environment: there every test must run.
bool InCi();

// Adds "Suite.Test: `Why`" for the running test to the list of tests that could not run, which the
// test run prints at its end (LODRANE_SKIP_LOG, a file in the build folder).
void NoteCannotRun(const std::string& Why);

// The end of a test that cannot run here; see SKIP_OR_FAIL_IF.
class CannotRun {
 public:
  CannotRun(const char* File, int Line) : File_(File), Line_(Line) {}
  // Notes `Why` for the list at the end of the test run, then skips the test, or under CI=true
  // fails it.
  void operator=(const testing::Message& Why) const;

 private:
  const char* File_;
  int Line_;
};

// `SKIP_OR_FAIL_IF(Condition) << "why";` ends the running test, or the SetUp it is in, when
// `Condition` holds: the test cannot run here for lack of a tool or a privilege, and the streamed
// text says which. The test is then skipped and listed with that reason at the end of the test
// run, or, under CI=true, where every test must run, it fails. Every test that may not be able to
// run goes through this, never through GTEST_SKIP directly. (The switch keeps a following `else`
// from binding to the macro's own `if`, as GoogleTest's macros do.)
#define SKIP_OR_FAIL_IF(Condition) \
  switch (0)                       \
  case 0:                          \
  default:                         \
    if (!(Condition)) {            \
    } else                         \
      return CannotRun(__FILE__, __LINE__) = ::testing::Message()

// Why strace cannot fail or kill a program's system calls here, or "" when it can.
std::string WhyNoStrace();

// Why a program cannot be run here as another user (nobody, through setpriv), or "" when it can.
std::string WhyNoOtherUser();

// Runs `Argv` in `Cwd` under strace, logging calls of `Syscall` with the paths of descriptors
// (strace -y), and returns the 1-based number of the first such call whose logged line contains
// `Needle`, or 0 when none does. The run is real: it changes files as the program would.
int CallNumber(const std::vector<std::string>& Argv, const std::string& Cwd,
               const std::string& Syscall, const std::string& Needle);

// strace running `Argv` with `Options`; LeakSanitizer cannot work under ptrace, so a sanitized
// program gets leak detection turned off there.
std::vector<std::string> Traced(const std::vector<std::string>& Options,
                                const std::vector<std::string>& Argv);

// `Argv` run under strace so that it is killed by SIGKILL as it enters call number `When` of
// `Syscall`, before the call is made.
std::vector<std::string> KillingCall(const std::vector<std::string>& Argv,
                                     const std::string& Syscall, int When);

// The lines strace logs for calls of the comma-separated `Syscalls` (with -y: descriptors show
// their paths) while it runs `Argv` in `Cwd`, and the run's result.
std::vector<std::string> TraceLines(const std::vector<std::string>& Argv, const std::string& Cwd,
                                    const std::string& Syscalls, RunResult* Result = nullptr);

// `Argv` run under strace so that call number `When` of `Syscall` fails with `Error` (an errno
// name such as EIO) without being made; `When` may end in + for that call and every later one.
std::vector<std::string> FailingCall(const std::vector<std::string>& Argv,
                                     const std::string& Syscall, int When,
                                     const std::string& Error);
std::vector<std::string> FailingCall(const std::vector<std::string>& Argv,
                                     const std::string& Syscall, const std::string& When,
                                     const std::string& Error);

// `Argv` run under strace so that call number `When` of `Syscall` (with + : and every later one)
// is not made and returns `Value` instead, such as 0 from a read: an early end of file.
std::vector<std::string> ReturningCall(const std::vector<std::string>& Argv,
                                       const std::string& Syscall, const std::string& When,
                                       long Value);

// `Argv` run under strace so that call number `When` of `Syscall` is held for `Microseconds`
// before it is made.
std::vector<std::string> DelayingCall(const std::vector<std::string>& Argv,
                                      const std::string& Syscall, int When, int Microseconds);

// A program run under strace so that it stops (SIGSTOP) as call number `When` of `Syscall`
// returns, and stays stopped, making no further call, for as long as the test needs, until
// Finish. A hold that ends by itself after a time would race a slow test.
class StoppedRun {
 public:
  // Starts `Argv` in `Cwd` under strace with `Options` besides (faults to inject, inject=...),
  // after the command `Before` (one that ends in exec "$@", such as a shell that ignores a
  // signal).
  StoppedRun(const std::vector<std::string>& Argv, const std::string& Cwd,
             const std::string& Syscall, int When, const std::vector<std::string>& Options = {},
             const std::vector<std::string>& Before = {});
  StoppedRun(const StoppedRun&) = delete;
  StoppedRun& operator=(const StoppedRun&) = delete;
  ~StoppedRun();
  // The program's process id once it has stopped there, or 0 when it did not (it ended, or had
  // not stopped after 60 s) and `*State` says what it does instead.
  pid_t Stopped(std::string* State);
  // Lets the stopped program go on and waits for the run to end.
  RunResult Finish();

 private:
  std::string Log_;  // strace's log, which tells when the program has stopped
  std::unique_ptr<Child> Run_;
  pid_t Pid_ = 0;
};

// The number of the call of `Syscall` that `Argv`, run in `Cwd` under strace with `Options`
// besides, makes last before its first call of `Next`; 0 when its last call before that is
// another, which `*Before` then shows. The run is real: it changes files as the program would.
int CallJustBefore(const std::vector<std::string>& Argv, const std::string& Cwd,
                   const std::string& Syscall, const std::string& Next,
                   const std::vector<std::string>& Options, std::string* Before);

// Runs `Body` in a child process of this one under strace with `Options` (faults to inject,
// inject=...), once strace traces every call the child makes, and returns what `Body` returned
// (0 to 255) as the child's exit status, or -1 when strace could not take hold of the child or
// the child ended otherwise. So a test faults the calls of a function of its own program.
int TracedHere(const std::vector<std::string>& Options, const std::function<int()>& Body);

// `Argv` run while the shell command `Script` runs beside it in the background.
std::vector<std::string> WithBackground(const std::string& Script,
                                        const std::vector<std::string>& Argv);

// `Argv` run with a file-size limit of `Blocks` 512-byte blocks and SIGXFSZ ignored, so that a
// write past the limit fails with EFBIG.
std::vector<std::string> WithFileSizeLimit(const std::vector<std::string>& Argv, int Blocks);

#endif  // LODRANE_TEST_TEST_H_

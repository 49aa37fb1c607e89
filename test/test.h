// Test support: a temporary-directory fixture, byte-level file helpers and a runner that starts a
// program and captures its standard output and exit status.
#ifndef LODRANE_TEST_TEST_H_
#define LODRANE_TEST_TEST_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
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

  std::string Dir;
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

// What a finished program left.
struct RunResult {
  int Status;       // exit status, or 128 + signal number when a signal ended it
  std::string Out;  // everything written to standard output
};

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

// Runs `Argv` in `Cwd` under strace, logging calls of `Syscall`, and returns the 1-based number of
// the first such call whose logged line contains `Needle`, or 0 when none does. The run is real:
// it changes files as the program would.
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

// `Argv` run under strace so that call number `When` of `Syscall` fails with `Error` (an errno
// name such as EIO) without being made.
std::vector<std::string> FailingCall(const std::vector<std::string>& Argv,
                                     const std::string& Syscall, int When,
                                     const std::string& Error);

// `Argv` run under strace so that call number `When` of `Syscall` is held for `Microseconds`
// before it is made.
std::vector<std::string> DelayingCall(const std::vector<std::string>& Argv,
                                      const std::string& Syscall, int When, int Microseconds);

// `Argv` run while the shell command `Script` runs beside it in the background.
std::vector<std::string> WithBackground(const std::string& Script,
                                        const std::vector<std::string>& Argv);

// `Argv` run with a file-size limit of `Blocks` 512-byte blocks and SIGXFSZ ignored, so that a
// write past the limit fails with EFBIG.
std::vector<std::string> WithFileSizeLimit(const std::vector<std::string>& Argv, int Blocks);

#endif  // LODRANE_TEST_TEST_H_

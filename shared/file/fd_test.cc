#include "file/fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "test.h"

namespace {

class FdTest : public TempDirTest {};

TEST_F(FdTest, ReadAllGathersShortReadsUntilTheEnd) {
  // A pipe delivers what has been written so far: the first part is read alone (the pipe is
  // empty again before the second is written), and the end comes only when the writer closes.
  int Pipe[2];
  ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
  file::Fd Read(Pipe[0]);
  file::Fd Write(Pipe[1]);
  const Bytes Want = Ramp(7, 1);
  std::thread Writer([&Want, &Write] {
    (void)!::write(Write.get(), Want.data(), 3);
    int Left = 1;
    while (::ioctl(Write.get(), FIONREAD, &Left) == 0 && Left > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)!::write(Write.get(), Want.data() + 3, 4);
    Write.Close();
  });
  Bytes Got(16, 0xEE);
  const int64_t Length = file::ReadAll(Read.get(), Got.data(), 16);
  Writer.join();
  EXPECT_EQ(Length, 7);
  Got.resize(7);
  EXPECT_EQ(Got, Want);
}

// The whole transfers, each of file `In` (which holds `Content`) or into file `Out`.
enum class Call { kReadAll, kReadAt, kWriteAt };

// Makes transfer `Which`: 0 when it succeeds with the right bytes, 1 when it fails, 2 when it
// succeeds with the wrong bytes.
int Transfer(Call Which, const std::string& In, const std::string& Out, const Bytes& Content) {
  const file::Fd From(::open(In.c_str(), O_RDONLY | O_CLOEXEC));
  const file::Fd To(::open(Out.c_str(), O_WRONLY | O_CLOEXEC));
  Bytes Got(Content.size() + 1, 0);
  switch (Which) {
    case Call::kReadAll:
      // A read past the end, so that a short count would show as the wrong length.
      if (file::ReadAll(From.get(), Got.data(), 65) != 64) return 1;
      Got.resize(Content.size());
      return Got == Content ? 0 : 2;
    case Call::kReadAt:
      if (!file::ReadAt(From.get(), Got.data(), 60, 4)) return 1;
      return Bytes(Got.begin(), Got.begin() + 60) == Bytes(Content.begin() + 4, Content.end()) ? 0
                                                                                               : 2;
    case Call::kWriteAt:
      return file::WriteAt(To.get(), Content.data(), 64, 0) ? 0 : 1;
  }
  return 2;
}

TEST_F(FdTest, WholeTransfersGoOnThroughInterruptsAndStopAtFaults) {
  SKIP_OR_FAIL_IF(!WhyNoStrace().empty()) << WhyNoStrace();
  const Bytes Content = Ramp(64, 0x20);
  WriteBytes(Path("file"), Content);
  // Label, the fault strace puts on the child's calls, the transfer, and whether it must succeed.
  const struct {
    const char* Label;
    const char* Fault;
    Call Transfer;
    bool Succeeds;
  } Cases[] = {
      {"read interrupted twice", "inject=read:error=EINTR:when=1..2", Call::kReadAll, true},
      {"read failing", "inject=read:error=EIO:when=2", Call::kReadAll, false},
      {"pread interrupted", "inject=pread64:error=EINTR:when=1", Call::kReadAt, true},
      {"pread meeting an early end", "inject=pread64:retval=0:when=1", Call::kReadAt, false},
      {"pread failing", "inject=pread64:error=EIO:when=1", Call::kReadAt, false},
      {"pwrite interrupted", "inject=pwrite64:error=EINTR:when=1..3", Call::kWriteAt, true},
      {"pwrite failing", "inject=pwrite64:error=ENOSPC:when=1", Call::kWriteAt, false},
      {"pwrite writing nothing", "inject=pwrite64:retval=0:when=1", Call::kWriteAt, false},
  };
  for (const auto& Case : Cases) {
    WriteBytes(Path("out"), {});
    const int Status = TracedHere({Case.Fault}, [this, &Case, &Content] {
      return Transfer(Case.Transfer, Path("file"), Path("out"), Content);
    });
    EXPECT_EQ(Status, Case.Succeeds ? 0 : 1) << Case.Label;
    if (Case.Transfer == Call::kWriteAt && Case.Succeeds) {
      EXPECT_EQ(ReadBytes(Path("out")), Content) << Case.Label;
    }
  }
}

TEST_F(FdTest, WriteAtGoesOnAfterAShortWriteAndFailsAtTheLimit) {
  // Under a file-size limit the write that crosses it is short, and the next fails (EFBIG, with
  // SIGXFSZ ignored): the bytes below the limit are written, and the whole write is a failure.
  const Bytes Content = Ramp(3000, 5);
  WriteBytes(Path("out"), {});
  const pid_t Pid = ::fork();
  ASSERT_GE(Pid, 0);
  if (Pid == 0) {
    const rlimit Limit = {1024, 1024};
    (void)::signal(SIGXFSZ, SIG_IGN);
    file::Fd Out(::open(Path("out").c_str(), O_WRONLY | O_CLOEXEC));
    if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0) ::_exit(3);
    const bool Whole = file::WriteAt(Out.get(), Content.data(), 3000, 0);
    const bool Below = file::WriteAt(Out.get(), Content.data(), 1000, 0);
    ::_exit(Whole ? 1 : Below ? 0 : 2);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status;
  EXPECT_EQ(ReadBytes(Path("out")), Bytes(Content.begin(), Content.begin() + 1024));
}

TEST_F(FdTest, OpenNamedNeverFollowsALinkNorBlocks) {
  WriteBytes(Path("file"), Ramp(4));
  ASSERT_EQ(::symlink("file", Path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const file::Fd Here(::open(Dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(Here);
  EXPECT_TRUE(file::Fd(file::OpenNamed(Here.get(), "file")));
  errno = 0;
  EXPECT_FALSE(file::Fd(file::OpenNamed(Here.get(), "link")));
  EXPECT_EQ(errno, ELOOP);
  // A FIFO without a writer opens at once, as OpenForReading opens it.
  EXPECT_TRUE(file::Fd(file::OpenNamed(Here.get(), "fifo")));
  EXPECT_TRUE(file::Fd(file::OpenForReading(Path("fifo").c_str())));
}

TEST_F(FdTest, OpenForReadingWaitsForAnotherProgramsLeaseOnlyWhenAsked) {
  WriteBytes(Path("file"), Ramp(4));
  // Whether the open waits, whether it opens the file.
  const struct {
    bool Wait;
    bool Opens;
  } Cases[] = {{true, true}, {false, false}};
  for (const auto& Case : Cases) {
    int Ready[2];
    ASSERT_EQ(::pipe2(Ready, O_CLOEXEC), 0);
    const pid_t Holder = ::fork();
    ASSERT_GE(Holder, 0);
    if (Holder == 0) {
      // Another program's write lease, given up as soon as an open breaks it.
      sigset_t Io;
      sigemptyset(&Io);
      sigaddset(&Io, SIGIO);
      (void)::sigprocmask(SIG_BLOCK, &Io, nullptr);
      const file::Fd Fh(::open(Path("file").c_str(), O_RDWR | O_CLOEXEC));
      if (::fcntl(Fh.get(), F_SETLEASE, F_WRLCK) != 0) ::_exit(1);
      (void)!::write(Ready[1], "r", 1);
      const timespec Limit = {60, 0};
      if (::sigtimedwait(&Io, nullptr, &Limit) != SIGIO) ::_exit(2);
      ::_exit(::fcntl(Fh.get(), F_SETLEASE, F_UNLCK) == 0 ? 0 : 3);
    }
    ::close(Ready[1]);
    char Byte = 0;
    const bool Leased = ::read(Ready[0], &Byte, 1) == 1;
    ::close(Ready[0]);
    errno = 0;
    const file::Fd Fh(Leased ? file::OpenForReading(Path("file").c_str(), Case.Wait) : -1);
    const int Error = errno;
    int Status = 0;
    ASSERT_EQ(::waitpid(Holder, &Status, 0), Holder);
    ASSERT_TRUE(Leased) << "the other program took no lease: status " << Status;
    EXPECT_EQ(static_cast<bool>(Fh), Case.Opens) << "wait " << Case.Wait;
    if (!Case.Opens) {
      EXPECT_EQ(Error, EWOULDBLOCK);
    }
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status;
  }
}

}  // namespace

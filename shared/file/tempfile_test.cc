#include "file/tempfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "test.h"

namespace {

class TempFileTest : public TempDirTest {
 protected:
  // The entries of the temporary directory, each hidden name `.rom.XXXXXX` shown as ".rom.*".
  std::vector<std::string> Shown() const {
    std::vector<std::string> Names = Entries();
    for (std::string& Name : Names) {
      if (Name.size() == 11 && Name.rfind(".rom.", 0) == 0) Name = ".rom.*";
    }
    return Names;
  }
};

using Names = std::vector<std::string>;

TEST_F(TempFileTest, IsUnnamedUntilNamedAndRemovedUnlessPlaced) {
  const file::Fd Here(::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(Here);
  for (const bool Place : {false, true}) {
    auto New = std::make_unique<Rewrite>();
    ASSERT_TRUE(file::CreateTemp(Here.get(), "rom", New.get()));
    EXPECT_TRUE(New->H->Unnamed);
    EXPECT_EQ(Shown(), Names{}) << "an unnamed file has a name";
    struct stat St {};
    ASSERT_EQ(::fstat(New->H->File.get(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0600u);
    ASSERT_TRUE(file::NameTemp(New->H.get()));
    EXPECT_FALSE(New->H->Unnamed);
    EXPECT_EQ(Shown(), Names{".rom.*"});
    // Named once only: a second call keeps the name.
    const std::string Name = New->H->Name;
    ASSERT_TRUE(file::NameTemp(New->H.get()));
    EXPECT_EQ(New->H->Name, Name);
    EXPECT_EQ(Shown(), Names{".rom.*"});
    if (Place) file::Placed(New->H.get());
    New.reset();
    EXPECT_EQ(Shown(), Place ? Names{".rom.*"} : Names{}) << (Place ? "placed" : "not placed");
    if (Place) {
      ASSERT_EQ(::unlinkat(Here.get(), Name.c_str(), 0), 0);
    }
  }
  // A long image name is shortened so that the hidden name fits.
  Rewrite New;
  ASSERT_TRUE(file::CreateTemp(Here.get(), std::string(255, 'r'), &New));
  ASSERT_TRUE(file::NameTemp(New.H.get()));
  EXPECT_EQ(New.H->Name.size(), 1 + 200 + 1 + 6u);
}

TEST_F(TempFileTest, IsNamedAtOnceWhereNoUnnamedFileCanBeMade) {
  SKIP_OR_FAIL_IF(!WhyNoStrace().empty()) << WhyNoStrace();
  // The second openat is the unnamed file's, after the directory's: the file system makes none.
  const int Status = TracedHere({"inject=openat:error=EOPNOTSUPP:when=2"}, [this] {
    const file::Fd Here(::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Rewrite New;
    if (!file::CreateTemp(Here.get(), "rom", &New) || New.H->Unnamed) return 1;
    if (Shown() != Names{".rom.*"} || New.H->Name.rfind(".rom.", 0) != 0) return 2;
    return file::NameTemp(New.H.get()) && Shown() == Names{".rom.*"} ? 0 : 3;
  });
  EXPECT_EQ(Status, 0);
  EXPECT_EQ(Shown(), Names{});
}

TEST_F(TempFileTest, EndingSignalRemovesTheNamedFileAndEndsTheRun) {
  // Label, the signal, its state before the handlers are set, whether the file is given up
  // (Placed), whether the ending signals are blocked, whether the signal ends the process, the
  // entries left.
  const struct {
    const char* Label;
    int Signal;
    bool IgnoredBefore, Place, Blocked, Ends;
    Names Left;
  } Cases[] = {
      {"SIGTERM", SIGTERM, false, false, false, true, {}},
      {"SIGINT", SIGINT, false, false, false, true, {}},
      {"a real-time signal", SIGRTMIN + 5, false, false, false, true, {}},
      {"SIGXFSZ", SIGXFSZ, false, false, false, true, {}},
      {"given up, then SIGTERM", SIGTERM, false, true, false, true, {".rom.*"}},
      {"SIGHUP ignored from the start", SIGHUP, true, false, false, false, {}},
      {"SIGTERM while blocked", SIGTERM, false, false, true, false, {}},
  };
  for (const auto& Case : Cases) {
    const pid_t Pid = ::fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      // As a program starts: nothing blocked, the signal at its usual action or ignored (the
      // test program's own rewrites may have blocked or caught it).
      sigset_t None;
      sigemptyset(&None);
      (void)::sigprocmask(SIG_SETMASK, &None, nullptr);
      (void)::signal(Case.Signal, Case.IgnoredBefore ? SIG_IGN : SIG_DFL);
      file::CatchEndSignals();
      const file::Fd Here(::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      Rewrite New;
      if (!file::CreateTemp(Here.get(), "rom", &New) || !file::NameTemp(New.H.get())) ::_exit(3);
      if (Case.Place) file::Placed(New.H.get());
      if (Case.Blocked) file::BlockEndSignals();
      (void)::raise(Case.Signal);
      // Not ended: the file is still there, and goes with the Rewrite.
      const bool There = Shown() == Names{".rom.*"};
      New.H.reset();
      ::_exit(There ? 0 : 4);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
    const bool Ended = Case.Ends ? WIFSIGNALED(Status) && WTERMSIG(Status) == Case.Signal
                                 : WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
    EXPECT_TRUE(Ended) << Case.Label << ": status " << Status;
    EXPECT_EQ(Shown(), Case.Left) << Case.Label;
    for (const std::string& Name : Entries()) ::unlink(Path(Name).c_str());
  }
}

}  // namespace

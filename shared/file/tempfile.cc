#include "file/tempfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Where a temporary file under way lies, for the signal handler to remove it: the one piece of
// state outside the run's own variables, since a handler can reach nothing else.
struct PendingTemp {
  volatile sig_atomic_t Armed;
  int Dir;
  char Name[NAME_MAX + 1];
};
PendingTemp Pending;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The signals whose usual action ends the process (the real-time signals too, see ForEndSignals)
// and which therefore must not leave a temporary file behind. SIGPIPE is ignored instead.
constexpr int kEndSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                               SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,
                               SIGVTALRM, SIGPROF, SIGSYS,  SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

// Calls `Do` with every signal that ends a run.
template <typename Action>
void ForEndSignals(Action Do) {
  for (const int Signal : kEndSignals) Do(Signal);
  for (int Signal = SIGRTMIN; Signal <= SIGRTMAX; ++Signal) Do(Signal);
}

// Removes the temporary file under way, if any, then ends the process by the same signal with its
// usual action, so that the caller sees the usual status.
void OnEndSignal(int Signal) {
  if (Pending.Armed != 0) (void)::unlinkat(Pending.Dir, Pending.Name, 0);
  (void)::raise(Signal);  // the action was reset to the default on entry (SA_RESETHAND)
}

// The next hidden name `STEM` and six random letters or digits beside the image.
std::string HiddenName(const std::string& Stem, uint64_t* Seed) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (::getentropy(Seed, sizeof *Seed) != 0) *Seed = *Seed * 6364136223846793005u + 1;
  std::string Name = Stem;
  uint64_t Bits = *Seed;
  for (int k = 0; k < 6; ++k, Bits /= 62) Name += kDigits[Bits % 62];
  return Name;
}

// Arms the signal handler to remove `Name` in `Dir`, before the file of that name exists, so
// that a signal at any moment after leaves nothing.
void Arm(int Dir, const std::string& Name) {
  Pending.Armed = 0;
  std::memcpy(Pending.Name, Name.c_str(), Name.size() + 1);
  Pending.Dir = Dir;
  Pending.Armed = 1;
}

// How the making of an unnamed file went.
enum class Unnamed { kMade, kNotHere, kFailed };

// Makes `H` an unnamed file in its directory, which nothing can leave behind, when the file system
// makes such files and this process can give it a name later (root, or through /proc).
Unnamed CreateUnnamed(Rewrite::Held* H) {
  const int Fh = ::openat(H->Dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Fh < 0) {
    return errno == EOPNOTSUPP || errno == ENOTSUP || errno == EISDIR ? Unnamed::kNotHere
                                                                      : Unnamed::kFailed;
  }
  H->File = file::Fd(Fh);
  const std::string Proc = file::ProcName(Fh);
  if (::geteuid() != 0 && ::faccessat(AT_FDCWD, Proc.c_str(), F_OK, 0) != 0) {
    H->File = file::Fd(-1);
    return Unnamed::kNotHere;
  }
  H->Unnamed = true;
  return Unnamed::kMade;
}

}  // namespace

Rewrite::Rewrite() = default;
Rewrite::~Rewrite() = default;

Rewrite::Held::~Held() {
  if (Name.empty()) return;
  Pending.Armed = 0;
  (void)::unlinkat(Dir, Name.c_str(), 0);
}

namespace file {

void CatchEndSignals() {
  struct sigaction Action {};
  Action.sa_handler = OnEndSignal;
  Action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_RESTART);
  sigemptyset(&Action.sa_mask);
  ForEndSignals([&Action](int Signal) {
    // A signal ignored from the start (nohup) stays ignored, and one that already has a handler
    // (a sanitizer's) keeps it.
    struct sigaction Old {};
    if (::sigaction(Signal, nullptr, &Old) == 0 && (Old.sa_flags & SA_SIGINFO) == 0 &&
        Old.sa_handler == SIG_DFL) {
      (void)::sigaction(Signal, &Action, nullptr);
    }
  });
}

void BlockEndSignals() {
  sigset_t Set;
  sigemptyset(&Set);
  ForEndSignals([&Set](int Signal) { sigaddset(&Set, Signal); });
  (void)::sigprocmask(SIG_BLOCK, &Set, nullptr);
}

bool CreateTemp(int Dir, const std::string& Base, Rewrite* New) {
  auto H = std::make_unique<Rewrite::Held>();
  H->Dir = Dir;
  // Shortened so that the name stays within NAME_MAX.
  H->Stem = "." + Base.substr(0, 200) + ".";
  const Unnamed Made = CreateUnnamed(H.get());
  if (Made == Unnamed::kFailed) return false;
  if (Made == Unnamed::kMade) {
    New->H = std::move(H);
    return true;
  }
  uint64_t Seed = 0;
  for (int Try = 0; Try < 100; ++Try) {
    std::string Name = HiddenName(H->Stem, &Seed);
    Arm(H->Dir, Name);
    const int Fh = ::openat(H->Dir, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fh >= 0) {
      H->File = Fd(Fh);
      H->Name = Name;
      New->H = std::move(H);
      return true;
    }
    Pending.Armed = 0;
    if (errno != EEXIST) return false;
  }
  return false;
}

bool NameTemp(Rewrite::Held* H) {
  if (!H->Unnamed) return true;
  const std::string Proc = ProcName(H->File.get());
  uint64_t Seed = 0;
  for (int Try = 0; Try < 100; ++Try) {
    std::string Name = HiddenName(H->Stem, &Seed);
    Arm(H->Dir, Name);
    // Root links the descriptor itself; for any other user that is "no such file", and the
    // descriptor is linked through its name in /proc.
    if (::linkat(H->File.get(), "", H->Dir, Name.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno == ENOENT &&
         ::linkat(AT_FDCWD, Proc.c_str(), H->Dir, Name.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
      H->Name = Name;
      H->Unnamed = false;
      return true;
    }
    Pending.Armed = 0;
    if (errno != EEXIST) return false;
  }
  return false;
}

void Placed(Rewrite::Held* H) {
  H->Name.clear();
  Pending.Armed = 0;
}

}  // namespace file

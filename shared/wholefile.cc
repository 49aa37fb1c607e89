#include "wholefile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "convert16.h"

namespace {

// Largest request handed to one read or write; the kernel moves at most about 2 GiB per call.
constexpr int64_t kChunk = int64_t{1} << 30;

// Owns an open file descriptor and closes it when it goes out of scope.
class Fd {
 public:
  explicit Fd(int Value) : Value_(Value) {}
  Fd(Fd&& Other) noexcept : Value_(Other.Value_) { Other.Value_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& Other) noexcept {
    if (this != &Other) {
      Close();
      Value_ = Other.Value_;
      Other.Value_ = -1;
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return Value_; }
  explicit operator bool() const { return Value_ >= 0; }
  // Closes the descriptor now and reports whether the close succeeded.
  bool Close() {
    if (Value_ < 0) return true;
    const int Rc = ::close(Value_);
    Value_ = -1;
    return Rc == 0;
  }

 private:
  int Value_;
};

// Opens `name` for reading without blocking on a FIFO or a device, and without making a terminal
// the controlling one. A regular file under another program's lease refuses a non-blocking open:
// with `Wait` it is opened again, waiting for the lease to be given up as any reader does.
int OpenForReading(const char* name, bool Wait = true) {
  int Fh;
  do {
    Fh = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (Fh < 0 && errno == EINTR);
  struct stat St {};
  if (Fh >= 0 || errno != EWOULDBLOCK || !Wait || ::stat(name, &St) != 0 || !S_ISREG(St.st_mode))
    return Fh;
  do {
    Fh = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (Fh < 0 && errno == EINTR);
  return Fh;
}

// Buffers from this length on are offered huge pages.
constexpr int64_t kLargeBuffer = int64_t{4} << 20;

// Asks the kernel to back the whole pages inside a large buffer with huge pages where it can, so
// that the read which fills it takes a page fault per 2 MiB instead of per 4 KiB. Only advice:
// where it is refused or unknown, nothing changes.
void PreferHugePages(uint8_t* Adr, int64_t Length) {
#ifdef MADV_HUGEPAGE
  const long Page = ::sysconf(_SC_PAGESIZE);
  if (Length < kLargeBuffer || Page <= 0) return;
  const auto Mask = ~(static_cast<uintptr_t>(Page) - 1);
  const auto Start = reinterpret_cast<uintptr_t>(Adr);
  // Rounded inwards: the advice covers only pages that lie wholly inside the buffer.
  const uintptr_t Begin = (Start + static_cast<uintptr_t>(Page) - 1) & Mask;
  const uintptr_t End = (Start + static_cast<uintptr_t>(Length)) & Mask;
  if (End > Begin) (void)::madvise(Adr + (Begin - Start), End - Begin, MADV_HUGEPAGE);
#else
  (void)Adr;
  (void)Length;
#endif
}

// Reads up to `Length` bytes into `Adr` until end of file; returns how many arrived, or -1.
int64_t ReadAll(int Fh, uint8_t* Adr, int64_t Length) {
  int64_t Done = 0;
  while (Done < Length) {
    const int64_t Want = Length - Done < kChunk ? Length - Done : kChunk;
    const ssize_t Got = ::read(Fh, Adr + Done, static_cast<size_t>(Want));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return -1;
    if (Got == 0) break;
    Done += Got;
  }
  return Done;
}

// Where the copy of the image's bytes after the merged words may start: at multiples of 2 MiB,
// the largest page in which the file cache holds a file's data.
constexpr int64_t kCopyAlign = int64_t{2} << 20;

// Bytes moved per step when the kernel can neither copy nor clone for us: large enough that the
// calls cost nothing beside the copying, small enough that memory stays small whatever the
// image's length.
constexpr int32_t kStep = int32_t{1} << 20;

// Source bytes merged per step: the source block and its swapped words both stay in the cache,
// and a run touches little fresh memory however long its source is.
constexpr int32_t kWordStep = int32_t{128} << 10;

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

// Blocks the ending signals until the process exits: from the last check on, the rename and its
// report are not cut short.
void BlockEndSignals() {
  sigset_t Set;
  sigemptyset(&Set);
  ForEndSignals([&Set](int Signal) { sigaddset(&Set, Signal); });
  (void)::sigprocmask(SIG_BLOCK, &Set, nullptr);
}

// Errors by which a clone or an in-kernel copy says that it cannot be done here, as opposed to an
// I/O error: the next slower way is tried.
bool NotSupportedHere(int Error) {
  return Error == EOPNOTSUPP || Error == ENOTSUP || Error == ENOTTY || Error == EXDEV ||
         Error == EINVAL || Error == ENOSYS || Error == EPERM || Error == EBADF;
}

// Writes all `Length` bytes of `Adr` at `Pos`; false when any write fails.
bool WriteAt(int Fh, const uint8_t* Adr, int64_t Length, int64_t Pos) {
  int64_t Done = 0;
  while (Done < Length) {
    const int64_t Want = Length - Done < kChunk ? Length - Done : kChunk;
    const ssize_t Put = ::pwrite(Fh, Adr + Done, static_cast<size_t>(Want), Pos + Done);
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) return false;
    Done += Put;
  }
  return true;
}

// Reads exactly `Length` bytes at `Pos`; false when the file ends early or a read fails.
bool ReadAt(int Fh, uint8_t* Adr, int64_t Length, int64_t Pos) {
  int64_t Done = 0;
  while (Done < Length) {
    const ssize_t Got = ::pread(Fh, Adr + Done, static_cast<size_t>(Length - Done), Pos + Done);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) return false;
    Done += Got;
  }
  return true;
}

// Reopens the directory held as a path by `Dir` to work relative to it and flush it. A directory
// the user may write and search but not list stays held as a path only: everything works through
// it but its flush to disk, which then fails unnoticed as any failed directory flush does.
Fd ReopenDirectory(Fd Dir) {
  const int D = ::openat(Dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (D >= 0) return Fd(D);
  return Dir;
}

// The most symbolic links followed in one name, as the kernel allows.
constexpr int kMaxLinks = 40;

// True when a symbolic link owned by `Link`'s owner, found in the directory of `Parent`, may be
// followed by this process: outside a sticky world-writable directory always, inside one only
// when this user or the directory's owner owns the link. Applied whatever the system's own
// setting for links says, so that a link planted in a shared directory never leads a run to a
// file of the planter's choosing.
bool MayFollow(const struct stat& Parent, const struct stat& Link) {
  if ((Parent.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return Link.st_uid == ::geteuid() || Link.st_uid == Parent.st_uid;
}

// Reads the target of link `Link` (held as a path, with status `St`) found in directory `Dir`
// into `Target`, when this process may follow it; false, with errno set, when not.
bool ReadLink(int Dir, int Link, const struct stat& St, std::string* Target) {
  struct stat Parent {};
  if (::fstat(Dir, &Parent) != 0) return false;
  if (!MayFollow(Parent, St)) {
    errno = EACCES;
    return false;
  }
  // The target of this very link, the one whose owner was checked.
  Target->assign(PATH_MAX, '\0');
  const ssize_t Length = ::readlinkat(Link, "", Target->data(), Target->size());
  if (Length < 0) return false;
  if (Length == 0 || static_cast<size_t>(Length) >= Target->size()) {
    errno = Length == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  Target->resize(static_cast<size_t>(Length));
  return true;
}

// A name being followed: the directory reached so far, the rest of the name from position `At`
// (links replaced by their targets) and the count of links followed.
struct Walk {
  Fd Dir{-1};
  std::string Rest;
  size_t At = 0;
  int Links = 0;
};

// Puts the target of link `Link` (with status `St`), which ends the walk's name at `End`, in
// place of that part of the name; false, with errno set, when it may not be followed.
bool FollowLink(Walk* W, int Link, const struct stat& St, size_t End) {
  if (++W->Links > kMaxLinks) {
    errno = ELOOP;
    return false;
  }
  std::string Target;
  if (!ReadLink(W->Dir.get(), Link, St, &Target)) return false;
  if (Target[0] == '/') W->Dir = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!W->Dir) return false;
  Target.append(W->Rest, End, std::string::npos);
  W->Rest = std::move(Target);
  W->At = 0;
  return true;
}

// How one step of a walk ended.
enum class Step { kOn, kFound, kFailed };

// Takes the next part of the walk's name into `Base` and looks it up: a link is followed, a
// directory entered; the last part, which is no link (or does not exist), ends the walk.
Step WalkStep(Walk* W, std::string* Base) {
  while (W->At < W->Rest.size() && W->Rest[W->At] == '/') ++W->At;
  const size_t End = std::min(W->Rest.find('/', W->At), W->Rest.size());
  *Base = W->Rest.substr(W->At, End - W->At);
  // A name that ends in a slash names a directory, never a file.
  if (Base->empty()) {
    errno = EISDIR;
    return Step::kFailed;
  }
  const bool Last = End == W->Rest.size();
  Fd Here(::openat(W->Dir.get(), Base->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!Here) return Last && errno == ENOENT ? Step::kFound : Step::kFailed;
  struct stat St {};
  if (::fstat(Here.get(), &St) != 0) return Step::kFailed;
  if (S_ISLNK(St.st_mode)) return FollowLink(W, Here.get(), St, End) ? Step::kOn : Step::kFailed;
  if (Last) return Step::kFound;
  if (!S_ISDIR(St.st_mode)) {
    errno = ENOTDIR;
    return Step::kFailed;
  }
  W->Dir = std::move(Here);
  W->At = End;
  return Step::kOn;
}

// Finds the directory that holds the file `name` names, relative to the working directory,
// following symbolic links one at a time through directory descriptors, and the name of the file
// there, which is no link when it is looked at (it need not exist). Stores the directory, held as
// a path, through `DirOut` and the name through `BaseOut`; false, with errno set, when the name
// cannot be followed.
bool FindName(const char* name, Fd* DirOut, std::string* BaseOut) {
  Walk W;
  W.Rest = name;
  // A name the system would not take is not taken here either.
  if (W.Rest.empty() || W.Rest.size() >= PATH_MAX) {
    errno = W.Rest.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  W.Dir = Fd(::open(W.Rest[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!W.Dir) return false;
  for (;;) {
    const Step Next = WalkStep(&W, BaseOut);
    if (Next == Step::kFailed) return false;
    if (Next == Step::kFound) {
      *DirOut = std::move(W.Dir);
      return true;
    }
  }
}

// A page-aligned block for the steps of a copy.
Buffer StepBuffer() { return NewBuffer(static_cast<size_t>(kStep) + 2); }

// The outcome of copying a range of the image into the new file.
enum class Copied { kOk, kNotSupported, kReadFailed, kWriteFailed, kShort };

// Copies bytes [Pos, End) of `In` to the same place in `Out` inside the kernel.
Copied CopyInKernel(int In, int Out, int64_t Pos, int64_t End) {
  loff_t From = Pos;
  loff_t To = Pos;
  while (From < End) {
    const ssize_t Moved =
        ::copy_file_range(In, &From, Out, &To, static_cast<size_t>(End - From), 0);
    if (Moved < 0 && errno == EINTR) continue;
    if (Moved < 0)
      return From == Pos && NotSupportedHere(errno) ? Copied::kNotSupported : Copied::kWriteFailed;
    if (Moved == 0) return Copied::kShort;
  }
  return Copied::kOk;
}

// Copies bytes [Pos, End) of `In` to the same place in `Out` through a buffer.
Copied CopyThrough(int In, int Out, int64_t Pos, int64_t End) {
  const Buffer Block = StepBuffer();
  if (!Block) return Copied::kWriteFailed;
  for (int64_t At = Pos; At < End; At += kStep) {
    const int64_t Length = End - At < kStep ? End - At : kStep;
    if (!ReadAt(In, Block.get(), Length, At)) return Copied::kReadFailed;
    if (!WriteAt(Out, Block.get(), Length, At)) return Copied::kWriteFailed;
  }
  return Copied::kOk;
}

// True when the two status records describe the same file.
bool SameFile(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// True when the file of `A` has the same length, content time and status time as in `B`.
bool Unchanged(const struct stat& A, const struct stat& B) {
  return A.st_size == B.st_size && A.st_mtim.tv_sec == B.st_mtim.tv_sec &&
         A.st_mtim.tv_nsec == B.st_mtim.tv_nsec && A.st_ctim.tv_sec == B.st_ctim.tv_sec &&
         A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

// The name under which POSIX access control lists are stored as an extended attribute.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The name of the extended attribute that holds a file's capabilities.
constexpr char kCapabilities[] = "security.capability";

// The names of the extended attributes of the file open on `Fh`, or none where there are none or
// the file system keeps none; false when they cannot be listed.
bool ListAttributes(int Fh, std::vector<std::string>* Names) {
  for (;;) {
    const ssize_t Length = ::flistxattr(Fh, nullptr, 0);
    if (Length < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;
    if (Length == 0) return true;
    std::vector<char> List(static_cast<size_t>(Length));
    const ssize_t Got = ::flistxattr(Fh, List.data(), List.size());
    if (Got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (Got < 0) return false;
    for (size_t k = 0; k < static_cast<size_t>(Got);) {
      Names->emplace_back(List.data() + k);
      k += Names->back().size() + 1;
    }
    return true;
  }
}

// Copies every extended attribute of `From` that can be read onto `To`. An access control list
// that cannot be copied fails the copy, since without it the file's access would widen; one that
// `To` took from its directory's default list is removed when `From` has none.
bool CopyAttributes(int From, int To) {
  std::vector<std::string> Names;
  if (!ListAttributes(From, &Names)) return false;
  bool HasAcl = false;
  for (const std::string& Name : Names) {
    // File capabilities go as a write by this user takes them: only root keeps them.
    if (Name == kCapabilities && ::geteuid() != 0) continue;
    const bool Acl = Name == kAccessAcl;
    HasAcl = HasAcl || Acl;
    std::vector<char> Value;
    ssize_t Length = 0;
    for (;;) {
      Length = ::fgetxattr(From, Name.c_str(), nullptr, 0);
      if (Length < 0) break;
      Value.resize(static_cast<size_t>(Length));
      Length = ::fgetxattr(From, Name.c_str(), Value.data(), Value.size());
      if (Length >= 0 || errno != ERANGE) break;
    }
    if (Length < 0) {
      if (Acl) return false;
      continue;  // gone meanwhile, or not readable by this user
    }
    if (::fsetxattr(To, Name.c_str(), Value.data(), static_cast<size_t>(Length), 0) != 0 && Acl) {
      return false;
    }
  }
  return HasAcl || ::fremovexattr(To, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP ||
         errno == EOPNOTSUPP;
}

// Gives the new file `Out` the owner and the group of the image of status `St`: the owner where
// the user may give files away (root), else the user stays its owner; the group always, since
// without it the group's rights would go to another group. False when the group cannot be given.
// The owner goes first, since a change of owner clears the set-user-ID and set-group-ID bits and
// file capabilities; the attributes and the bits follow.
bool GiveOwner(const struct stat& St, int Out) {
  struct stat Now {};
  if (::fstat(Out, &Now) != 0) return false;
  if ((Now.st_uid != St.st_uid || Now.st_gid != St.st_gid) &&
      ::fchown(Out, St.st_uid, St.st_gid) != 0 &&
      ::fchown(Out, static_cast<uid_t>(-1), St.st_gid) != 0) {
    return false;
  }
  return ::fstat(Out, &Now) == 0 && Now.st_gid == St.st_gid;
}

// Gives the new file `Out` the permission bits of the image of status `St`, but for the
// set-user-ID bit when the file now has another owner, as a write by another user clears it.
// False when a bit could not be given (the system drops a set-group-ID bit silently where the
// user may not set it).
bool GiveMode(const struct stat& St, int Out) {
  struct stat Now {};
  if (::fstat(Out, &Now) != 0) return false;
  mode_t Mode = St.st_mode & 07777;
  if (Now.st_uid != St.st_uid) Mode &= ~static_cast<mode_t>(S_ISUID);
  return ::fchmod(Out, Mode) == 0 && ::fstat(Out, &Now) == 0 && (Now.st_mode & 07777) == Mode;
}

// Opens `name` and the directory that holds the file it names, locks the file against other runs
// and checks that the name in that directory is the file opened, trying again when another run
// replaced it meanwhile. With `AllowEmpty` an empty file is held too.
int32_t HoldFile(const char* name, bool AllowEmpty, Image* Img);

}  // namespace

struct Image::Held {
  Fd File{-1};          // the image, open for reading and locked
  Fd Dir{-1};           // the directory that holds it
  std::string Base;     // its name in that directory
  struct stat St {};    // its status as read
  Fd Watch{-1};         // an inotify watch on it, where one could be had
  bool Leased = false;  // whether this run holds a read lease on it
};

struct Source::Held {
  Fd File{-1};                   // the source file, read in order, or none
  const uint8_t* Adr = nullptr;  // the source bytes in memory, or none
  int32_t Size2 = 0;             // the file's or the buffer's length
  int32_t Taken = 0;             // the bytes taken from it so far
  bool Picture = false;          // given as the converted picture of the picture file it holds
  uint8_t Head[kHead] = {};      // then: the colour words, and the palette bytes as read
};

struct Rewrite::Held {
  Fd File{-1};           // the temporary file, open for writing
  int Dir = -1;          // the directory it lies in (the image's, held by the Image)
  std::string Stem;      // the start of its name there, when it gets one
  std::string Name;      // its name there; empty while it has none and once it is the image
  bool Unnamed = false;  // made without a name, to get one only just before the rename
  ~Held() {
    if (Name.empty()) return;
    Pending.Armed = 0;
    (void)::unlinkat(Dir, Name.c_str(), 0);
  }
};

Image::Image() = default;
Image::~Image() = default;
Source::Source() = default;
Source::~Source() = default;
Rewrite::Rewrite() = default;
Rewrite::~Rewrite() = default;

namespace {

// Opens file `Base` in directory `Dir` for reading, never through a link, without blocking on a
// FIFO or a device. A regular file under another program's lease refuses a non-blocking open; it
// is opened again, waiting for the lease to be given up as any reader does.
int OpenNamed(int Dir, const std::string& Base) {
  constexpr int kFlags = O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
  int Fh;
  do {
    Fh = ::openat(Dir, Base.c_str(), kFlags | O_NONBLOCK);
  } while (Fh < 0 && errno == EINTR);
  struct stat St {};
  if (Fh >= 0 || errno != EWOULDBLOCK ||
      ::fstatat(Dir, Base.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(St.st_mode)) {
    return Fh;
  }
  do {
    Fh = ::openat(Dir, Base.c_str(), kFlags);
  } while (Fh < 0 && errno == EINTR);
  return Fh;
}

// The events by which another program's change of a held image shows: a write or truncation, a
// change of its attributes or links, a close after writing, a move.
constexpr uint32_t kChangeEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF;

// Starts watching the held image for another program's change, whatever the granularity of the
// file system's times: a read lease, where this user may take one and nobody has the image open
// for writing, which any open for writing or truncation breaks (and which holds that open back
// until the run ends); else an inotify watch, which sees every write (and costs some
// milliseconds at its close, which a lease does not). Where neither can be had, the check of
// length and times is all there is.
void WatchImage(Image::Held* H) {
  const int Fh = H->File.get();
  // The break is told by SIGURG, which is ignored unless someone wants it: a lease is asked
  // about, never waited for.
  H->Leased = ::fcntl(Fh, F_SETSIG, SIGURG) == 0 && ::fcntl(Fh, F_SETLEASE, F_RDLCK) == 0;
  if (H->Leased) return;
  H->Watch = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const std::string Proc = "/proc/self/fd/" + std::to_string(Fh);
  if (H->Watch && ::inotify_add_watch(H->Watch.get(), Proc.c_str(), kChangeEvents) < 0) {
    H->Watch = Fd(-1);
  }
}

// True when the inotify watch on the image saw a change by another program, or lost count of
// its events; `Own`: the events of the run's own doing that are not counted.
bool WatchSawChange(const Image::Held& I, uint32_t Own) {
  if (!I.Watch) return false;
  alignas(inotify_event) char Events[4096];
  for (;;) {
    const ssize_t Got = ::read(I.Watch.get(), Events, sizeof Events);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) return Got < 0 && errno != EAGAIN;
    for (ssize_t At = 0; At < Got;) {
      const auto* Event = reinterpret_cast<const inotify_event*>(Events + At);
      if ((Event->mask & ((kChangeEvents & ~Own) | IN_Q_OVERFLOW)) != 0) return true;
      At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
    }
  }
}

// True when the held image may have been changed by another program since it was read: its
// lease was broken, its watch saw a change, or its length, content time or (unless `Moved`, when
// the run's own rename changed it) status time differ.
bool ChangedSince(const Image::Held& I, bool Moved) {
  if (I.Leased && ::fcntl(I.File.get(), F_GETLEASE) != F_RDLCK) return true;
  if (WatchSawChange(I, Moved ? IN_MOVE_SELF | IN_ATTRIB : 0)) return true;
  struct stat Now {};
  if (::fstat(I.File.get(), &Now) != 0) return true;
  if (Moved) Now.st_ctim = I.St.st_ctim;
  return !Unchanged(Now, I.St);
}

int32_t HoldFile(const char* name, bool AllowEmpty, Image* Img) {
  // Another run may replace the file between the open and the lock, and another user may swap a
  // name of the path for a link meanwhile; a few hundred tries outlast any sequence of runs that
  // does not keep replacing it forever.
  for (int Try = 0; Try < 1000; ++Try) {
    auto H = std::make_unique<Image::Held>();
    // The directory of the file itself, links followed to their targets, and the file opened by
    // its name there. The check below proves that the name still is the file that was opened.
    if (!FindName(name, &H->Dir, &H->Base)) return -1;
    H->File = Fd(OpenNamed(H->Dir.get(), H->Base));
    if (!H->File && errno == ELOOP) continue;  // the name became a link after it was looked at
    if (!H->File) return -1;
    const int64_t Length = filesize(H->File.get());
    if (Length < 0 || Length > INT32_MAX || (Length == 0 && !AllowEmpty)) return -1;
    H->Dir = ReopenDirectory(std::move(H->Dir));
    // One run at a time: the lock is on the file, which a rename takes away, so once it is held
    // the name must still lead to the file locked. A file system without locks runs unlocked.
    int Rc;
    do {
      Rc = ::flock(H->File.get(), LOCK_EX);
    } while (Rc != 0 && errno == EINTR);
    // Watched before its status is taken: any change after that is seen.
    WatchImage(H.get());
    struct stat Named {};
    if (::fstat(H->File.get(), &H->St) != 0) return -1;
    if (::fstatat(H->Dir.get(), H->Base.c_str(), &Named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(Named, H->St)) {
      continue;
    }
    if (H->St.st_size > INT32_MAX || (H->St.st_size == 0 && !AllowEmpty)) return -1;
    Img->H = std::move(H);
    return static_cast<int32_t>(Img->H->St.st_size);
  }
  return -1;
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
  H->File = Fd(Fh);
  const std::string Proc = "/proc/self/fd/" + std::to_string(Fh);
  if (::geteuid() != 0 && ::faccessat(AT_FDCWD, Proc.c_str(), F_OK, 0) != 0) {
    H->File = Fd(-1);
    return Unnamed::kNotHere;
  }
  H->Unnamed = true;
  return Unnamed::kMade;
}

// Creates the temporary file beside the image, readable and writable by the user alone until it
// is finished: unnamed where it can be, else named `.BASE.XXXXXX`.
bool CreateTemp(const Image::Held& Img, Rewrite* New) {
  auto H = std::make_unique<Rewrite::Held>();
  H->Dir = Img.Dir.get();
  // Shortened so that the name stays within NAME_MAX.
  H->Stem = "." + Img.Base.substr(0, 200) + ".";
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

// Gives an unnamed new file its hidden name beside the image, the name the rename then moves;
// a named one has it already. False when no name could be given.
bool NameTemp(Rewrite::Held* H) {
  if (!H->Unnamed) return true;
  const std::string Proc = "/proc/self/fd/" + std::to_string(H->File.get());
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

// True when the file system marks the file or directory open on `Fh` append-only or immutable:
// a rename into such a directory or over such a file fails, and a directory's entries stay.
bool Unchangeable(int Fh) {
  int Flags = 0;
  return ::ioctl(Fh, FS_IOC_GETFLAGS, &Flags) == 0 &&
         (Flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Copies the data of bytes [Pos, End) of `In` to the same place in `Out`, which has its whole
// length already, by `Copy`, passing over the holes, which stay holes there: a sparse image stays
// sparse, and only its data is moved. Where the file system cannot say where its data lies, all
// of it is copied.
Copied CopyData(int In, int Out, int64_t Pos, int64_t End,
                Copied (*Copy)(int, int, int64_t, int64_t)) {
  while (Pos < End) {
    const off_t Data = ::lseek(In, Pos, SEEK_DATA);
    // No data after Pos: the rest is a hole.
    if (Data < 0 && errno == ENXIO) return Copied::kOk;
    if (Data < 0) return Copy(In, Out, Pos, End);
    if (Data >= End) return Copied::kOk;
    off_t Hole = ::lseek(In, Data, SEEK_HOLE);
    if (Hole < 0 || Hole > End) Hole = End;
    const Copied Result = Copy(In, Out, Data, Hole);
    if (Result != Copied::kOk) return Result;
    Pos = Hole;
  }
  return Copied::kOk;
}

// Lays the new file's content apart from the merged words: a clone of the whole image where the
// file system shares blocks, else an in-kernel copy, else a copy through a buffer, of the data
// before `Off` and from `End` on. The copy after the words starts at the kCopyAlign boundary at
// or below `End` (and the copy before them ends there where that lies below `Off`): one that
// starts inside a page of the file cache made the copy and its flush on ext4 about a fifth
// slower. The words are then written over what was copied below `End`.
Copied CopyImage(const Image::Held& Img, int Out, int64_t Off, int64_t End) {
  if (::ioctl(Out, FICLONE, Img.File.get()) == 0) return Copied::kOk;
  if (!NotSupportedHere(errno)) return Copied::kWriteFailed;
  // The whole length first: what is not copied stays a hole, as in the image.
  const int64_t Length = Img.St.st_size;
  if (::ftruncate(Out, Length) != 0) return Copied::kWriteFailed;
  const int In = Img.File.get();
  const int64_t After = End - End % kCopyAlign;
  const int64_t Before = Off < After ? Off : After;
  Copied Result = CopyData(In, Out, 0, Before, CopyInKernel);
  if (Result == Copied::kOk) Result = CopyData(In, Out, After, Length, CopyInKernel);
  if (Result != Copied::kNotSupported) return Result;
  Result = CopyData(In, Out, 0, Before, CopyThrough);
  if (Result == Copied::kOk) Result = CopyData(In, Out, After, Length, CopyThrough);
  return Result;
}

// Takes the next `Length` bytes of source `S`: where they lie in memory, or read into `Scratch`.
// None when the source ends before them or a read fails.
const uint8_t* Take(Source::Held& S, int32_t Length, uint8_t* Scratch) {
  if (S.Adr != nullptr) {
    if (Length > S.Size2 - S.Taken) return nullptr;
    S.Taken += Length;
    return S.Adr + (S.Taken - Length);
  }
  if (ReadAll(S.File.get(), Scratch, Length) != Length) return nullptr;
  S.Taken += Length;
  return Scratch;
}

// The byte of the picture source `S` that completes an odd converted length `Size`, as the
// conversion in memory leaves it: the unpaired last pixel in the high half, or with an even pixel
// count the picture file's own byte at that offset. Taken after all the pairs.
bool PictureByteAfter(Source::Held& S, int32_t Size, uint8_t* Byte) {
  if ((S.Size2 - kHead) % 2 != 0) {
    const uint8_t* Last = Take(S, 1, Byte);
    if (Last == nullptr) return false;
    *Byte = static_cast<uint8_t>(*Last << 4);
    return true;
  }
  if (Size < kHead) {
    *Byte = S.Head[Size];
    return true;
  }
  if (S.Adr != nullptr) {
    *Byte = S.Adr[Size];
    return true;
  }
  return ReadAt(S.File.get(), Byte, 1, Size);
}

// Finds the `Length` bytes of converted picture `S` from `Pos` on in `In`, which holds twice as
// many: the colour words from the head, then pairs of pixels read and packed where they lie.
WriteResult PictureBytes(Source::Held& S, int32_t Pos, int32_t Length, uint8_t* In) {
  int32_t Done = 0;
  if (Pos < 32) {
    Done = Length < 32 - Pos ? Length : 32 - Pos;
    std::memcpy(In, S.Head + Pos, static_cast<size_t>(Done));
  }
  const int32_t Pairs = Length - Done;
  if (Pairs == 0) return kWriteOk;
  const uint8_t* Pixels = Take(S, 2 * Pairs, In + Done);
  if (Pixels == nullptr) return kReadFailed;
  Pack_Pairs(Pixels, Pairs, In + Done);
  return kWriteOk;
}

// Finds the `Length` source bytes of the step at `Pos` and, in the last step of an odd size, the
// byte that completes its last word: the byte after the data where the source holds one, else the
// image's own byte. A source in memory is used where it lies; a file is read into `In`, and a
// picture's pixels are packed there.
WriteResult StepBytes(const Image::Held& I, const MergePlan& Plan, Source::Held& S, int32_t Pos,
                      int32_t Length, uint8_t* In, const uint8_t** Data) {
  *Data = In;
  if (S.Picture) {
    const WriteResult Found = PictureBytes(S, Pos, Length, In);
    if (Found != kWriteOk || Length % 2 == 0) return Found;
    return PictureByteAfter(S, Plan.Size, In + Length) ? kWriteOk : kReadFailed;
  }
  *Data = Take(S, Length, In);
  if (*Data == nullptr) return kReadFailed;
  const bool Completed = S.Adr != nullptr && S.Size2 > Plan.Size;
  if (Length % 2 == 0 || Completed) return kWriteOk;
  if (*Data != In) std::memcpy(In, *Data, static_cast<size_t>(Length));
  *Data = In;
  return ReadAt(I.File.get(), In + Length, 1, int64_t{Plan.Off} + Plan.Size - 1) ? kWriteOk
                                                                                 : kWriteFailed;
}

// Writes the merged words of `Plan` from `S` into the new file `Out`, a step at a time. A source
// file that grew since it was measured has more bytes than are merged.
WriteResult WriteWords(const Image::Held& I, const MergePlan& Plan, Source::Held& S, int Out) {
  const size_t Step = static_cast<size_t>(Plan.Size < kWordStep ? Plan.Size : kWordStep) + 2;
  // A picture's step reads two pixels for each byte it gives.
  const size_t Read = S.Picture ? 2 * Step : Step;
  const Buffer Blocks = NewBuffer(Read + Step);
  if (!Blocks) return kWriteFailed;
  uint8_t* const In = Blocks.get();
  uint8_t* const Words = Blocks.get() + Read;
  for (int32_t Pos = 0; Pos < Plan.Size; Pos += kWordStep) {
    const int32_t Length = Plan.Size - Pos < kWordStep ? Plan.Size - Pos : kWordStep;
    const uint8_t* Data = nullptr;
    const WriteResult Found = StepBytes(I, Plan, S, Pos, Length, In, &Data);
    if (Found != kWriteOk) return Found;
    const int32_t Held = Length + Length % 2;
    laywords(Words, Data, Held, planmerge(Held, 0, Length));
    if (!WriteAt(Out, Words, Held, int64_t{Plan.Off} + Pos)) return kWriteFailed;
  }
  return kWriteOk;
}

}  // namespace

void startrun() {
  // A descriptor left closed by the caller would be taken by the first file opened here, which
  // then would receive what is printed.
  for (int Fh = 0; Fh <= 2; ++Fh) {
    if (::fcntl(Fh, F_GETFD) < 0 && errno == EBADF) {
      const int Null = ::open("/dev/null", O_RDWR);
      if (Null >= 0 && Null != Fh) ::close(Null);
    }
  }
  (void)::signal(SIGPIPE, SIG_IGN);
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

int32_t exist_file(const char* name) {
  const Fd F(OpenForReading(name, false));
  if (F) return 1;
  // A file under a lease can be opened once the lease is given up.
  struct stat St {};
  return errno == EWOULDBLOCK && ::stat(name, &St) == 0 && S_ISREG(St.st_mode) ? 1 : 0;
}

int64_t filesize(int fh) {
  struct stat St {};
  if (::fstat(fh, &St) != 0 || !S_ISREG(St.st_mode)) return -1;
  return static_cast<int64_t>(St.st_size);
}

Buffer readfile(const char* name, int32_t* Size) {
  if (!exist_file(name)) return nullptr;
  Fd F(OpenForReading(name));
  if (!F) return nullptr;
  // Only a regular file has a length to read; a directory, FIFO or device gives no buffer.
  const int64_t Length = filesize(F.get());
  if (Length < 0 || Length > INT32_MAX) return nullptr;
  *Size = static_cast<int32_t>(Length);
  if (Length == 0) return nullptr;
  // No zero fill: a buffer is only handed out when the read filled every byte of it.
  Buffer Adr = NewBuffer(static_cast<size_t>(Length));
  if (!Adr) return nullptr;
  PreferHugePages(Adr.get(), Length);
  // A short read (an I/O error, or the file shrank) must not pass for the file's content, since
  // rewriting it would replace the file's own bytes.
  if (ReadAll(F.get(), Adr.get(), Length) != Length) return nullptr;
  return Adr;
}

int32_t openimage(const char* name, Image* Img) { return HoldFile(name, false, Img); }

int32_t opensource(const char* name, Source* Src) {
  auto H = std::make_unique<Source::Held>();
  H->File = Fd(OpenForReading(name));
  if (!H->File) return -1;
  const int64_t Length = filesize(H->File.get());
  if (Length <= 0 || Length > INT32_MAX) return -1;
  H->Size2 = static_cast<int32_t>(Length);
  Src->H = std::move(H);
  return Src->H->Size2;
}

void buffersource(const uint8_t* Adr, int32_t Size2, Source* Src) {
  Src->H = std::make_unique<Source::Held>();
  Src->H->Adr = Adr;
  Src->H->Size2 = Size2;
}

bool readsource(Source* Src, uint8_t* Adr, int32_t Length) {
  const uint8_t* Data = Take(*Src->H, Length, Adr);
  if (Data == nullptr) return false;
  if (Data != Adr) std::memcpy(Adr, Data, static_cast<size_t>(Length));
  return true;
}

bool packsource(Source* Src, const uint8_t* Head) {
  Src->H->Picture = true;
  std::memcpy(Src->H->Head, Head, sizeof Src->H->Head);
  return true;
}

WriteResult newcontent(const Image& Img, const MergePlan& Plan, Source* Src, Rewrite* New) {
  const Image::Held& I = *Img.H;
  // A file the user may not write to is not replaced behind its back, although the directory
  // would let the rename through.
  if (::faccessat(I.Dir.get(), I.Base.c_str(), W_OK, AT_EACCESS) != 0) return kWriteFailed;
  if (Unchangeable(I.Dir.get()) || Unchangeable(I.File.get())) return kWriteFailed;
  if (!CreateTemp(I, New)) return kWriteFailed;
  const int Out = New->H->File.get();
  const int64_t End = int64_t{Plan.Off} + Plan.Bytes;
  switch (CopyImage(I, Out, Plan.Off, End)) {
    case Copied::kOk:
      break;
    case Copied::kShort:
      return kWriteChanged;
    case Copied::kReadFailed:
    case Copied::kNotSupported:
    case Copied::kWriteFailed:
      return kWriteFailed;
  }
  return WriteWords(I, Plan, *Src->H, Out);
}

WriteResult finishfile(const Image& Img, Rewrite* New) {
  const struct stat& St = Img.H->St;
  const int Out = New->H->File.get();
  if (!GiveOwner(St, Out)) return kWriteFailed;
  if (!CopyAttributes(Img.H->File.get(), Out)) return kWriteFailed;
  if (!GiveMode(St, Out)) return kWriteFailed;
  if (::fsync(Out) != 0) return kWriteFailed;
  return kWriteOk;
}

WriteResult writefile(const Image& Img, Rewrite* New) {
  const Image::Held& I = *Img.H;
  Rewrite::Held& T = *New->H;
  BlockEndSignals();
  // The name must still lead to the file that was read, unchanged since: a file put in its place
  // or written meanwhile by another program keeps that program's change.
  struct stat Named {};
  if (::fstatat(I.Dir.get(), I.Base.c_str(), &Named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(Named, I.St) || ChangedSince(I, false)) {
    return kWriteChanged;
  }
  if (!NameTemp(&T) || !T.File.Close()) return kWriteFailed;
  // The new file and the image trade names in one step; then the file that left the image's name
  // must be the one that was read, still unchanged, else the two trade back. So a change that
  // fell between the check above and the rename is kept too. Where names cannot be traded, a
  // plain rename follows the check.
  if (::renameat2(I.Dir.get(), T.Name.c_str(), I.Dir.get(), I.Base.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return kWriteFailed;
    if (::renameat(I.Dir.get(), T.Name.c_str(), I.Dir.get(), I.Base.c_str()) != 0) {
      return kWriteFailed;
    }
  } else {
    struct stat Left {};
    if (::fstatat(I.Dir.get(), T.Name.c_str(), &Left, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(Left, I.St) || ChangedSince(I, true)) {
      if (::renameat2(I.Dir.get(), T.Name.c_str(), I.Dir.get(), I.Base.c_str(), RENAME_EXCHANGE) ==
          0) {
        return kWriteChanged;  // the other program's file is back; ours goes
      }
      // Whatever lies under the hidden name now is not ours to remove.
      T.Name.clear();
      Pending.Armed = 0;
      return kWriteFailed;
    }
    (void)::unlinkat(I.Dir.get(), T.Name.c_str(), 0);  // the old image
  }
  T.Name.clear();
  Pending.Armed = 0;
  // The new content is in place; a failed directory flush no longer changes what the file holds.
  (void)::fsync(I.Dir.get());
  return kWriteOk;
}

int32_t isoutput(const char* name, std::FILE* Out) {
  const int Fh = ::fileno(Out);
  struct stat Written {};
  struct stat Named {};
  Fd Dir(-1);
  std::string Base;
  if (Fh < 0 || ::fstat(Fh, &Written) != 0 || !S_ISREG(Written.st_mode) ||
      !FindName(name, &Dir, &Base)) {
    return 0;
  }
  return ::fstatat(Dir.get(), Base.c_str(), &Named, AT_SYMLINK_NOFOLLOW) == 0 &&
                 SameFile(Named, Written)
             ? 1
             : 0;
}

WriteResult createfile(const char* name, const uint8_t* Adr, int32_t Size) {
  Image Img;
  auto H = std::make_unique<Image::Held>();
  if (!FindName(name, &H->Dir, &H->Base)) return kWriteFailed;
  struct stat St {};
  if (::fstatat(H->Dir.get(), H->Base.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0) {
    // An existing output is replaced like an image, through a link to its target.
    if (HoldFile(name, true, &Img) < 0) return kWriteFailed;
  } else {
    if (errno != ENOENT) return kWriteFailed;
    H->Dir = ReopenDirectory(std::move(H->Dir));
    Img.H = std::move(H);
  }
  if (Unchangeable(Img.H->Dir.get()) || (Img.H->File && Unchangeable(Img.H->File.get()))) {
    return kWriteFailed;
  }
  Rewrite New;
  if (!CreateTemp(*Img.H, &New)) return kWriteFailed;
  const int Out = New.H->File.get();
  if (!WriteAt(Out, Adr, Size, 0)) return kWriteFailed;
  if (Img.H->File) {
    const WriteResult Finished = finishfile(Img, &New);
    if (Finished != kWriteOk) return Finished;
    return writefile(Img, &New);
  }
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  if (::fchmod(Out, 0666 & ~Mask) != 0 || ::fsync(Out) != 0) return kWriteFailed;
  BlockEndSignals();
  if (!NameTemp(New.H.get()) || !New.H->File.Close()) return kWriteFailed;
  if (::renameat(Img.H->Dir.get(), New.H->Name.c_str(), Img.H->Dir.get(), Img.H->Base.c_str()) !=
      0) {
    return kWriteFailed;
  }
  New.H->Name.clear();
  Pending.Armed = 0;
  (void)::fsync(Img.H->Dir.get());
  return kWriteOk;
}

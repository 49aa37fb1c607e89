#include "file/hold.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "file/readfile.h"
#include "file/walk.h"

Image::Image() = default;
Image::~Image() = default;

namespace file {

namespace {

// True when the file of `A` has the same length, mode, owner, group, content time and status time
// as in `B`.
bool Unchanged(const struct stat& A, const struct stat& B) {
  return A.st_size == B.st_size && A.st_mode == B.st_mode && A.st_uid == B.st_uid &&
         A.st_gid == B.st_gid && A.st_mtim.tv_sec == B.st_mtim.tv_sec &&
         A.st_mtim.tv_nsec == B.st_mtim.tv_nsec && A.st_ctim.tv_sec == B.st_ctim.tv_sec &&
         A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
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
  // A read lease is refused to a user who may take one only while the file is open for writing,
  // a shared writable mapping included: another program may write it at any moment, unseen.
  H->Busy = errno == EAGAIN;
  H->Watch = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const std::string Proc = ProcName(Fh);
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

}  // namespace

bool ChangedSince(const Image::Held& I, bool Moved) {
  if (I.Leased && ::fcntl(I.File.get(), F_GETLEASE) != F_RDLCK) return true;
  if (WatchSawChange(I, Moved ? IN_MOVE_SELF : 0)) return true;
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

}  // namespace file

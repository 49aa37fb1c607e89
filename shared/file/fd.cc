/*
 * Opens, reads, writes and closes descriptors so that callers need not handle interrupted or
 * partial calls. The openers first ask with O_NONBLOCK, so that a FIFO without a writer does not
 * hold them up, and ask again without it only for a regular file. The transfers loop until the
 * length is done.
 */
#include "file/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace file {

bool Fd::Close() {
  if (Value_ < 0) return true;
  const int Rc = ::close(Value_);
  // Forgotten even when close fails: Linux has released the number by then, and closing it again
  // could hit a file opened since.
  Value_ = -1;
  return Rc == 0;
}

int OpenForReading(const char* name, bool Wait) {
  int Fh;
  do {
    Fh = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (Fh < 0 && errno == EINTR);
  struct stat St {};
  // A regular file answers EWOULDBLOCK when another process holds a conflicting lease on it; the
  // blocking open below waits until the lease is given up.
  if (Fh >= 0 || errno != EWOULDBLOCK || !Wait || ::stat(name, &St) != 0 || !S_ISREG(St.st_mode))
    return Fh;
  do {
    Fh = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (Fh < 0 && errno == EINTR);
  return Fh;
}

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

int64_t ReadAll(int Fh, uint8_t* Adr, int64_t Length) {
  int64_t Done = 0;
  while (Done < Length) {
    const int64_t Want = Length - Done < kChunk ? Length - Done : kChunk;
    const ssize_t Got = ::read(Fh, Adr + Done, static_cast<size_t>(Want));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return -1;
    // End of file: the caller gets the shorter count, where ReadAt fails instead.
    if (Got == 0) break;
    Done += Got;
  }
  return Done;
}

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

bool SameFile(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

std::string ProcName(int Fh) { return "/proc/self/fd/" + std::to_string(Fh); }

}  // namespace file

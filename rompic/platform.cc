/*
 * Answers questions about files through POSIX stat, open, fstat and pread. Lookups by name and by
 * descriptor both end in one helper that turns a stat record into a FileInfo, so their results can
 * be compared field by field. Failures come back as errno values.
 */
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The facts of `St` in `*I`.
void describe(const struct stat& St, FileInfo* I) {
  I->Regular = S_ISREG(St.st_mode);
  I->Length = St.st_size;
  I->Device = St.st_dev;
  I->Number = St.st_ino;
  // Whole nanoseconds in one number: 2 s and 5 ns give 2000000005.
  I->Modified = int64_t{St.st_mtim.tv_sec} * 1000000000 + St.st_mtim.tv_nsec;
  I->Changed = int64_t{St.st_ctim.tv_sec} * 1000000000 + St.st_ctim.tv_nsec;
}

}  // namespace

FileInfo fileinfo(const char* Name) {
  FileInfo I;
  struct stat St {};
  if (stat(Name, &St) != 0) {
    I.Error = errno;
    return I;
  }
  describe(St, &I);
  return I;
}

bool samefile(const char* A, const char* B) {
  const FileInfo X = fileinfo(A);
  const FileInfo Y = fileinfo(B);
  // Failed lookups leave Device and Number at 0, so without the Error tests two missing names
  // would compare equal.
  return X.Error == 0 && Y.Error == 0 && X.Device == Y.Device && X.Number == Y.Number;
}

int openread(const char* Name, FileInfo* I) {
  // Without blocking: a FIFO with no writer would hold the run for ever; a regular file is read
  // the same either way.
  int Fd = -1;
  do {
    Fd = ::open(Name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0) {
    I->Error = errno;
    return -1;
  }
  struct stat St {};
  if (::fstat(Fd, &St) != 0 || S_ISDIR(St.st_mode)) {
    // St starts zeroed, so a failed fstat is not taken for a directory; errno is saved before
    // close can change it.
    I->Error = S_ISDIR(St.st_mode) ? EISDIR : errno;
    (void)::close(Fd);
    return -1;
  }
  describe(St, I);
  return Fd;
}

FileInfo openinfo(int Fd) {
  FileInfo I;
  struct stat St {};
  if (::fstat(Fd, &St) != 0) {
    I.Error = errno;
    return I;
  }
  describe(St, &I);
  return I;
}

int64_t readat(int Fd, void* Dst, size_t N, int64_t At) {
  for (;;) {
    const ssize_t Got = ::pread(Fd, Dst, N, At);
    // Only an interrupted read is retried; a short count is returned as it is, so callers needing
    // all N bytes must loop.
    if (Got >= 0 || errno != EINTR) return Got;
  }
}

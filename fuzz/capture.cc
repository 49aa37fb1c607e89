/*
 * Redirects standard output to one in-memory file, which capturestart empties and captured reads
 * back.
 */
#include "capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "reference.h"

namespace {

// The in-memory file that stands in for standard output, made once.
int capturefd() {
  static const int Fd = [] {
    const int Made = ::memfd_create("stdout", MFD_CLOEXEC);
    check(Made >= 0 && ::dup2(Made, STDOUT_FILENO) == STDOUT_FILENO, "memfd for standard output");
    return Made;
  }();
  return Fd;
}

}  // namespace

void capturestart() {
  // Text still buffered from earlier would otherwise land in the new capture.
  check(std::fflush(stdout) == 0, "flushing standard output");
  check(::ftruncate(capturefd(), 0) == 0, "emptying the captured output");
  // Truncation leaves the offset where it was, so the next write would follow a gap of zero bytes.
  check(::lseek(STDOUT_FILENO, 0, SEEK_SET) == 0, "rewinding the captured output");
}

std::string captured() {
  check(std::fflush(stdout) == 0, "flushing standard output");
  std::string Out;
  char Chunk[512];
  ssize_t Got;
  // Reading by position leaves the offset shared with standard output alone, so later prints still
  // append.
  while ((Got = ::pread(capturefd(), Chunk, sizeof Chunk, static_cast<off_t>(Out.size()))) > 0) {
    Out.append(Chunk, static_cast<size_t>(Got));
  }
  return Out;
}

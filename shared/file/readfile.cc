#include "file/readfile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "file/fd.h"

namespace {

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

}  // namespace

int32_t exist_file(const char* name) {
  const file::Fd F(file::OpenForReading(name, false));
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
  file::Fd F(file::OpenForReading(name));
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
  if (file::ReadAll(F.get(), Adr.get(), Length) != Length) return nullptr;
  return Adr;
}

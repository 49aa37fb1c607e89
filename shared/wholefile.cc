#include "wholefile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Largest request handed to one read or write; the kernel moves at most about 2 GiB per call.
constexpr int64_t kChunk = int64_t{1} << 30;

// Owns an open file descriptor and closes it when it goes out of scope.
class Fd {
 public:
  explicit Fd(int Value) : Value_(Value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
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

// Removes a temporary file when it goes out of scope, unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string Path) : Path_(std::move(Path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!Path_.empty()) ::unlink(Path_.c_str());
  }
  const char* path() const { return Path_.c_str(); }
  // The file now has its final name; nothing is left to remove.
  void Committed() { Path_.clear(); }

 private:
  std::string Path_;
};

// Opens `name` for reading without blocking on a FIFO or a device, and without making a terminal
// the controlling one.
int OpenForReading(const char* name) {
  int Fh;
  do {
    Fh = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

// Writes all `Length` bytes of `Adr`; false when any write fails.
bool WriteAll(int Fh, const uint8_t* Adr, int64_t Length) {
  int64_t Done = 0;
  while (Done < Length) {
    const int64_t Want = Length - Done < kChunk ? Length - Done : kChunk;
    const ssize_t Put = ::write(Fh, Adr + Done, static_cast<size_t>(Want));
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) return false;
    Done += Put;
  }
  return true;
}

// Flushes a directory's entries to disk, so that a rename in it survives a power loss.
void SyncDirectory(const std::string& Dir) {
  Fd D(::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (D) ::fsync(D.get());
}

}  // namespace

int32_t exist_file(const char* name) {
  Fd F(OpenForReading(name));
  return F ? 1 : 0;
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

namespace {

// Replaces `Target` with the bytes of `Adr`: a temporary file beside it, written, given the owner
// and permission bits of `St` (or those the umask allows when there is no old file), flushed and
// renamed over it, then the directory flushed.
WriteResult Replace(const std::string& Target, const struct stat* St, const uint8_t* Adr,
                    int32_t Size) {
  // The temporary file lies in the target's directory, so that the rename cannot cross file
  // systems; a long base name is shortened so that the temporary name stays within NAME_MAX.
  const size_t Slash = Target.rfind('/');
  const std::string Dir = Slash == std::string::npos ? "." : Target.substr(0, Slash + 1);
  const std::string Base = Slash == std::string::npos ? Target : Target.substr(Slash + 1);
  std::string Pattern =
      (Slash == std::string::npos ? std::string() : Dir) + "." + Base.substr(0, 200) + ".XXXXXX";
  Fd F(::mkostemp(Pattern.data(), O_CLOEXEC));
  if (!F) return kWriteFailed;
  TempFile Temp(Pattern);

  if (!WriteAll(F.get(), Adr, Size)) return kWriteFailed;
  mode_t Mode = 0;
  if (St != nullptr) {
    // Keeping the owner only works where the user may give files away; elsewhere the new file
    // belongs to the user who wrote it, as any rewritten file would. The owner goes first, since a
    // change of owner clears the set-user-ID and set-group-ID bits.
    if (St->st_uid != ::geteuid() || St->st_gid != ::getegid()) {
      (void)!::fchown(F.get(), St->st_uid, St->st_gid);
    }
    Mode = St->st_mode & 07777;
  } else {
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    Mode = 0666 & ~Mask;
  }
  if (::fchmod(F.get(), Mode) != 0) return kWriteFailed;
  if (::fsync(F.get()) != 0) return kWriteFailed;
  if (!F.Close()) return kWriteFailed;
  if (::rename(Temp.path(), Target.c_str()) != 0) return kWriteFailed;
  Temp.Committed();
  // The new content is in place; a failed directory flush no longer changes what the file holds.
  SyncDirectory(Dir);
  return kWriteOk;
}

}  // namespace

WriteResult writefile(const char* name, const uint8_t* Adr, int32_t Size) {
  // Replace the file a symbolic link points to, so the link itself stays a link.
  std::string Target = name;
  struct stat St {};
  if (::lstat(name, &St) != 0) return kWriteFailed;
  if (S_ISLNK(St.st_mode)) {
    char* Real = ::realpath(name, nullptr);
    if (Real == nullptr) return kWriteFailed;
    Target = Real;
    std::free(Real);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
    if (::stat(Target.c_str(), &St) != 0) return kWriteFailed;
  }
  if (!S_ISREG(St.st_mode)) return kWriteFailed;
  if (St.st_size != Size) return kWriteChanged;
  // A file the user may not write to is not replaced behind its back.
  if (::access(Target.c_str(), W_OK) != 0) return kWriteFailed;
  return Replace(Target, &St, Adr, Size);
}

WriteResult createfile(const char* name, const uint8_t* Adr, int32_t Size) {
  struct stat St {};
  if (::lstat(name, &St) != 0)
    return errno == ENOENT ? Replace(name, nullptr, Adr, Size) : kWriteFailed;
  // An existing output is replaced like any rewritten file, through a link to its target.
  std::string Target = name;
  if (S_ISLNK(St.st_mode)) {
    char* Real = ::realpath(name, nullptr);
    if (Real == nullptr) return kWriteFailed;
    Target = Real;
    std::free(Real);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
    if (::stat(Target.c_str(), &St) != 0) return kWriteFailed;
  }
  if (!S_ISREG(St.st_mode) || ::access(Target.c_str(), W_OK) != 0) return kWriteFailed;
  return Replace(Target, &St, Adr, Size);
}

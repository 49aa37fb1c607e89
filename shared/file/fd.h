// The ground of the file layer: an owned descriptor and the calls every room above makes on one:
// whole reads and writes that go on through short transfers and interrupts, the opens that never
// block on a FIFO or a device, and the identity of a file.
#ifndef LODRANE_SHARED_FILE_FD_H_
#define LODRANE_SHARED_FILE_FD_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace file {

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
  bool Close();

 private:
  int Value_;
};

// Opens `name` for reading without blocking on a FIFO or a device, and without making a terminal
// the controlling one. A regular file under another program's lease refuses a non-blocking open:
// with `Wait` it is opened again, waiting for the lease to be given up as any reader does.
int OpenForReading(const char* name, bool Wait = true);

// Opens file `Base` in directory `Dir` for reading, never through a link, without blocking on a
// FIFO or a device, waiting for another program's lease as OpenForReading does.
int OpenNamed(int Dir, const std::string& Base);

// Reads up to `Length` bytes into `Adr` until end of file; returns how many arrived, or -1.
int64_t ReadAll(int Fh, uint8_t* Adr, int64_t Length);

// Reads exactly `Length` bytes at `Pos`; false when the file ends early or a read fails.
bool ReadAt(int Fh, uint8_t* Adr, int64_t Length, int64_t Pos);

// Writes all `Length` bytes of `Adr` at `Pos`; false when any write fails.
bool WriteAt(int Fh, const uint8_t* Adr, int64_t Length, int64_t Pos);

// True when the two status records describe the same file.
bool SameFile(const struct stat& A, const struct stat& B);

// The name under /proc by which descriptor `Fh` of this process is reached.
std::string ProcName(int Fh);

}  // namespace file

#endif  // LODRANE_SHARED_FILE_FD_H_

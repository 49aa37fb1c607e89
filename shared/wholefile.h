// Whole-file access: reads a file whole into a buffer of exactly its length, and rewrites a file
// from such a buffer by an atomic replacement that keeps the file's length.
#ifndef LODRANE_SHARED_WHOLEFILE_H_
#define LODRANE_SHARED_WHOLEFILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Alignment of a whole-file buffer: a page, so that the system's copies between the file cache and
// the buffer meet equally aligned addresses (a read into such a buffer measured about 1.14 times
// as fast as one into a buffer 16 bytes into a page).
constexpr std::align_val_t kBufferAlign{4096};

// Releases a whole-file buffer; every Buffer is made by NewBuffer, never from a plain new[].
struct BufferFree {
  void operator()(uint8_t* Adr) const { ::operator delete[](Adr, kBufferAlign); }
};

// A whole-file buffer: byte k holds byte k of the file; its length travels separately.
using Buffer = std::unique_ptr<uint8_t[], BufferFree>;

// A page-aligned buffer of `Length` bytes, left unfilled, or none when the memory cannot be had.
inline Buffer NewBuffer(size_t Length) {
  return Buffer(static_cast<uint8_t*>(::operator new[](Length, kBufferAlign, std::nothrow)));
}

// Outcome of writefile.
enum WriteResult : int32_t {
  kWriteOk = 0,       // the file was replaced with the buffer's bytes
  kWriteFailed = 1,   // nothing was replaced: the file is exactly as it was
  kWriteChanged = 2,  // the file's length differs from the one read: nothing was written
};

// 1 when `name` can be opened for reading, otherwise 0; reads no byte and never blocks.
int32_t exist_file(const char* name);

// Length in bytes of the file open on descriptor `fh`, or -1 when it cannot be measured; the
// descriptor's position is left as it was.
int64_t filesize(int fh);

// Reads regular file `name` whole. Returns its buffer, or none when the file cannot be opened, is
// not a regular file, is empty, is longer than 2147483647 bytes, cannot be allocated for, or
// delivers fewer bytes than its length. Whenever a length was measured and fits, it is stored
// through `Size`; otherwise `*Size` keeps its value.
Buffer readfile(const char* name, int32_t* Size);

// Replaces file `name` (through a symbolic link, its target) with the first `Size` bytes of `Adr`,
// where `Size` is the length readfile gave for it. The new content goes to a temporary file beside
// the target, is flushed to disk and renamed over it, so the file is either wholly old or wholly
// new.
WriteResult writefile(const char* name, const uint8_t* Adr, int32_t Size);

// Writes the first `Size` bytes of `Adr` as file `name`, a new file or one that replaces the file
// of that name whatever its length, through the same temporary file and rename as writefile, so
// that a failure leaves no file or the old one. A new file gets the permissions the umask allows.
WriteResult createfile(const char* name, const uint8_t* Adr, int32_t Size);

#endif  // LODRANE_SHARED_WHOLEFILE_H_

// Whole-file access: reads a file whole into a buffer of exactly its length, and rewrites a ROM
// image by an atomic replacement that keeps its length: the new content is made in a temporary
// file beside it, from the image's own bytes and the merged words, and renamed over it.
#ifndef LODRANE_SHARED_WHOLEFILE_H_
#define LODRANE_SHARED_WHOLEFILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "merge.h"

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

// Outcome of the rewrite's steps.
enum WriteResult : int32_t {
  kWriteOk = 0,       // the step succeeded
  kWriteFailed = 1,   // nothing was replaced: the file is exactly as it was
  kWriteChanged = 2,  // the file changed or was replaced since it was read: nothing was written
  kReadFailed = 3,    // the source could not be read whole: nothing was written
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

// A ROM image held for its rewrite: open for reading, locked against other runs, and known by the
// directory that holds it and its name there; released when it goes out of scope.
class Image {
 public:
  Image();
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  struct Held;
  std::unique_ptr<Held> H;  // the platform's handles; none until openimage succeeds
};

// The bytes a merge takes: a file read block by block, or a buffer in memory; either as it is or
// as the converted picture of the picture file it holds.
class Source {
 public:
  Source();
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  struct Held;
  std::unique_ptr<Held> H;  // the open file or the buffer; none until set up
};

// The new content of an image, made in a temporary file beside it; the file is removed when this
// goes out of scope unless writefile put it in the image's place.
class Rewrite {
 public:
  Rewrite();
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;
  struct Held;
  std::unique_ptr<Held> H;  // the temporary file; none until newcontent makes it
};

// Prepares the process for a run: standard input, output and error are made sure to be open, a
// broken pipe becomes a failed write instead of a signal, and an interrupt, termination or hang-up
// removes the temporary file of a rewrite under way before it ends the run as usual.
void startrun();

// Opens ROM image `name` (through a symbolic link, its target) for its rewrite and waits for any
// other run that holds it. Returns its length, or -1 when it cannot be opened, is not a regular
// file, is empty or is longer than 2147483647 bytes.
int32_t openimage(const char* name, Image* Img);

// Opens file `name` as the source of a merge, to be read block by block. Returns its length, or
// -1 under the same conditions as openimage.
int32_t opensource(const char* name, Source* Src);

// Makes the first `Size2` bytes of `Adr` the source of a merge; the buffer must outlive `Src`.
void buffersource(const uint8_t* Adr, int32_t Size2, Source* Src);

// Takes the next `Length` bytes of source `Src` into `Adr`, in order from its start; false when
// the source ends before them or cannot be read.
bool readsource(Source* Src, uint8_t* Adr, int32_t Length);

// Makes source `Src`, whose 80-byte picture head was just taken by readsource, give the converted
// picture: `Head` with its colour words in bytes 0..31 and the palette as read in 32..79, then the
// rest of the source packed two pixels to a byte as the merge reads it. The byte after an odd
// converted length is the one convert16 leaves there in memory. False when the memory this needs
// cannot be had.
bool packsource(Source* Src, const uint8_t* Head);

// Makes the new content of image `Img` in a temporary file beside it: the image's own bytes with
// the words of `Plan` (which fits) laid over them from `Src`, as merge lays them in memory.
// kReadFailed when the source ended early or could not be read; kWriteFailed when the file could
// not be made or written, or the user may not write to the image.
WriteResult newcontent(const Image& Img, const MergePlan& Plan, Source* Src, Rewrite* New);

// Gives the new content the image's owner where permitted (else its group), its extended
// attributes and access control list, and its permission bits; flushes it to disk and closes it.
WriteResult finishfile(const Image& Img, Rewrite* New);

// Replaces the image with the finished new content: checks that its name still refers to the file
// that was read and that the file has not changed since, then renames the new file over it and
// flushes the directory. From the check on, interrupts wait until the run ends.
WriteResult writefile(const Image& Img, Rewrite* New);

// 1 when the file that `name` names (links followed as the rewrite follows them) is the file that
// `Out` writes to, as when standard output is appended to the image; otherwise 0.
int32_t isoutput(const char* name, std::FILE* Out);

// Writes the first `Size` bytes of `Adr` as file `name`, a new file or one that replaces the file
// of that name whatever its length, through the same temporary file, checks and rename as a ROM
// image's rewrite. A new file gets the permissions the umask allows.
WriteResult createfile(const char* name, const uint8_t* Adr, int32_t Size);

#endif  // LODRANE_SHARED_WHOLEFILE_H_

// The three handles a rewrite passes from step to step: the image held, the source of the merge
// and the new content under way. Each is opaque here; each system's rooms of the file layer
// define what it holds (hold, source and tempfile on POSIX systems, wholefile_win.cc on Windows).
#ifndef LODRANE_SHARED_FILE_HANDLES_H_
#define LODRANE_SHARED_FILE_HANDLES_H_

#include <memory>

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
// through the transform a source step put on it.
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

#endif  // LODRANE_SHARED_FILE_HANDLES_H_

// Whole-file reading: a file read at once into a buffer of exactly its length, or no buffer at
// all; and the two questions asked of a file before it is read (does it open, how long is it).
#ifndef LODRANE_SHARED_FILE_READFILE_H_
#define LODRANE_SHARED_FILE_READFILE_H_

#include <cstdint>

#include "file/buffer.h"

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

#endif  // LODRANE_SHARED_FILE_READFILE_H_

// What a file name leads to, as rompic's messages and its check that an output names no input
// need it; each system answers in its own way (fileinfo.cc, fileinfo_win.cc).
#ifndef LODRANE_ROMPIC_FILEINFO_H_
#define LODRANE_ROMPIC_FILEINFO_H_

#include <cstdint>

// The file a name leads to (through symbolic links), or why it leads to none.
struct FileInfo {
  int Error = 0;         // 0, or the errno value that says why the name leads to no file
  bool Regular = false;  // a regular file (not a directory, device or pipe)
  int64_t Length = 0;    // its length in bytes, for a regular file
  uint64_t Device = 0;   // the file system that holds it
  uint64_t Number = 0;   // its number there: with Device, which file it is
};

// Looks up file `Name`, following symbolic links.
FileInfo fileinfo(const char* Name);

// True when `A` and `B` lead to the same existing file, by whatever names (hard links included).
bool samefile(const char* A, const char* B);

#endif  // LODRANE_ROMPIC_FILEINFO_H_

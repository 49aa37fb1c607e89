// What rompic asks of the system about its files, each system in its own way (platform.cc,
// platform_win.cc): what a name leads to, for the reasons in its messages and its check that an
// output names no input, and an input opened and read piece by piece.
#ifndef LODRANE_ROMPIC_PLATFORM_H_
#define LODRANE_ROMPIC_PLATFORM_H_

#include <cstddef>
#include <cstdint>

// The file a name leads to (through symbolic links), or why it leads to none.
struct FileInfo {
  int Error = 0;         // 0, or the errno value that says why the name leads to no file
  bool Regular = false;  // a regular file (not a directory, device or pipe)
  int64_t Length = 0;    // its length in bytes, for a regular file
  uint64_t Device = 0;   // the file system that holds it
  uint64_t Number = 0;   // its number there: with Device, which file it is
  int64_t Modified = 0;  // when its data last changed, in the system's finest steps
  int64_t Changed = 0;   // when it last changed in any way (its data, links or facts), likewise
};

// True when `A` and `B` describe the same file at the same length, unchanged between them.
inline bool unchanged(const FileInfo& A, const FileInfo& B) {
  return A.Error == 0 && B.Error == 0 && A.Device == B.Device && A.Number == B.Number &&
         A.Length == B.Length && A.Modified == B.Modified && A.Changed == B.Changed;
}

// Looks up file `Name`, following symbolic links.
FileInfo fileinfo(const char* Name);

// True when `A` and `B` lead to the same existing file, by whatever names (hard links included).
bool samefile(const char* A, const char* B);

// Opens file `Name` for reading and describes the file opened in `*I`. Returns its descriptor, to
// be closed with close(), or -1 with the reason in I->Error (EISDIR for a directory).
int openread(const char* Name, FileInfo* I);

// Describes the file open on `Fd` as it is now; I.Error says why it cannot.
FileInfo openinfo(int Fd);

// Reads up to `N` bytes at byte `At` of the file open on `Fd` into `Dst`, without moving any
// position others rely on. Returns how many were read, 0 at the end of the file, or -1 with the
// reason in errno.
int64_t readat(int Fd, void* Dst, size_t N, int64_t At);

#endif  // LODRANE_ROMPIC_PLATFORM_H_

/*
 * Takes a name's facts from one stat call, and tells whether two names match by comparing two such
 * lookups.
 */
#include "fileinfo.h"

#include <sys/stat.h>

#include <cerrno>

FileInfo fileinfo(const char* Name) {
  FileInfo I;
  struct stat St {};
  if (stat(Name, &St) != 0) {
    I.Error = errno;
    return I;
  }
  I.Regular = S_ISREG(St.st_mode);
  I.Length = St.st_size;
  I.Device = St.st_dev;
  I.Number = St.st_ino;
  return I;
}

bool samefile(const char* A, const char* B) {
  const FileInfo X = fileinfo(A);
  const FileInfo Y = fileinfo(B);
  // Failed lookups all leave Device and Number 0, so without the Error checks two missing names
  // would match.
  return X.Error == 0 && Y.Error == 0 && X.Device == Y.Device && X.Number == Y.Number;
}

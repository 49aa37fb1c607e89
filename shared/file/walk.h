// The name walk: a name followed one part at a time through directory descriptors, its symbolic
// links read and followed only where they may be, to the directory that holds the file it names
// and the file's name there.
#ifndef LODRANE_SHARED_FILE_WALK_H_
#define LODRANE_SHARED_FILE_WALK_H_

#include <string>

#include "file/fd.h"

namespace file {

// Finds the directory that holds the file `name` names, relative to the working directory,
// following symbolic links one at a time through directory descriptors, and the name of the file
// there, which is no link when it is looked at (it need not exist). Stores the directory, held as
// a path, through `DirOut` and the name through `BaseOut`; false, with errno set, when the name
// cannot be followed.
bool FindName(const char* name, Fd* DirOut, std::string* BaseOut);

// Reopens the directory held as a path by `Dir` to work relative to it and flush it. A directory
// the user may write and search but not list stays held as a path only: everything works through
// it but its flush to disk, which then fails unnoticed as any failed directory flush does.
Fd ReopenDirectory(Fd Dir);

}  // namespace file

#endif  // LODRANE_SHARED_FILE_WALK_H_

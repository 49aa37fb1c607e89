// The hold on an image: the file opened by its name in its directory, locked against other runs,
// and watched for another program's change (a read lease, else an inotify watch, else its length
// and times) until the run ends; and the check that tells whether such a change came.
#ifndef LODRANE_SHARED_FILE_HOLD_H_
#define LODRANE_SHARED_FILE_HOLD_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "file/attributes.h"
#include "file/fd.h"
#include "file/handles.h"

struct Image::Held {
  file::Fd File{-1};    // the image, open for reading and locked
  file::Fd Dir{-1};     // the directory that holds it
  std::string Base;     // its name in that directory
  struct stat St {};    // its status as read
  file::Fd Watch{-1};   // an inotify watch on it, where one could be had
  bool Leased = false;  // whether this run holds a read lease on it
  bool Busy = false;    // refused a lease because another program has it open for writing
  file::Xattrs Attrs;   // its extended attributes as finishfile read them
};

namespace file {

// Opens `name` and the directory that holds the file it names, locks the file against other runs
// and checks that the name in that directory is the file opened, trying again when another run
// replaced it meanwhile. With `AllowEmpty` an empty file is held too. Returns its length, or -1
// when it cannot be held or is no regular file of a length the buffers can hold.
int32_t HoldFile(const char* name, bool AllowEmpty, Image* Img);

// True when the held image may have been changed by another program since it was read: its
// lease was broken, its watch saw a change (a write, a change of attributes or links, a close
// after writing; or a move, unless `Moved`, when the run's own rename moved it), or its length,
// content time, mode, owner, group or (unless `Moved`, when the run's own rename changed it)
// status time differ.
bool ChangedSince(const Image::Held& I, bool Moved);

}  // namespace file

#endif  // LODRANE_SHARED_FILE_HOLD_H_

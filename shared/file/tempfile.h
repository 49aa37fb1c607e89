// The temporary file of a rewrite: made beside the image, named only when it must be, and never
// left behind, whether the run ends by returning or by a signal.
//
// The states a temporary file goes through, and what the signal handler finds in each:
//   unnamed   made by O_TMPFILE, with no name in any directory: the handler is disarmed, and a
//             signal leaves nothing, since the file goes with the process's last descriptor.
//   named     linked (or, where no unnamed file can be had, created) as `.BASE.XXXXXX` beside
//             the image: the handler is armed with that name before the name exists, so a signal
//             at any moment after removes it; the Rewrite's destructor removes it too.
//   renamed   the name now is the image's, or (after an exchange) holds the old image until it
//             is removed: from the check before the rename on, the ending signals are blocked,
//             so that no handler runs between the rename and the run's report.
//   removed   the hidden name is gone or was given up (Placed): the handler is disarmed and
//             the destructor removes nothing.
// The handler's state is the one global of the file layer: a handler can reach nothing else.
#ifndef LODRANE_SHARED_FILE_TEMPFILE_H_
#define LODRANE_SHARED_FILE_TEMPFILE_H_

#include <sys/stat.h>

#include <string>

#include "file/fd.h"
#include "file/handles.h"

struct Rewrite::Held {
  file::Fd File{-1};     // the temporary file, open for writing
  int Dir = -1;          // the directory it lies in (the image's, held by the Image)
  std::string Stem;      // the start of its name there, when it gets one
  std::string Name;      // its name there; empty while it has none and once it is the image
  bool Unnamed = false;  // made without a name, to get one only just before the rename
  struct stat St {};     // its status once finished: which file it is
  std::string Kept;      // the hidden name that holds the old image when it could not go back
  ~Held();
};

namespace file {

// Makes an interrupt, termination, hang-up or any other signal whose usual action ends the
// process remove the temporary file under way, if any, before it ends the run as usual. A signal
// ignored from the start or one that has a handler already keeps it.
void CatchEndSignals();

// Blocks the ending signals until the process exits: from the last check on, the rename and its
// report are not cut short.
void BlockEndSignals();

// Creates the temporary file of `New` in directory `Dir` beside the image named `Base` there,
// readable and writable by the user alone until it is finished: unnamed where it can be, else
// named `.BASE.XXXXXX`. False when it cannot be made.
bool CreateTemp(int Dir, const std::string& Base, Rewrite* New);

// Gives an unnamed new file its hidden name beside the image, the name the rename then moves;
// a named one has it already. False when no name could be given.
bool NameTemp(Rewrite::Held* H);

// Gives up the hidden name: it is the image's now, or what lies under it is not the run's to
// remove. Neither the handler nor the destructor removes anything after.
void Placed(Rewrite::Held* H);

}  // namespace file

#endif  // LODRANE_SHARED_FILE_TEMPFILE_H_

// A file's attributes carried to its replacement: owner and group, permission bits, extended
// attributes with the access control list; and the file system's flags that forbid the
// replacement (append-only, immutable).
#ifndef LODRANE_SHARED_FILE_ATTRIBUTES_H_
#define LODRANE_SHARED_FILE_ATTRIBUTES_H_

#include <sys/stat.h>

namespace file {

// Copies every extended attribute of `From` that can be read onto `To`. An access control list
// that cannot be copied fails the copy, since without it the file's access would widen; one that
// `To` took from its directory's default list is removed when `From` has none.
bool CopyAttributes(int From, int To);

// Gives the new file `Out` the owner and the group of the image of status `St`: the owner where
// the user may give files away (root), else the user stays its owner; the group always, since
// without it the group's rights would go to another group. False when the group cannot be given.
// The owner goes first, since a change of owner clears the set-user-ID and set-group-ID bits and
// file capabilities; the attributes and the bits follow.
bool GiveOwner(const struct stat& St, int Out);

// Gives the new file `Out` the permission bits of the image of status `St`, but for the
// set-user-ID bit when the file now has another owner, as a write by another user clears it.
// False when a bit could not be given (the system drops a set-group-ID bit silently where the
// user may not set it).
bool GiveMode(const struct stat& St, int Out);

// True when the file system marks the file or directory open on `Fh` append-only or immutable:
// a rename into such a directory or over such a file fails, and a directory's entries stay. Asked
// of the descriptor itself, or of its status where it is held as a path only.
bool Unchangeable(int Fh);

}  // namespace file

#endif  // LODRANE_SHARED_FILE_ATTRIBUTES_H_

// A file's attributes carried to its replacement: owner and group, permission bits, extended
// attributes with the access control list; and the file system's flags that forbid the
// replacement (append-only, immutable).
#ifndef LODRANE_SHARED_FILE_ATTRIBUTES_H_
#define LODRANE_SHARED_FILE_ATTRIBUTES_H_

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace file {

// The classes of extended attributes, by what the rewrite does with each.
enum class Xattr {
  kGovernsAccess,     // ACLs, file capabilities, security labels: kept, or the rewrite refused
  kDescribesContent,  // the integrity measures of the old content: carried by no one
  kOther,             // every other readable attribute: kept, or the rewrite refused
};

// The class of extended attribute `Name`.
Xattr ClassOf(const std::string& Name);

// Extended attributes read from a file, name and value, sorted by name.
using Xattrs = std::vector<std::pair<std::string, std::vector<char>>>;

// Copies the extended attributes of `From` that this user can read onto `To`, by their class,
// and stores all it read in `Read`. False when they cannot be listed, when one that governs
// access cannot be read, or when one that is to be kept cannot be given. An access control list
// that `To` took from its directory's default list is removed when `From` has none.
bool CopyAttributes(int From, int To, Xattrs* Read);

// True when the extended attributes of the file open on `Fh` that this user can read are `Was`.
bool SameAttributes(int Fh, const Xattrs& Was);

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

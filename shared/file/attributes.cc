#include "file/attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace file {

namespace {

// The name under which POSIX access control lists are stored as an extended attribute.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The names of the extended attributes of the file open on `Fh`, or none where there are none or
// the file system keeps none; false when they cannot be listed.
bool ListAttributes(int Fh, std::vector<std::string>* Names) {
  for (;;) {
    const ssize_t Length = ::flistxattr(Fh, nullptr, 0);
    if (Length < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;
    if (Length == 0) return true;
    std::vector<char> List(static_cast<size_t>(Length));
    const ssize_t Got = ::flistxattr(Fh, List.data(), List.size());
    if (Got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (Got < 0) return false;
    for (size_t k = 0; k < static_cast<size_t>(Got);) {
      Names->emplace_back(List.data() + k);
      k += Names->back().size() + 1;
    }
    return true;
  }
}

// Reads the value of attribute `Name` of the file open on `Fh`; false, with errno set, when it
// cannot be read (ENODATA: it is gone).
bool ReadValue(int Fh, const std::string& Name, std::vector<char>* Value) {
  for (;;) {
    ssize_t Length = ::fgetxattr(Fh, Name.c_str(), nullptr, 0);
    if (Length < 0) return false;
    Value->resize(static_cast<size_t>(Length));
    Length = ::fgetxattr(Fh, Name.c_str(), Value->data(), Value->size());
    if (Length >= 0) {
      Value->resize(static_cast<size_t>(Length));
      return true;
    }
    if (errno != ERANGE) return false;  // else it grew meanwhile
  }
}

// Reads every attribute of the file open on `Fh` that this user can read, sorted by name; false
// when they cannot be listed, or when one that governs access cannot be read.
bool ReadAttributes(int Fh, Xattrs* Read) {
  std::vector<std::string> Names;
  if (!ListAttributes(Fh, &Names)) return false;
  Read->clear();
  for (const std::string& Name : Names) {
    std::vector<char> Value;
    if (!ReadValue(Fh, Name, &Value)) {
      if (errno == ENODATA) continue;  // gone meanwhile
      if (ClassOf(Name) == Xattr::kGovernsAccess) return false;
      continue;  // not readable by this user
    }
    Read->emplace_back(Name, std::move(Value));
  }
  std::sort(Read->begin(), Read->end());
  return true;
}

}  // namespace

Xattr ClassOf(const std::string& Name) {
  if (Name == kAccessAcl || Name == "security.capability" || Name == "security.selinux" ||
      Name == "security.apparmor" || Name.rfind("security.SMACK64", 0) == 0) {
    return Xattr::kGovernsAccess;
  }
  if (Name == "security.ima" || Name == "security.evm") return Xattr::kDescribesContent;
  return Xattr::kOther;
}

bool CopyAttributes(int From, int To, Xattrs* Read) {
  if (!ReadAttributes(From, Read)) return false;
  bool HasAcl = false;
  for (const auto& [Name, Value] : *Read) {
    // What describes the old content would be false of the new one.
    if (ClassOf(Name) == Xattr::kDescribesContent) continue;
    HasAcl = HasAcl || Name == kAccessAcl;
    // Never a silent drop: an attribute that cannot be given refuses the rewrite.
    if (::fsetxattr(To, Name.c_str(), Value.data(), Value.size(), 0) != 0) return false;
  }
  return HasAcl || ::fremovexattr(To, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP ||
         errno == EOPNOTSUPP;
}

bool SameAttributes(int Fh, const Xattrs& Was) {
  Xattrs Now;
  return ReadAttributes(Fh, &Now) && Now == Was;
}

bool GiveOwner(const struct stat& St, int Out) {
  struct stat Now {};
  if (::fstat(Out, &Now) != 0) return false;
  if ((Now.st_uid != St.st_uid || Now.st_gid != St.st_gid) &&
      ::fchown(Out, St.st_uid, St.st_gid) != 0 &&
      ::fchown(Out, static_cast<uid_t>(-1), St.st_gid) != 0) {
    return false;
  }
  return ::fstat(Out, &Now) == 0 && Now.st_gid == St.st_gid;
}

bool GiveMode(const struct stat& St, int Out) {
  struct stat Now {};
  if (::fstat(Out, &Now) != 0) return false;
  mode_t Mode = St.st_mode & 07777;
  if (Now.st_uid != St.st_uid) Mode &= ~static_cast<mode_t>(S_ISUID);
  return ::fchmod(Out, Mode) == 0 && ::fstat(Out, &Now) == 0 && (Now.st_mode & 07777) == Mode;
}

bool Unchangeable(int Fh) {
  int Flags = 0;
  if (::ioctl(Fh, FS_IOC_GETFLAGS, &Flags) == 0)
    return (Flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
  // A directory held only as a path (a drop box, which the user may not list) takes no ioctl; its
  // status says the same flags, where the file system reports them.
  struct statx Stx {};
  constexpr uint64_t kFlags = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return ::statx(Fh, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &Stx) == 0 &&
         (Stx.stx_attributes_mask & Stx.stx_attributes & kFlags) != 0;
}

}  // namespace file

#include "file/attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace file {

namespace {

// The name under which POSIX access control lists are stored as an extended attribute.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The name of the extended attribute that holds a file's capabilities.
constexpr char kCapabilities[] = "security.capability";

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

}  // namespace

bool CopyAttributes(int From, int To) {
  std::vector<std::string> Names;
  if (!ListAttributes(From, &Names)) return false;
  bool HasAcl = false;
  for (const std::string& Name : Names) {
    // File capabilities go as a write by this user takes them: only root keeps them.
    if (Name == kCapabilities && ::geteuid() != 0) continue;
    const bool Acl = Name == kAccessAcl;
    HasAcl = HasAcl || Acl;
    std::vector<char> Value;
    ssize_t Length = 0;
    for (;;) {
      Length = ::fgetxattr(From, Name.c_str(), nullptr, 0);
      if (Length < 0) break;
      Value.resize(static_cast<size_t>(Length));
      Length = ::fgetxattr(From, Name.c_str(), Value.data(), Value.size());
      if (Length >= 0 || errno != ERANGE) break;
    }
    if (Length < 0) {
      if (Acl) return false;
      continue;  // gone meanwhile, or not readable by this user
    }
    if (::fsetxattr(To, Name.c_str(), Value.data(), static_cast<size_t>(Length), 0) != 0 && Acl) {
      return false;
    }
  }
  return HasAcl || ::fremovexattr(To, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP ||
         errno == EOPNOTSUPP;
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

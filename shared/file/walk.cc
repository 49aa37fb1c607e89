#include "file/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace file {

namespace {

// The most symbolic links followed in one name, as the kernel allows.
constexpr int kMaxLinks = 40;

// True when a symbolic link owned by `Link`'s owner, found in the directory of `Parent`, may be
// followed by this process: outside a sticky world-writable directory always, inside one only
// when this user or the directory's owner owns the link. Applied whatever the system's own
// setting for links says, so that a link planted in a shared directory never leads a run to a
// file of the planter's choosing.
bool MayFollow(const struct stat& Parent, const struct stat& Link) {
  if ((Parent.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return Link.st_uid == ::geteuid() || Link.st_uid == Parent.st_uid;
}

// Reads the target of link `Link` (held as a path, with status `St`) found in directory `Dir`
// into `Target`, when this process may follow it; false, with errno set, when not.
bool ReadLink(int Dir, int Link, const struct stat& St, std::string* Target) {
  struct stat Parent {};
  if (::fstat(Dir, &Parent) != 0) return false;
  if (!MayFollow(Parent, St)) {
    errno = EACCES;
    return false;
  }
  // The target of this very link, the one whose owner was checked.
  Target->assign(PATH_MAX, '\0');
  const ssize_t Length = ::readlinkat(Link, "", Target->data(), Target->size());
  if (Length < 0) return false;
  if (Length == 0 || static_cast<size_t>(Length) >= Target->size()) {
    errno = Length == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  Target->resize(static_cast<size_t>(Length));
  return true;
}

// A name being followed: the directory reached so far, the rest of the name from position `At`
// (links replaced by their targets) and the count of links followed.
struct Walk {
  Fd Dir{-1};
  std::string Rest;
  size_t At = 0;
  int Links = 0;
};

// Puts the target of link `Link` (with status `St`), which ends the walk's name at `End`, in
// place of that part of the name; false, with errno set, when it may not be followed.
bool FollowLink(Walk* W, int Link, const struct stat& St, size_t End) {
  if (++W->Links > kMaxLinks) {
    errno = ELOOP;
    return false;
  }
  std::string Target;
  if (!ReadLink(W->Dir.get(), Link, St, &Target)) return false;
  if (Target[0] == '/') W->Dir = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!W->Dir) return false;
  Target.append(W->Rest, End, std::string::npos);
  W->Rest = std::move(Target);
  W->At = 0;
  return true;
}

// How one step of a walk ended.
enum class Step { kOn, kFound, kFailed };

// Takes the next part of the walk's name into `Base` and looks it up: a link is followed, a
// directory entered; the last part, which is no link (or does not exist), ends the walk.
Step WalkStep(Walk* W, std::string* Base) {
  while (W->At < W->Rest.size() && W->Rest[W->At] == '/') ++W->At;
  const size_t End = std::min(W->Rest.find('/', W->At), W->Rest.size());
  *Base = W->Rest.substr(W->At, End - W->At);
  // A name that ends in a slash names a directory, never a file.
  if (Base->empty()) {
    errno = EISDIR;
    return Step::kFailed;
  }
  const bool Last = End == W->Rest.size();
  Fd Here(::openat(W->Dir.get(), Base->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!Here) return Last && errno == ENOENT ? Step::kFound : Step::kFailed;
  struct stat St {};
  if (::fstat(Here.get(), &St) != 0) return Step::kFailed;
  if (S_ISLNK(St.st_mode)) return FollowLink(W, Here.get(), St, End) ? Step::kOn : Step::kFailed;
  if (Last) return Step::kFound;
  if (!S_ISDIR(St.st_mode)) {
    errno = ENOTDIR;
    return Step::kFailed;
  }
  W->Dir = std::move(Here);
  W->At = End;
  return Step::kOn;
}

}  // namespace

bool FindName(const char* name, Fd* DirOut, std::string* BaseOut) {
  Walk W;
  W.Rest = name;
  // A name the system would not take is not taken here either.
  if (W.Rest.empty() || W.Rest.size() >= PATH_MAX) {
    errno = W.Rest.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  W.Dir = Fd(::open(W.Rest[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!W.Dir) return false;
  for (;;) {
    const Step Next = WalkStep(&W, BaseOut);
    if (Next == Step::kFailed) return false;
    if (Next == Step::kFound) {
      *DirOut = std::move(W.Dir);
      return true;
    }
  }
}

Fd ReopenDirectory(Fd Dir) {
  const int D = ::openat(Dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (D >= 0) return Fd(D);
  return Dir;
}

}  // namespace file

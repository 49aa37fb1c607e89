// A file system in user space for the power-cut tests. It serves a backing directory, passing
// every operation through, and keeps beside it what a disk would hold if the power failed now:
// each file's data and length as of its last fsync or fdatasync, its mode, owner and extended
// attributes as of its last fsync, and the directory operations (create, link, unlink, rename) in
// the order they were made, each durable once its directory was flushed, and possibly before.
// It mounts itself, runs one program in the mounted directory and, after the operation numbered N
// it serves, on SIGUSR1, or when the program ends, cuts the power: it stops serving, kills the
// program and writes out, as plain directory trees, every state in which the disk could then be
// found.
//
// Usage: powercutfs [--cut-after N] [--no-tmpfile] BACKING MOUNT OUT -- PROGRAM [ARG...]
//   BACKING  the directory served; its contents at the start count as durable
//   MOUNT    an empty directory to mount on; PROGRAM runs there
//   OUT      an empty directory that receives the states and the report:
//     OUT/0, OUT/1, ...  the states, strictest first: 0 holds the directory operations whose
//                        directories were flushed, each next one also the next operation made
//                        (a journal that reached the disk in order, but not to its end)
//     OUT/report         "served N" (the operations served), "status S" (the program's exit
//                        status, 128 + the signal that ended it, or "cut" when the cut stopped
//                        it), "cut after N" (also for SIGUSR1) or "cut at the end", then
//                        "operation K NAME" for
//                        each operation served (K from 1, NAME the request's, as LOOKUP)
//   --no-tmpfile  unnamed temporary files (O_TMPFILE) are refused, as by a file system without
//                 them
// Every request counts as an operation but those the kernel sends on its own (RELEASE, FORGET)
// and the session's own (INIT, INTERRUPT, DESTROY). sync, syncfs and sync_file_range never reach a
// file system in user space, so here they make nothing durable; a clone (FICLONE) is refused by the
// kernel before it reaches one. Exit status 0 once the states are written; 1 when the file system
// cannot be served; 2 for a wrong command line.
#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A run of bytes of a file: where it lies and what it holds; the gaps between runs are holes.
struct Extent {
  int64_t Off = 0;
  std::vector<char> Bytes;
};

// What a file holds: its length and its data, holes left out.
struct Data {
  int64_t Size = 0;
  std::vector<Extent> Extents;
  bool operator==(const Data& Other) const {
    if (Size != Other.Size || Extents.size() != Other.Extents.size()) return false;
    for (size_t k = 0; k < Extents.size(); ++k) {
      if (Extents[k].Off != Other.Extents[k].Off || Extents[k].Bytes != Other.Extents[k].Bytes)
        return false;
    }
    return true;
  }
};

// What a file's inode says besides its data: type and permission bits, owner, group and extended
// attributes.
struct Meta {
  mode_t Mode = 0;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::map<std::string, std::string> Xattrs;
};

// A file, directory or link the file system serves, known by its number (the kernel's node id).
struct Node {
  int Path = -1;       // the backing file, held as a path; -1 once it cannot be reached
  Data Durable;        // its data as of its last flush
  Meta DurableMeta;    // its inode as of its last fsync
  std::string Target;  // for a symbolic link, where it leads
};

// A directory operation, in the order made.
struct Change {
  enum Kind { kAdd, kRemove, kMove, kSwap } What = kAdd;
  fuse_ino_t Dir = 0;  // the directory of the entry added, removed or moved away
  std::string Name;
  fuse_ino_t Node = 0;  // the node it names
  fuse_ino_t Dir2 = 0;  // for a move or a swap: the other entry's directory, name and node
  std::string Name2;
  fuse_ino_t Node2 = 0;
  bool Flushed = false;   // `Dir` was flushed since
  bool Flushed2 = false;  // `Dir2` was flushed since
  bool Durable() const { return Flushed && (What == kAdd || What == kRemove || Flushed2); }
};

// The operation `What` on entry `Name` of directory `Dir`, which names node `Id`.
Change On(Change::Kind What, fuse_ino_t Dir, const std::string& Name, fuse_ino_t Id) {
  Change C;
  C.What = What;
  C.Dir = Dir;
  C.Name = Name;
  C.Node = Id;
  return C;
}

// The entries of every directory: name to node, by the directory's node.
using Tree = std::map<fuse_ino_t, std::map<std::string, fuse_ino_t>>;

// A directory entry as opendir found it, for readdir to hand out in turn.
struct Listed {
  std::string Name;
  ino_t Ino;
  mode_t Type;
};

// Everything the file system knows; the handlers reach it through the session's user data.
struct Fs {
  std::vector<Node> Nodes;  // by node id; 0 is unused, 1 is the root
  std::map<std::pair<dev_t, ino_t>, fuse_ino_t> ByInode;
  dev_t Device = 0;  // the backing directory's device
  Tree Base;         // the entries at the start, all durable
  std::vector<Change> Journal;
  std::map<uint64_t, std::vector<Listed>> Listings;  // the open directories, by handle
  uint64_t NextListing = 1;
  bool OfferTmpfile = true;
  double Timeout = 86400;  // how long the kernel may keep names and attributes
};

Fs& Of(fuse_req_t Req) { return *static_cast<Fs*>(fuse_req_userdata(Req)); }

// The name under which a descriptor's file can be reached, followed or reopened.
std::string ProcPath(int Fd) { return "/proc/self/fd/" + std::to_string(Fd); }

// The current status of node `Id`'s backing file, with the node's own number as its inode number.
bool StatNode(const Fs& F, fuse_ino_t Id, struct stat* St) {
  if (::fstatat(F.Nodes[Id].Path, "", St, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return false;
  St->st_ino = Id;
  return true;
}

// The data the backing file of `Path` holds now, read extent by extent.
Data ReadData(int Path) {
  Data D;
  const int Fd = ::open(ProcPath(Path).c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return D;
  struct stat St {};
  if (::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode)) {
    D.Size = St.st_size;
    for (off_t At = 0; At < D.Size;) {
      const off_t Begin = ::lseek(Fd, At, SEEK_DATA);
      if (Begin < 0) break;
      off_t End = ::lseek(Fd, Begin, SEEK_HOLE);
      if (End < 0 || End > D.Size) End = static_cast<off_t>(D.Size);
      Extent E;
      E.Off = Begin;
      E.Bytes.resize(static_cast<size_t>(End - Begin));
      const ssize_t Got = ::pread(Fd, E.Bytes.data(), E.Bytes.size(), Begin);
      if (Got <= 0) break;
      E.Bytes.resize(static_cast<size_t>(Got));
      D.Extents.push_back(std::move(E));
      At = Begin + Got;
    }
  }
  ::close(Fd);
  return D;
}

// The inode of the backing file of `Path` as it is now: mode, owner and, unless it is a link, its
// extended attributes.
Meta ReadMeta(int Path) {
  Meta M;
  struct stat St {};
  if (::fstatat(Path, "", &St, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return M;
  M.Mode = St.st_mode;
  M.Uid = St.st_uid;
  M.Gid = St.st_gid;
  if (S_ISLNK(St.st_mode)) return M;
  const std::string P = ProcPath(Path);
  std::vector<char> Names(
      static_cast<size_t>(std::max<ssize_t>(::listxattr(P.c_str(), nullptr, 0), 0)));
  const ssize_t Length = ::listxattr(P.c_str(), Names.data(), Names.size());
  for (ssize_t k = 0; k < Length;) {
    const std::string Name(Names.data() + k);
    k += static_cast<ssize_t>(Name.size()) + 1;
    std::vector<char> Value(
        static_cast<size_t>(std::max<ssize_t>(::getxattr(P.c_str(), Name.c_str(), nullptr, 0), 0)));
    const ssize_t Got = ::getxattr(P.c_str(), Name.c_str(), Value.data(), Value.size());
    if (Got >= 0) M.Xattrs[Name] = std::string(Value.data(), static_cast<size_t>(Got));
  }
  return M;
}

// Takes the backing file opened as a path on `Path` into the file system as a new node. A file
// that was there from the start is durable as it is; a new one is durable as it was made: empty,
// with the inode it was given, reachable once its directory entry is.
fuse_ino_t Adopt(Fs& F, int Path, bool FromTheStart) {
  struct stat St {};
  if (::fstatat(Path, "", &St, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    ::close(Path);
    return 0;
  }
  Node N;
  N.Path = Path;
  N.DurableMeta = ReadMeta(Path);
  if (S_ISREG(St.st_mode) && FromTheStart) N.Durable = ReadData(Path);
  if (S_ISLNK(St.st_mode)) {
    std::string Target(PATH_MAX, '\0');
    const ssize_t Length = ::readlinkat(Path, "", Target.data(), Target.size());
    Target.resize(Length > 0 ? static_cast<size_t>(Length) : 0);
    N.Target = Target;
  }
  F.Nodes.push_back(std::move(N));
  const fuse_ino_t Id = F.Nodes.size() - 1;
  F.ByInode[{St.st_dev, St.st_ino}] = Id;
  return Id;
}

// The node of entry `Name` in directory node `Dir`, taken in when the file system has not seen
// it yet; 0, with errno set, when there is no such entry.
fuse_ino_t Find(Fs& F, fuse_ino_t Dir, const char* Name) {
  struct stat St {};
  if (::fstatat(F.Nodes[Dir].Path, Name, &St, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  const auto Known = F.ByInode.find({St.st_dev, St.st_ino});
  if (Known != F.ByInode.end()) return Known->second;
  const int Path = ::openat(F.Nodes[Dir].Path, Name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  return Path < 0 ? 0 : Adopt(F, Path, true);
}

// Reads the backing tree under directory node `Dir` into the nodes and the entries at the start.
void Scan(Fs& F, fuse_ino_t Dir) {
  const int Fd = ::openat(F.Nodes[Dir].Path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* D = Fd < 0 ? nullptr : ::fdopendir(Fd);
  if (D == nullptr) {
    if (Fd >= 0) ::close(Fd);
    return;
  }
  std::vector<std::string> Names;
  while (const dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name != "." && Name != "..") Names.push_back(Name);
  }
  ::closedir(D);
  for (const std::string& Name : Names) {
    struct stat St {};
    if (::fstatat(F.Nodes[Dir].Path, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0 ||
        St.st_dev != F.Device) {
      continue;
    }
    const bool Seen = F.ByInode.count({St.st_dev, St.st_ino}) != 0;
    const fuse_ino_t Id = Find(F, Dir, Name.c_str());
    if (Id == 0) continue;
    F.Base[Dir][Name] = Id;
    if (!Seen && S_ISDIR(St.st_mode)) Scan(F, Id);
  }
}

// Applies directory operation `C` to the entries `T`.
void Apply(const Change& C, Tree* T) {
  auto Drop = [T](fuse_ino_t Dir, const std::string& Name, fuse_ino_t Id) {
    auto& Entries = (*T)[Dir];
    const auto It = Entries.find(Name);
    if (It != Entries.end() && It->second == Id) Entries.erase(It);
  };
  switch (C.What) {
    case Change::kAdd:
      (*T)[C.Dir][C.Name] = C.Node;
      break;
    case Change::kRemove:
      Drop(C.Dir, C.Name, C.Node);
      break;
    case Change::kMove:
      Drop(C.Dir, C.Name, C.Node);
      (*T)[C.Dir2][C.Name2] = C.Node;
      break;
    case Change::kSwap:
      (*T)[C.Dir][C.Name] = C.Node2;
      (*T)[C.Dir2][C.Name2] = C.Node;
      break;
  }
}

// The entries a disk could hold now, strictest first and each once: the operations flushed, and
// with them the first k of all operations made, for every k.
std::vector<Tree> DurableTrees(const Fs& F) {
  std::vector<Tree> Trees;
  for (size_t Upto = 0; Upto <= F.Journal.size(); ++Upto) {
    Tree T = F.Base;
    for (size_t k = 0; k < F.Journal.size(); ++k) {
      if (k < Upto || F.Journal[k].Durable()) Apply(F.Journal[k], &T);
    }
    // Directories left empty are no different from directories never listed.
    for (auto It = T.begin(); It != T.end();) It = It->second.empty() ? T.erase(It) : ++It;
    bool Known = false;
    for (const Tree& Other : Trees) Known = Known || Other == T;
    if (!Known) Trees.push_back(std::move(T));
  }
  return Trees;
}

// Gives the file at `Where` (open on `Fd` when it is not a link) the durable inode `M`.
bool WriteMeta(const std::string& Where, int Fd, const Meta& M) {
  if (::lchown(Where.c_str(), M.Uid, M.Gid) != 0) return false;
  if (S_ISLNK(M.Mode)) return true;
  for (const auto& [Name, Value] : M.Xattrs) {
    if (::fsetxattr(Fd, Name.c_str(), Value.data(), Value.size(), 0) != 0) return false;
  }
  return ::fchmod(Fd, M.Mode & 07777) == 0;
}

// Gives the directory `Where` the durable inode `M`.
bool WriteDirMeta(const std::string& Where, const Meta& M) {
  const int Fd = ::open(Where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool Ok = Fd >= 0 && WriteMeta(Where, Fd, M);
  if (Fd >= 0) ::close(Fd);
  return Ok;
}

// Writes the durable data and inode of file node `N` as the new file `Where`, its holes kept.
bool WriteFile(const Node& N, const std::string& Where) {
  const int Fd = ::open(Where.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Fd < 0) return false;
  bool Ok = true;
  for (const Extent& E : N.Durable.Extents) {
    Ok = Ok && ::pwrite(Fd, E.Bytes.data(), E.Bytes.size(), E.Off) ==
                   static_cast<ssize_t>(E.Bytes.size());
  }
  Ok = Ok && ::ftruncate(Fd, N.Durable.Size) == 0 && WriteMeta(Where, Fd, N.DurableMeta);
  return ::close(Fd) == 0 && Ok;
}

// Writes directory node `Dir` of the entries `T`, with the durable content and inode of each
// node under it, into directory `Where`, which exists. A node met again becomes a hard link to
// where it was first written; a directory met again (operations applied out of their order) is
// written once.
bool WriteDir(const Fs& F, const Tree& T, fuse_ino_t Dir, const std::string& Where,
              std::map<fuse_ino_t, std::string>* Written) {
  (*Written)[Dir] = Where;
  const auto Entries = T.find(Dir);
  if (Entries == T.end()) return true;
  for (const auto& [Name, Id] : Entries->second) {
    std::string Path = Where;
    Path += '/';
    Path += Name;
    const Node& N = F.Nodes[Id];
    const mode_t Mode = N.DurableMeta.Mode;
    const auto Before = Written->find(Id);
    bool Ok = true;
    if (Before != Written->end()) {
      Ok = S_ISDIR(Mode) || ::link(Before->second.c_str(), Path.c_str()) == 0;
    } else if (S_ISDIR(Mode)) {
      Ok = ::mkdir(Path.c_str(), 0700) == 0 && WriteDir(F, T, Id, Path, Written) &&
           WriteDirMeta(Path, N.DurableMeta);
    } else if (S_ISLNK(Mode)) {
      Ok = ::symlink(N.Target.c_str(), Path.c_str()) == 0 && WriteMeta(Path, -1, N.DurableMeta);
    } else if (S_ISREG(Mode)) {
      Ok = WriteFile(N, Path);
    } else {
      continue;  // devices, FIFOs and sockets hold nothing to lose
    }
    if (!Ok) return false;
    Written->emplace(Id, Path);
  }
  return true;
}

// The file attributes the kernel takes from a status record.
void FillAttr(const struct stat& St, fuse_attr* A) {
  A->ino = St.st_ino;
  A->size = static_cast<uint64_t>(St.st_size);
  A->blocks = static_cast<uint64_t>(St.st_blocks);
  A->atime = static_cast<uint64_t>(St.st_atim.tv_sec);
  A->mtime = static_cast<uint64_t>(St.st_mtim.tv_sec);
  A->ctime = static_cast<uint64_t>(St.st_ctim.tv_sec);
  A->atimensec = static_cast<uint32_t>(St.st_atim.tv_nsec);
  A->mtimensec = static_cast<uint32_t>(St.st_mtim.tv_nsec);
  A->ctimensec = static_cast<uint32_t>(St.st_ctim.tv_nsec);
  A->mode = St.st_mode;
  A->nlink = static_cast<uint32_t>(St.st_nlink);
  A->uid = St.st_uid;
  A->gid = St.st_gid;
  A->rdev = static_cast<uint32_t>(St.st_rdev);
  A->blksize = static_cast<uint32_t>(St.st_blksize);
}

// Gives a file just made by the server the caller's owner, and the caller's group unless the
// directory hands down its own; `Path` is the new file, held as a path.
void GiveToCaller(fuse_req_t Req, const Fs& F, fuse_ino_t Dir, int Path) {
  const fuse_ctx* Ctx = fuse_req_ctx(Req);
  struct stat Parent {};
  const bool Inherits =
      ::fstatat(F.Nodes[Dir].Path, "", &Parent, AT_EMPTY_PATH) == 0 && (Parent.st_mode & S_ISGID);
  const gid_t Gid = Inherits ? static_cast<gid_t>(-1) : Ctx->gid;
  if (Ctx->uid != ::geteuid() || (!Inherits && Ctx->gid != ::getegid()))
    (void)::fchownat(Path, "", Ctx->uid, Gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}

// Replies to a request that made or found node `Id`.
void ReplyEntry(fuse_req_t Req, const Fs& F, fuse_ino_t Id) {
  fuse_entry_param E{};
  if (!StatNode(F, Id, &E.attr)) {
    fuse_reply_err(Req, errno);
    return;
  }
  E.ino = Id;
  E.generation = 1;
  E.attr_timeout = F.Timeout;
  E.entry_timeout = F.Timeout;
  fuse_reply_entry(Req, &E);
}

// Takes the entry `Name` just made in directory node `Dir` into the file system and records its
// creation; 0 when it cannot be reached.
fuse_ino_t Made(fuse_req_t Req, Fs& F, fuse_ino_t Dir, const char* Name) {
  const int Path = ::openat(F.Nodes[Dir].Path, Name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (Path < 0) return 0;
  GiveToCaller(Req, F, Dir, Path);
  const fuse_ino_t Id = Adopt(F, Path, false);
  if (Id != 0) F.Journal.push_back(On(Change::kAdd, Dir, Name, Id));
  return Id;
}

void Init(void* /*Userdata*/, fuse_conn_info* Conn) {
  // Every write reaches the server as it is made, every read is waited for (so that the requests
  // of a run come in the same order each time), and the kernel keeps the files' privileges.
  Conn->want &= ~static_cast<unsigned>(FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_ASYNC_READ |
                                       FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE |
                                       FUSE_CAP_SPLICE_MOVE | FUSE_CAP_HANDLE_KILLPRIV);
}

void Lookup(fuse_req_t Req, fuse_ino_t Parent, const char* Name) {
  Fs& F = Of(Req);
  const fuse_ino_t Id = Find(F, Parent, Name);
  if (Id == 0 && errno == ENOENT) {
    // A name that does not exist, which the kernel may remember as such.
    fuse_entry_param E{};
    E.entry_timeout = F.Timeout;
    fuse_reply_entry(Req, &E);
    return;
  }
  if (Id == 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  ReplyEntry(Req, F, Id);
}

void Forget(fuse_req_t Req, fuse_ino_t /*Ino*/, uint64_t /*Count*/) { fuse_reply_none(Req); }

void ForgetMany(fuse_req_t Req, size_t /*Count*/, fuse_forget_data* /*Forgets*/) {
  fuse_reply_none(Req);
}

void GetAttr(fuse_req_t Req, fuse_ino_t Ino, fuse_file_info* /*Fi*/) {
  const Fs& F = Of(Req);
  struct stat St {};
  if (!StatNode(F, Ino, &St)) {
    fuse_reply_err(Req, errno);
    return;
  }
  fuse_reply_attr(Req, &St, F.Timeout);
}

void SetAttr(fuse_req_t Req, fuse_ino_t Ino, struct stat* Attr, int ToSet, fuse_file_info* Fi) {
  const Fs& F = Of(Req);
  const int Path = F.Nodes[Ino].Path;
  const std::string P = ProcPath(Path);
  int Rc = 0;
  if ((ToSet & FUSE_SET_ATTR_MODE) != 0) Rc = ::chmod(P.c_str(), Attr->st_mode & 07777);
  if (Rc == 0 && (ToSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
    const uid_t Uid = (ToSet & FUSE_SET_ATTR_UID) != 0 ? Attr->st_uid : static_cast<uid_t>(-1);
    const gid_t Gid = (ToSet & FUSE_SET_ATTR_GID) != 0 ? Attr->st_gid : static_cast<gid_t>(-1);
    Rc = ::fchownat(Path, "", Uid, Gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  }
  if (Rc == 0 && (ToSet & FUSE_SET_ATTR_SIZE) != 0) {
    Rc = Fi != nullptr ? ::ftruncate(static_cast<int>(Fi->fh), Attr->st_size)
                       : ::truncate(P.c_str(), Attr->st_size);
  }
  if (Rc == 0 && (ToSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) != 0) {
    timespec Times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if ((ToSet & FUSE_SET_ATTR_ATIME_NOW) != 0)
      Times[0].tv_nsec = UTIME_NOW;
    else if ((ToSet & FUSE_SET_ATTR_ATIME) != 0)
      Times[0] = Attr->st_atim;
    if ((ToSet & FUSE_SET_ATTR_MTIME_NOW) != 0)
      Times[1].tv_nsec = UTIME_NOW;
    else if ((ToSet & FUSE_SET_ATTR_MTIME) != 0)
      Times[1] = Attr->st_mtim;
    Rc = ::utimensat(AT_FDCWD, P.c_str(), Times, 0);
  }
  if (Rc != 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  GetAttr(Req, Ino, Fi);
}

void ReadLink(fuse_req_t Req, fuse_ino_t Ino) {
  std::string Target(PATH_MAX, '\0');
  const ssize_t Length = ::readlinkat(Of(Req).Nodes[Ino].Path, "", Target.data(), Target.size());
  if (Length < 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  Target.resize(static_cast<size_t>(Length));
  fuse_reply_readlink(Req, Target.c_str());
}

// Replies to a request that made entry `Name` in `Parent`, when `Rc` says it was made.
void ReplyMade(fuse_req_t Req, fuse_ino_t Parent, const char* Name, int Rc) {
  if (Rc != 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  Fs& F = Of(Req);
  const fuse_ino_t Id = Made(Req, F, Parent, Name);
  if (Id == 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  ReplyEntry(Req, F, Id);
}

void MakeNode(fuse_req_t Req, fuse_ino_t Parent, const char* Name, mode_t Mode, dev_t Rdev) {
  ReplyMade(Req, Parent, Name, ::mknodat(Of(Req).Nodes[Parent].Path, Name, Mode, Rdev));
}

void MakeDir(fuse_req_t Req, fuse_ino_t Parent, const char* Name, mode_t Mode) {
  ReplyMade(Req, Parent, Name, ::mkdirat(Of(Req).Nodes[Parent].Path, Name, Mode));
}

void SymLink(fuse_req_t Req, const char* Target, fuse_ino_t Parent, const char* Name) {
  ReplyMade(Req, Parent, Name, ::symlinkat(Target, Of(Req).Nodes[Parent].Path, Name));
}

// Removes entry `Name` of `Parent` (a directory with AT_REMOVEDIR in `Flags`) and records it.
void Remove(fuse_req_t Req, fuse_ino_t Parent, const char* Name, int Flags) {
  Fs& F = Of(Req);
  const fuse_ino_t Id = Find(F, Parent, Name);
  if (Id == 0 || ::unlinkat(F.Nodes[Parent].Path, Name, Flags) != 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  F.Journal.push_back(On(Change::kRemove, Parent, Name, Id));
  fuse_reply_err(Req, 0);
}

void Unlink(fuse_req_t Req, fuse_ino_t Parent, const char* Name) { Remove(Req, Parent, Name, 0); }

void RemoveDir(fuse_req_t Req, fuse_ino_t Parent, const char* Name) {
  Remove(Req, Parent, Name, AT_REMOVEDIR);
}

void Rename(fuse_req_t Req, fuse_ino_t Parent, const char* Name, fuse_ino_t NewParent,
            const char* NewName, unsigned int Flags) {
  Fs& F = Of(Req);
  const fuse_ino_t Id = Find(F, Parent, Name);
  const fuse_ino_t Other = Find(F, NewParent, NewName);
  if (Id == 0 ||
      ::renameat2(F.Nodes[Parent].Path, Name, F.Nodes[NewParent].Path, NewName, Flags) != 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  Change C = On((Flags & RENAME_EXCHANGE) != 0 ? Change::kSwap : Change::kMove, Parent, Name, Id);
  C.Dir2 = NewParent;
  C.Name2 = NewName;
  C.Node2 = Other;
  F.Journal.push_back(C);
  fuse_reply_err(Req, 0);
}

void Link(fuse_req_t Req, fuse_ino_t Ino, fuse_ino_t NewParent, const char* NewName) {
  Fs& F = Of(Req);
  // Through the descriptor's name, so that an unnamed temporary file can be linked too.
  if (::linkat(AT_FDCWD, ProcPath(F.Nodes[Ino].Path).c_str(), F.Nodes[NewParent].Path, NewName,
               AT_SYMLINK_FOLLOW) != 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  F.Journal.push_back(On(Change::kAdd, NewParent, NewName, Ino));
  ReplyEntry(Req, F, Ino);
}

// The flags of a backing open for the kernel's open flags: never creating, and with the offsets
// of writes as the kernel sends them.
int BackingFlags(int Flags) {
  return (Flags & ~(O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_APPEND)) | O_CLOEXEC;
}

void Open(fuse_req_t Req, fuse_ino_t Ino, fuse_file_info* Fi) {
  const int Fd = ::open(ProcPath(Of(Req).Nodes[Ino].Path).c_str(), BackingFlags(Fi->flags));
  if (Fd < 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  Fi->fh = static_cast<uint64_t>(Fd);
  fuse_reply_open(Req, Fi);
}

void Create(fuse_req_t Req, fuse_ino_t Parent, const char* Name, mode_t Mode, fuse_file_info* Fi) {
  Fs& F = Of(Req);
  const int Fd =
      ::openat(F.Nodes[Parent].Path, Name, BackingFlags(Fi->flags) | O_CREAT | O_EXCL, Mode);
  if (Fd < 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  const fuse_ino_t Id = Made(Req, F, Parent, Name);
  if (Id == 0) {
    fuse_reply_err(Req, errno);
    ::close(Fd);
    return;
  }
  fuse_entry_param E{};
  StatNode(F, Id, &E.attr);
  E.ino = Id;
  E.generation = 1;
  E.attr_timeout = F.Timeout;
  E.entry_timeout = F.Timeout;
  Fi->fh = static_cast<uint64_t>(Fd);
  fuse_reply_create(Req, &E, Fi);
}

void Read(fuse_req_t Req, fuse_ino_t /*Ino*/, size_t Size, off_t Off, fuse_file_info* Fi) {
  std::vector<char> Buf(Size);
  const ssize_t Got = ::pread(static_cast<int>(Fi->fh), Buf.data(), Size, Off);
  if (Got < 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  fuse_reply_buf(Req, Buf.data(), static_cast<size_t>(Got));
}

void Write(fuse_req_t Req, fuse_ino_t /*Ino*/, const char* Buf, size_t Size, off_t Off,
           fuse_file_info* Fi) {
  const ssize_t Put = ::pwrite(static_cast<int>(Fi->fh), Buf, Size, Off);
  if (Put < 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  fuse_reply_write(Req, static_cast<size_t>(Put));
}

void Flush(fuse_req_t Req, fuse_ino_t /*Ino*/, fuse_file_info* /*Fi*/) { fuse_reply_err(Req, 0); }

void Release(fuse_req_t Req, fuse_ino_t /*Ino*/, fuse_file_info* Fi) {
  ::close(static_cast<int>(Fi->fh));
  fuse_reply_err(Req, 0);
}

// A file's flush: its data and length become durable, and with a full fsync its inode too.
void FlushFile(fuse_req_t Req, fuse_ino_t Ino, int DataOnly, fuse_file_info* /*Fi*/) {
  Node& N = Of(Req).Nodes[Ino];
  N.Durable = ReadData(N.Path);
  if (DataOnly == 0) N.DurableMeta = ReadMeta(N.Path);
  fuse_reply_err(Req, 0);
}

void OpenDir(fuse_req_t Req, fuse_ino_t Ino, fuse_file_info* Fi) {
  Fs& F = Of(Req);
  const int Fd = ::openat(F.Nodes[Ino].Path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* D = Fd < 0 ? nullptr : ::fdopendir(Fd);
  if (D == nullptr) {
    const int Error = errno;
    if (Fd >= 0) ::close(Fd);
    fuse_reply_err(Req, Error);
    return;
  }
  std::vector<Listed>& L = F.Listings[F.NextListing];
  while (const dirent* E = ::readdir(D)) {
    const auto Known = F.ByInode.find({F.Device, E->d_ino});
    L.push_back({E->d_name, Known != F.ByInode.end() ? Known->second : E->d_ino,
                 static_cast<mode_t>(DTTOIF(E->d_type))});
  }
  ::closedir(D);
  Fi->fh = F.NextListing++;
  fuse_reply_open(Req, Fi);
}

void ReadDir(fuse_req_t Req, fuse_ino_t /*Ino*/, size_t Size, off_t Off, fuse_file_info* Fi) {
  const std::vector<Listed>& L = Of(Req).Listings[Fi->fh];
  std::vector<char> Buf(Size);
  size_t Used = 0;
  for (size_t k = static_cast<size_t>(Off); k < L.size(); ++k) {
    struct stat St {};
    St.st_ino = L[k].Ino;
    St.st_mode = L[k].Type;
    const size_t Need = fuse_add_direntry(Req, Buf.data() + Used, Size - Used, L[k].Name.c_str(),
                                          &St, static_cast<off_t>(k + 1));
    if (Need > Size - Used) break;
    Used += Need;
  }
  fuse_reply_buf(Req, Buf.data(), Used);
}

void ReleaseDir(fuse_req_t Req, fuse_ino_t /*Ino*/, fuse_file_info* Fi) {
  Of(Req).Listings.erase(Fi->fh);
  fuse_reply_err(Req, 0);
}

// A directory's flush: every operation on its entries made so far becomes durable, and its own
// inode.
void FlushDir(fuse_req_t Req, fuse_ino_t Ino, int /*DataOnly*/, fuse_file_info* /*Fi*/) {
  Node& N = Of(Req).Nodes[Ino];
  N.DurableMeta = ReadMeta(N.Path);
  for (Change& C : Of(Req).Journal) {
    C.Flushed = C.Flushed || C.Dir == Ino;
    C.Flushed2 = C.Flushed2 || C.Dir2 == Ino;
  }
  fuse_reply_err(Req, 0);
}

void StatFs(fuse_req_t Req, fuse_ino_t /*Ino*/) {
  struct statvfs St {};
  if (::statvfs(ProcPath(Of(Req).Nodes[FUSE_ROOT_ID].Path).c_str(), &St) != 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  fuse_reply_statfs(Req, &St);
}

void SetXattr(fuse_req_t Req, fuse_ino_t Ino, const char* Name, const char* Value, size_t Size,
              int Flags) {
  const int Rc = ::setxattr(ProcPath(Of(Req).Nodes[Ino].Path).c_str(), Name, Value, Size, Flags);
  fuse_reply_err(Req, Rc == 0 ? 0 : errno);
}

// Replies to a request for an attribute's value or the list of names (`Size` 0: its length).
void ReplyXattr(fuse_req_t Req, size_t Size, const std::vector<char>& Buf, ssize_t Got) {
  if (Got < 0) {
    fuse_reply_err(Req, errno);
  } else if (Size == 0) {
    fuse_reply_xattr(Req, static_cast<size_t>(Got));
  } else {
    fuse_reply_buf(Req, Buf.data(), static_cast<size_t>(Got));
  }
}

void GetXattr(fuse_req_t Req, fuse_ino_t Ino, const char* Name, size_t Size) {
  std::vector<char> Buf(Size);
  const ssize_t Got = ::getxattr(ProcPath(Of(Req).Nodes[Ino].Path).c_str(), Name,
                                 Size ? Buf.data() : nullptr, Size);
  ReplyXattr(Req, Size, Buf, Got);
}

void ListXattr(fuse_req_t Req, fuse_ino_t Ino, size_t Size) {
  std::vector<char> Buf(Size);
  const ssize_t Got =
      ::listxattr(ProcPath(Of(Req).Nodes[Ino].Path).c_str(), Size ? Buf.data() : nullptr, Size);
  ReplyXattr(Req, Size, Buf, Got);
}

void RemoveXattr(fuse_req_t Req, fuse_ino_t Ino, const char* Name) {
  const int Rc = ::removexattr(ProcPath(Of(Req).Nodes[Ino].Path).c_str(), Name);
  fuse_reply_err(Req, Rc == 0 ? 0 : errno);
}

void Allocate(fuse_req_t Req, fuse_ino_t /*Ino*/, int Mode, off_t Off, off_t Length,
              fuse_file_info* Fi) {
  const int Rc = ::fallocate(static_cast<int>(Fi->fh), Mode, Off, Length);
  fuse_reply_err(Req, Rc == 0 ? 0 : errno);
}

void CopyRange(fuse_req_t Req, fuse_ino_t /*In*/, off_t OffIn, fuse_file_info* FiIn,
               fuse_ino_t /*Out*/, off_t OffOut, fuse_file_info* FiOut, size_t Length, int Flags) {
  loff_t From = OffIn;
  loff_t To = OffOut;
  const ssize_t Moved =
      ::copy_file_range(static_cast<int>(FiIn->fh), &From, static_cast<int>(FiOut->fh), &To, Length,
                        static_cast<unsigned>(Flags));
  if (Moved < 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  fuse_reply_write(Req, static_cast<size_t>(Moved));
}

void Seek(fuse_req_t Req, fuse_ino_t /*Ino*/, off_t Off, int Whence, fuse_file_info* Fi) {
  const off_t At = ::lseek(static_cast<int>(Fi->fh), Off, Whence);
  if (At < 0) {
    fuse_reply_err(Req, errno);
    return;
  }
  fuse_reply_lseek(Req, At);
}

// Answers an unnamed temporary file (O_TMPFILE), which this version of the library does not
// know: the request is read and answered here as a creation without a name.
void MakeTmpfile(Fs& F, fuse_session* Se, const fuse_buf& Buf) {
  fuse_in_header In{};
  fuse_create_in Args{};
  std::memcpy(&In, Buf.mem, sizeof In);
  fuse_out_header Out{};
  Out.unique = In.unique;
  fuse_entry_out Entry{};
  fuse_open_out Opened{};
  int Error = ENOSYS;  // the kernel then refuses every later O_TMPFILE with EOPNOTSUPP
  if (F.OfferTmpfile && In.len >= sizeof In + sizeof Args && In.nodeid < F.Nodes.size()) {
    std::memcpy(&Args, static_cast<const char*>(Buf.mem) + sizeof In, sizeof Args);
    // Always writable and linkable here: whether it may be linked is the kernel's to enforce.
    const int Fd =
        ::openat(F.Nodes[In.nodeid].Path, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, Args.mode & 07777);
    if (Fd >= 0 && (In.uid != ::geteuid() || In.gid != ::getegid()))
      (void)::fchown(Fd, In.uid, In.gid);
    const int Path = Fd < 0 ? -1 : ::open(ProcPath(Fd).c_str(), O_PATH | O_CLOEXEC);
    const fuse_ino_t Id = Path < 0 ? 0 : Adopt(F, Path, false);
    struct stat St {};
    if (Id != 0 && StatNode(F, Id, &St)) {
      Error = 0;
      Entry.nodeid = Id;
      Entry.generation = 1;
      Entry.entry_valid = static_cast<uint64_t>(F.Timeout);
      Entry.attr_valid = static_cast<uint64_t>(F.Timeout);
      FillAttr(St, &Entry.attr);
      Opened.fh = static_cast<uint64_t>(Fd);
    } else {
      Error = errno != 0 ? errno : EIO;
      if (Fd >= 0) ::close(Fd);
    }
  }
  iovec Parts[3] = {{&Out, sizeof Out}, {&Entry, sizeof Entry}, {&Opened, sizeof Opened}};
  const int Count = Error == 0 ? 3 : 1;
  Out.error = -Error;
  Out.len = static_cast<uint32_t>(sizeof Out + (Error == 0 ? sizeof Entry + sizeof Opened : 0));
  (void)!::writev(fuse_session_fd(Se), Parts, Count);
}

// True when request `Opcode` counts as an operation served: one that a program's call makes and
// waits for. The kernel sends RELEASE and FORGET on its own when it lets a file or a name go, at
// moments of its choosing; they change nothing a disk holds.
bool Counts(uint32_t Opcode) {
  return Opcode != FUSE_FORGET && Opcode != FUSE_BATCH_FORGET && Opcode != FUSE_RELEASE &&
         Opcode != FUSE_RELEASEDIR && Opcode != FUSE_INIT && Opcode != FUSE_INTERRUPT &&
         Opcode != FUSE_DESTROY;
}

// Requests newer than this system's headers: the kernel asks for the attributes of statx, and
// for a copy of more than 4 GiB a time, before it falls back to the older requests.
constexpr uint32_t kStatx = 52;
constexpr uint32_t kCopyFileRange64 = 53;

// The name of request `Opcode`, for the report.
std::string OpName(uint32_t Opcode) {
  static const std::map<uint32_t, const char*> kNames = {
      {FUSE_LOOKUP, "LOOKUP"},
      {FUSE_GETATTR, "GETATTR"},
      {FUSE_SETATTR, "SETATTR"},
      {FUSE_READLINK, "READLINK"},
      {FUSE_SYMLINK, "SYMLINK"},
      {FUSE_MKNOD, "MKNOD"},
      {FUSE_MKDIR, "MKDIR"},
      {FUSE_UNLINK, "UNLINK"},
      {FUSE_RMDIR, "RMDIR"},
      {FUSE_RENAME, "RENAME"},
      {FUSE_RENAME2, "RENAME2"},
      {FUSE_LINK, "LINK"},
      {FUSE_OPEN, "OPEN"},
      {FUSE_READ, "READ"},
      {FUSE_WRITE, "WRITE"},
      {FUSE_STATFS, "STATFS"},
      {FUSE_FSYNC, "FSYNC"},
      {FUSE_SETXATTR, "SETXATTR"},
      {FUSE_GETXATTR, "GETXATTR"},
      {FUSE_LISTXATTR, "LISTXATTR"},
      {FUSE_REMOVEXATTR, "REMOVEXATTR"},
      {FUSE_FLUSH, "FLUSH"},
      {FUSE_OPENDIR, "OPENDIR"},
      {FUSE_READDIR, "READDIR"},
      {FUSE_FSYNCDIR, "FSYNCDIR"},
      {FUSE_ACCESS, "ACCESS"},
      {FUSE_CREATE, "CREATE"},
      {FUSE_FALLOCATE, "FALLOCATE"},
      {FUSE_READDIRPLUS, "READDIRPLUS"},
      {FUSE_LSEEK, "LSEEK"},
      {FUSE_COPY_FILE_RANGE, "COPY_FILE_RANGE"},
      {FUSE_TMPFILE, "TMPFILE"},
      {FUSE_IOCTL, "IOCTL"},
      {FUSE_POLL, "POLL"},
      {FUSE_GETLK, "GETLK"},
      {FUSE_SETLK, "SETLK"},
      {FUSE_SETLKW, "SETLKW"},
      {FUSE_BMAP, "BMAP"},
      {kStatx, "STATX"},
      {kCopyFileRange64, "COPY_FILE_RANGE_64"},
  };
  const auto It = kNames.find(Opcode);
  return It == kNames.end() ? "REQUEST" + std::to_string(Opcode) : It->second;
}

// Writes every durable state as OUT/0, OUT/1, ...; false when one cannot be written.
bool WriteStates(const Fs& F, const std::string& Out) {
  const std::vector<Tree> Trees = DurableTrees(F);
  for (size_t k = 0; k < Trees.size(); ++k) {
    const std::string Where = Out + "/" + std::to_string(k);
    std::map<fuse_ino_t, std::string> Written;
    if (::mkdir(Where.c_str(), 0700) != 0 ||
        !WriteDir(F, Trees[k], FUSE_ROOT_ID, Where, &Written) ||
        !WriteDirMeta(Where, F.Nodes[FUSE_ROOT_ID].DurableMeta)) {
      return false;
    }
  }
  return true;
}

// Starts `Argv` in directory `Dir` with the umask `Mask` and the signal mask `Signals`, in a
// process group of its own, which the cut kills whole; its process id, or -1.
pid_t Start(char** Argv, const char* Dir, mode_t Mask, const sigset_t& Signals, int Device) {
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    ::close(Device);
    ::umask(Mask);
    (void)::sigprocmask(SIG_SETMASK, &Signals, nullptr);
    (void)::setpgid(0, 0);
    if (::chdir(Dir) != 0) ::_exit(126);
    ::execvp(Argv[0], Argv);
    ::_exit(127);
  }
  // Here too, so that the group exists whichever of the two gets there first.
  if (Pid > 0) (void)::setpgid(Pid, Pid);
  return Pid;
}

int Usage() {
  (void)std::fputs(
      "usage: powercutfs [--cut-after N] [--no-tmpfile] BACKING MOUNT OUT -- PROGRAM [ARG...]\n",
      stderr);
  return 2;
}

int Fail(const std::string& What) {
  (void)std::fprintf(stderr, "powercutfs: %s: %s\n", What.c_str(), std::strerror(errno));
  return 1;
}

// The command line.
struct Command {
  long CutAfter = 0;  // the operation after which to cut; 0 for the end of the program
  bool OfferTmpfile = true;
  const char* Backing = nullptr;
  const char* Mount = nullptr;
  std::string Out;
  char** Program = nullptr;  // the program and its arguments, ending in a null pointer
};

// Reads the command line into `C`; false when it is wrong.
bool Parse(int argc, char** argv, Command* C) {
  int Arg = 1;
  for (; Arg < argc && argv[Arg][0] == '-' && std::strcmp(argv[Arg], "--") != 0; ++Arg) {
    if (std::strcmp(argv[Arg], "--no-tmpfile") == 0) {
      C->OfferTmpfile = false;
    } else if (std::strcmp(argv[Arg], "--cut-after") == 0 && Arg + 1 < argc) {
      C->CutAfter = std::strtol(argv[++Arg], nullptr, 10);
      if (C->CutAfter <= 0) return false;
    } else {
      return false;
    }
  }
  if (argc - Arg < 5 || std::strcmp(argv[Arg + 3], "--") != 0) return false;
  C->Backing = argv[Arg];
  C->Mount = argv[Arg + 1];
  C->Out = argv[Arg + 2];
  C->Program = argv + Arg + 4;
  return true;
}

// The handlers of the requests the file system answers; the library answers the others with
// ENOSYS (the kernel itself then takes care of locks).
fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops Ops{};
  Ops.init = Init;
  Ops.lookup = Lookup;
  Ops.forget = Forget;
  Ops.forget_multi = ForgetMany;
  Ops.getattr = GetAttr;
  Ops.setattr = SetAttr;
  Ops.readlink = ReadLink;
  Ops.mknod = MakeNode;
  Ops.mkdir = MakeDir;
  Ops.unlink = Unlink;
  Ops.rmdir = RemoveDir;
  Ops.symlink = SymLink;
  Ops.rename = Rename;
  Ops.link = Link;
  Ops.open = Open;
  Ops.read = Read;
  Ops.write = Write;
  Ops.flush = Flush;
  Ops.release = Release;
  Ops.fsync = FlushFile;
  Ops.opendir = OpenDir;
  Ops.readdir = ReadDir;
  Ops.releasedir = ReleaseDir;
  Ops.fsyncdir = FlushDir;
  Ops.statfs = StatFs;
  Ops.setxattr = SetXattr;
  Ops.getxattr = GetXattr;
  Ops.listxattr = ListXattr;
  Ops.removexattr = RemoveXattr;
  Ops.create = Create;
  Ops.fallocate = Allocate;
  Ops.copy_file_range = CopyRange;
  Ops.lseek = Seek;
  return Ops;
}

// What the serving saw until the cut.
struct Served {
  std::vector<uint32_t> Opcodes;  // of the operations served, in turn
  bool AtEnd = false;             // the program ended before the cut
};

// Serves session `Se` until the cut: after operation `CutAfter`, when `Cut` (a signal
// descriptor) has a signal, or once the program that `Ended` watches (a process descriptor) has
// ended.
Served Serve(Fs& F, fuse_session* Se, int Ended, int Cut, long CutAfter) {
  Served S;
  const int Device = fuse_session_fd(Se);
  fuse_buf Buf{};
  for (;;) {
    pollfd Ready[3] = {{Ended, POLLIN, 0}, {Cut, POLLIN, 0}, {Device, POLLIN, 0}};
    if (::poll(Ready, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (Ready[0].revents != 0) {
      S.AtEnd = true;
      break;
    }
    if (Ready[1].revents != 0) break;
    const int Got = fuse_session_receive_buf(Se, &Buf);
    if (Got == -EINTR) continue;
    if (Got <= 0) break;
    fuse_in_header In{};
    std::memcpy(&In, Buf.mem, sizeof In);
    if (In.opcode == FUSE_TMPFILE) {
      MakeTmpfile(F, Se, Buf);
    } else {
      fuse_session_process_buf(Se, &Buf);
    }
    if (Counts(In.opcode)) {
      S.Opcodes.push_back(In.opcode);
      if (static_cast<long>(S.Opcodes.size()) == CutAfter) break;
    }
    if (fuse_session_exited(Se) != 0) break;
  }
  std::free(Buf.mem);  // NOLINT(cppcoreguidelines-no-malloc): the library allocates it
  return S;
}

// Writes OUT/report; false when it cannot be written.
bool WriteReport(const std::string& Out, const Served& S, int Status) {
  std::ofstream Report(Out + "/report");
  Report << "served " << S.Opcodes.size() << "\nstatus "
         << (Status >= 0 ? std::to_string(Status) : std::string("cut")) << "\n"
         << (S.AtEnd ? std::string("cut at the end")
                     : "cut after " + std::to_string(S.Opcodes.size()))
         << "\n";
  for (size_t k = 0; k < S.Opcodes.size(); ++k)
    Report << "operation " << k + 1 << " " << OpName(S.Opcodes[k]) << "\n";
  Report.close();
  return static_cast<bool>(Report);
}

}  // namespace

int main(int argc, char** argv) {
  Command C;
  if (!Parse(argc, argv, &C)) return Usage();
  Fs F;
  F.OfferTmpfile = C.OfferTmpfile;
  // SIGUSR1 cuts: taken from a descriptor while serving, and blocked only here, not in the program.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGUSR1);
  sigset_t Unblocked;
  (void)::sigprocmask(SIG_BLOCK, &Signals, &Unblocked);
  const int Cut = ::signalfd(-1, &Signals, SFD_CLOEXEC);
  if (Cut < 0) return Fail("cannot take SIGUSR1");
  // Made files get exactly the modes the kernel sends, which already bear the caller's umask.
  const mode_t Mask = ::umask(0);
  F.Nodes.emplace_back();  // node 0 is no node
  const int Root = ::open(C.Backing, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat RootSt {};
  if (Root < 0 || ::fstat(Root, &RootSt) != 0) return Fail(C.Backing);
  F.Device = RootSt.st_dev;
  if (Adopt(F, Root, true) != FUSE_ROOT_ID) return Fail(C.Backing);
  Scan(F, FUSE_ROOT_ID);

  const fuse_lowlevel_ops Ops = Operations();
  char Name[] = "powercutfs";
  char Options[] = "-odefault_permissions,allow_other,fsname=powercutfs,subtype=powercutfs";
  char* Args[] = {Name, Options, nullptr};
  fuse_args FuseArgs = FUSE_ARGS_INIT(2, Args);
  fuse_session* Se = fuse_session_new(&FuseArgs, &Ops, sizeof Ops, &F);
  fuse_opt_free_args(&FuseArgs);  // the library may have copied them while reading them
  if (Se == nullptr) return Fail("cannot start the session");
  if (fuse_session_mount(Se, C.Mount) != 0) {
    fuse_session_destroy(Se);
    return Fail(std::string("cannot mount on ") + C.Mount);
  }
  const pid_t Pid = Start(C.Program, C.Mount, Mask, Unblocked, fuse_session_fd(Se));
  const int Ended = Pid < 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
  const Served S = Ended < 0 ? Served{} : Serve(F, Se, Ended, Cut, C.CutAfter);

  // The cut: what the disk holds is fixed now, whatever the program does next.
  const bool Written = WriteStates(F, C.Out);
  if (Pid > 0) ::kill(-Pid, SIGKILL);
  // Ends every request still waiting, so that a killed program can end.
  fuse_session_unmount(Se);
  fuse_session_destroy(Se);
  int Wait = 0;
  int Status = -1;
  if (Pid > 0 && ::waitpid(Pid, &Wait, 0) == Pid && S.AtEnd)
    Status = WIFEXITED(Wait) ? WEXITSTATUS(Wait) : 128 + WTERMSIG(Wait);
  const bool Reported = WriteReport(C.Out, S, Status);
  if (Ended < 0) return Fail(std::string("cannot run ") + C.Program[0]);
  if (!Written || !Reported) return Fail("cannot write the states to " + C.Out);
  return 0;
}

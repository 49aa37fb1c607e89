// Power cuts, end to end. powercutfs serves a directory and keeps, beside what the programs see,
// what a disk would hold after a power cut: each file's data as of its last flush, each directory
// operation once its directory was flushed (or before, in the order made). A run of lodrane,
// quorvin or rompic on it is cut after every operation it serves, in turn, and each state the disk
// could then be found in must hold the file the run replaces or makes wholly old (or absent) or
// wholly new, at its length and with its mode, owner and extended attributes, the other files as
// they were, and nothing else but one temporary file that a later run ignores; a later run there
// must succeed. A run cut after it ended with status 0 must have left the new file in every
// state. The file system itself is held first to short scripts whose states are known.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "programs.h"
#include "test.h"
#ifdef ROMPIC_BIN
#include "testpng.h"
#endif

namespace {

// Why a file system in user space cannot be mounted here, or "" when it can.
std::string WhyNoFuse() {
  if (std::string(POWERCUTFS_BIN).empty()) {
    return "needs powercutfs, which is built only where libfuse3 is installed (Debian package "
           "libfuse3-dev)";
  }
  if (::geteuid() != 0) return "mounts a file system in user space, which needs root";
  const int Fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (Fd < 0) {
    return std::string("mounts a file system in user space, but /dev/fuse cannot be opened: ") +
           std::strerror(errno);
  }
  ::close(Fd);
  return "";
}

// `Name` in directory `Dir`.
std::string Inside(const std::string& Dir, const std::string& Name) {
  std::string Path = Dir;
  Path += '/';
  Path += Name;
  return Path;
}

// A file of the directory a run starts in.
struct File {
  std::string Name;
  Bytes Content;
  mode_t Mode;
};

// The owner and group every file starts with, which a rewrite must keep.
constexpr uid_t kUid = 1234;
constexpr gid_t kGid = 5678;

// Writes `Files` into the existing directory `Dir`, leaving a hole for every 4 KiB block of zero
// bytes, each owned by kUid:kGid and bearing its name in the attribute user.kept.
void Lay(const std::string& Dir, const std::vector<File>& Files) {
  constexpr size_t kBlock = 4096;
  for (const File& F : Files) {
    const std::string Path = Inside(Dir, F.Name);
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(Fd, 0) << Path << ": " << std::strerror(errno);
    bool Ok = true;
    for (size_t At = 0; At < F.Content.size(); At += kBlock) {
      const size_t Length = std::min(kBlock, F.Content.size() - At);
      const auto* Begin = F.Content.data() + At;
      if (std::all_of(Begin, Begin + Length, [](uint8_t B) { return B == 0; })) continue;
      Ok =
          Ok && ::pwrite(Fd, Begin, Length, static_cast<off_t>(At)) == static_cast<ssize_t>(Length);
    }
    Ok = Ok && ::ftruncate(Fd, static_cast<off_t>(F.Content.size())) == 0 &&
         ::fchown(Fd, kUid, kGid) == 0 &&
         ::fsetxattr(Fd, "user.kept", F.Name.data(), F.Name.size(), 0) == 0 &&
         ::fchmod(Fd, F.Mode) == 0;
    ::close(Fd);
    ASSERT_TRUE(Ok) << Path << ": " << std::strerror(errno);
  }
}

// What a name holds: nothing, or a file's content and inode.
struct Shot {
  bool Exists = false;
  Bytes Content;
  mode_t Mode = 0;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::map<std::string, std::string> Xattrs;
  bool operator==(const Shot& O) const {
    return Exists == O.Exists && Content == O.Content && Mode == O.Mode && Uid == O.Uid &&
           Gid == O.Gid && Xattrs == O.Xattrs;
  }
};

Shot ShotOf(const std::string& Path) {
  Shot S;
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) return S;
  S.Exists = true;
  if (S_ISREG(St.st_mode)) S.Content = ReadBytes(Path);
  S.Mode = St.st_mode;
  S.Uid = St.st_uid;
  S.Gid = St.st_gid;
  char Names[1024];
  const ssize_t Length = ::llistxattr(Path.c_str(), Names, sizeof Names);
  for (ssize_t k = 0; k < Length;) {
    const std::string Name(Names + k);
    k += static_cast<ssize_t>(Name.size()) + 1;
    char Value[256];
    const ssize_t Got = ::lgetxattr(Path.c_str(), Name.c_str(), Value, sizeof Value);
    if (Got >= 0) S.Xattrs[Name] = std::string(Value, static_cast<size_t>(Got));
  }
  return S;
}

// The shot in words, for failure messages, its content measured against the new shot `Against`.
std::string Describe(const Shot& S, const Shot& Against) {
  if (!S.Exists) return "absent";
  const ptrdiff_t At = FirstDifference(S.Content, Against.Content);
  std::string Words =
      std::to_string(S.Content.size()) + " bytes (" +
      (At < 0 ? std::string("the new ones") : "unlike the new from byte " + std::to_string(At)) +
      ")";
  char Inode[64];
  (void)std::snprintf(Inode, sizeof Inode, ", mode %o, owner %u:%u", static_cast<unsigned>(S.Mode),
                      static_cast<unsigned>(S.Uid), static_cast<unsigned>(S.Gid));
  Words += Inode;
  for (const auto& [Name, Value] : S.Xattrs) {
    Words += ", ";
    Words += Name;
    Words += '=';
    Words += Value;
  }
  return Words;
}

// Names of the entries of directory `Dir`, sorted.
std::vector<std::string> Listing(const std::string& Dir) {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir))
    Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// What a run under powercutfs left.
struct Cut {
  int Tool = -1;                        // powercutfs's own exit status
  long Served = 0;                      // the operations it served
  std::string Status;                   // the program's exit status, or "cut"
  bool AtEnd = false;                   // cut when the program had ended, not after an operation
  std::vector<std::string> States;      // the directories of the states a disk could hold
  std::vector<std::string> Operations;  // the name of each operation served, in turn
};

// Each test runs in a fresh directory; runs under powercutfs are laid out in it as disk/ (the
// backing directory), mnt/ (where it is mounted) and out/ (the states and the report).
class PowerCutBase : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const std::string Why = WhyNoFuse();
    SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  }

  // Runs `Argv` in the mounted directory, which starts with `Files`, and cuts after operation
  // `After` (0: when the program ends). `Tmpfile` offers unnamed temporary files.
  Cut RunCut(const std::vector<File>& Files, const std::vector<std::string>& Argv, long After,
             bool Tmpfile) {
    Cut C;
    const std::string Disk = Path("disk");
    const std::string Mount = Path("mnt");
    const std::string Out = Path("out");
    std::filesystem::remove_all(Disk);
    std::filesystem::remove_all(Out);
    std::filesystem::create_directories(Disk);
    std::filesystem::create_directories(Mount);
    std::filesystem::create_directories(Out);
    Lay(Disk, Files);
    if (HasFatalFailure()) return C;
    std::vector<std::string> Command = {POWERCUTFS_BIN};
    if (After > 0) Command.insert(Command.end(), {"--cut-after", std::to_string(After)});
    if (!Tmpfile) Command.emplace_back("--no-tmpfile");
    Command.insert(Command.end(), {Disk, Mount, Out, "--"});
    Command.insert(Command.end(), Argv.begin(), Argv.end());
    C.Tool = RunProgram(Command, Dir).Status;
    // A file system whose server died would stay mounted, unreachable, until detached.
    (void)::umount2(Mount.c_str(), MNT_DETACH);
    std::ifstream Report(Out + "/report");
    for (std::string Line; std::getline(Report, Line);) {
      if (Line.rfind("served ", 0) == 0) C.Served = std::stol(Line.substr(7));
      if (Line.rfind("status ", 0) == 0) C.Status = Line.substr(7);
      if (Line == "cut at the end") C.AtEnd = true;
      if (Line.rfind("operation ", 0) == 0)
        C.Operations.push_back(Line.substr(Line.rfind(' ') + 1));
    }
    for (int k = 0; std::filesystem::is_directory(Out + "/" + std::to_string(k)); ++k)
      C.States.push_back(Out + "/" + std::to_string(k));
    return C;
  }
};

// The file system's own rules, on scripts whose every state is known: directory f holds "old"
// and g holds "abc" (mode 0644), the script runs there with umask 022, and the run is cut when it
// ends. Each state is written as its files, name=content/mode.
struct Rule {
  const char* Why;
  const char* Script;
  bool Tmpfile;  // unnamed temporary files are offered
  std::set<std::string> States;
};

const Rule kRules[] = {
    // why | script | O_TMPFILE offered | every state a cut at the end may leave
    {"a flushed file renamed and its directory flushed is durable",
     "printf new >t && sync t && mv t f && sync .",
     true,
     {"f=new/644 g=abc/644"}},
    {"a rename whose directory was not flushed may be lost, or may not",
     "printf new >t && sync t && mv t f",
     true,
     {"f=old/644 g=abc/644", "f=old/644 g=abc/644 t=new/644", "f=new/644 g=abc/644"}},
    {"a file renamed before its data was flushed is found empty",
     "printf new >t && mv t f && sync .",
     true,
     {"f=/644 g=abc/644"}},
    {"a file's data not flushed since its last write is lost",
     "sync . && printf new >>f && truncate -s 1 g",
     true,
     {"f=old/644 g=abc/644"}},
    {"fsync keeps the mode, fdatasync the data and length only",
     "chmod 600 f && printf ab >g && sync -d f g",
     true,
     {"f=old/644 g=ab/644"}},
    {"a mode change flushed by fsync is durable",
     "chmod 600 f && sync f",
     true,
     {"f=old/600 g=abc/644"}},
    {"a directory's own mode is durable by its flush",
     "mkdir d && sync . && chmod 700 d && sync d && chmod 750 d",
     true,
     {"d=/700 f=old/644 g=abc/644"}},
    {"syncfs never reaches a file system in user space: nothing is durable by it",
     "printf new >f && sync -f f",
     true,
     {"f=old/644 g=abc/644"}},
    {"an unlink not flushed may be lost, or may not",
     "rm g",
     true,
     {"f=old/644 g=abc/644", "f=old/644"}},
    {"a copy in the kernel is a write to the new file, durable by its flush",
     "xfs_io -f -c 'copy_range g' -c fsync t && sync .",
     true,
     {"f=old/644 g=abc/644 t=abc/600"}},
    {"a hole punched and flushed reads as zero bytes",
     "xfs_io -c 'fpunch 0 3' -c fsync g && cmp -s g /dev/zero -n 3 && truncate -s 2 g",
     true,
     {"f=old/644 g=\\0\\0\\0/644"}},
    {"an unnamed file linked and flushed is durable with its data",
     "xfs_io -T -c 'pwrite -q -S 0x6e 0 3' -c fsync -c 'flink t' . && sync .",
     true,
     {"f=old/644 g=abc/644 t=nnn/600"}},
    {"an unnamed file linked without its data flushed is found empty",
     "xfs_io -T -c 'pwrite -q -S 0x6e 0 3' -c 'flink t' . && sync .",
     true,
     {"f=old/644 g=abc/644 t=/600"}},
    {"an unnamed file that was never linked leaves nothing",
     "xfs_io -T -c 'pwrite -q -S 0x6e 0 3' -c fsync . && sync .",
     true,
     {"f=old/644 g=abc/644"}},
    {"sync_file_range never reaches a file system in user space either",
     "printf new >>f && xfs_io -c 'sync_range -a 0 6' f",
     true,
     {"f=old/644 g=abc/644"}},
    {"SIGUSR1 cuts at once: what follows is never served",
     "printf new >t && sync t . && kill -USR1 $PPID && sleep 60; mv t f",
     true,
     {"f=old/644 g=abc/644 t=new/644"}},
    {"without unnamed files O_TMPFILE is refused",
     "! xfs_io -T -c 'flink t' . 2>/dev/null",
     false,
     {"f=old/644 g=abc/644"}},
};

// A state's files as name=content/mode, in name order, bytes outside the printable range as \ooo
// (zero as \0).
std::string Files(const std::string& Dir) {
  std::string Words;
  for (const std::string& Name : Listing(Dir)) {
    const Shot S = ShotOf(Inside(Dir, Name));
    Words += (Words.empty() ? "" : " ") + Name + "=";
    for (const uint8_t Byte : S.Content) {
      if (Byte == 0) {
        Words += "\\0";
      } else if (Byte < 0x20 || Byte >= 0x7F) {
        char Escape[8];
        (void)std::snprintf(Escape, sizeof Escape, "\\%03o", Byte);
        Words += Escape;
      } else {
        Words += static_cast<char>(Byte);
      }
    }
    char Mode[8];
    (void)std::snprintf(Mode, sizeof Mode, "/%o", static_cast<unsigned>(S.Mode & 07777));
    Words += Mode;
  }
  return Words;
}

class PowerCutFsTest : public PowerCutBase {};

TEST_F(PowerCutFsTest, KeepsOnlyWhatWasFlushed) {
  SKIP_OR_FAIL_IF(!HaveProgram("xfs_io")) << "needs xfs_io (Debian package xfsprogs)";
  for (const Rule& R : kRules) {
    const std::vector<File> Start = {{"f", {'o', 'l', 'd'}, 0644}, {"g", {'a', 'b', 'c'}, 0644}};
    const Cut C =
        RunCut(Start, {"sh", "-c", std::string("umask 022 && ") + R.Script}, 0, R.Tmpfile);
    ASSERT_EQ(C.Tool, 0) << R.Why;
    // A script that cuts by itself is stopped by its cut.
    const bool Cuts = std::strstr(R.Script, "kill -USR1") != nullptr;
    EXPECT_EQ(C.Status, Cuts ? "cut" : "0") << R.Why << ": the script failed: " << R.Script;
    std::set<std::string> Got;
    for (const std::string& State : C.States) Got.insert(Files(State));
    EXPECT_EQ(Got, R.States) << R.Why << ": " << R.Script;
  }
}

// A run to cut: the directory before it, the command run there and the file it replaces or
// makes.
struct Scene {
  const char* Name;
  std::vector<File> (*Start)();
  std::vector<std::string> Argv;
  std::string Target;
};

void PrintTo(const Scene& S, std::ostream* Os) { *Os << S.Name; }

// A 4099-byte image, a mode of its own.
File Image() { return {"rom", Ramp(4099, 0x30), 0604}; }

std::vector<File> ImageAndSource() { return {Image(), {"second", OddSource(), 0644}}; }
std::vector<File> ImageAndPicture() { return {Image(), {"second", OddPicture(), 0644}}; }

// A 3 MiB image whose first 8 KiB and last 4101 bytes hold data, a hole between.
std::vector<File> SparseImageAndSource() {
  Bytes Rom(size_t{3} << 20 | 5, 0);
  const Bytes Head = Ramp(8192, 0x11);
  const Bytes Tail = Ramp(4101, 0x77);
  std::copy(Head.begin(), Head.end(), Rom.begin());
  std::copy(Tail.begin(), Tail.end(), Rom.end() - static_cast<ptrdiff_t>(Tail.size()));
  return {{"rom", Rom, 0640}, {"second", OddSource(), 0644}};
}

#ifdef ROMPIC_BIN
// A 4 by 2 indexed PNG of four colours.
File Png() {
  return {"in.png",
          MakePng(IndexedPlan(8, 4, {0, 1, 2, 3, 3, 2, 1, 0},
                              {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}})),
          0644};
}
std::vector<File> PngOnly() { return {Png()}; }
std::vector<File> PngAndOldPicture() { return {Png(), {"out.pic", Ramp(300, 0x40), 0640}}; }
std::vector<File> PictureOnly() { return {{"pic.pic", OddPicture(), 0644}}; }
#endif

const Scene kScenes[] = {
    // name | the directory before | command | the file replaced or made
    {"lodrane", ImageAndSource, {LODRANE_BIN, "rom", "second", "10"}, "rom"},
    {"quorvin", ImageAndPicture, {QUORVIN_BIN, "rom", "second", "10"}, "rom"},
    {"lodrane_sparse", SparseImageAndSource, {LODRANE_BIN, "rom", "second", "100000"}, "rom"},
#ifdef ROMPIC_BIN
    {"rompic_make", PngOnly, {ROMPIC_BIN, "make", "-o", "out.pic", "in.png"}, "out.pic"},
    {"rompic_make_over",
     PngAndOldPicture,
     {ROMPIC_BIN, "make", "-o", "out.pic", "in.png"},
     "out.pic"},
    {"rompic_render",
     PictureOnly,
     {ROMPIC_BIN, "render", "-w", "7", "-o", "out.png", "pic.pic"},
     "out.png"},
#endif
};

class PowerCutTest : public PowerCutBase,
                     public testing::WithParamInterface<std::tuple<Scene, bool>> {
 protected:
  void SetUp() override {
    PowerCutBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The old and the new state, from a run on the plain directory.
    const std::string Plain = Path("plain");
    std::filesystem::create_directories(Plain);
    Lay(Plain, S().Start());
    ASSERT_FALSE(HasFatalFailure());
    for (const File& F : S().Start()) Old[F.Name] = ShotOf(Inside(Plain, F.Name));
    Old[S().Target] = ShotOf(Inside(Plain, S().Target));
    const RunResult R = RunProgram(S().Argv, Plain);
    ASSERT_EQ(R.Status, 0) << R.Out;
    New = ShotOf(Inside(Plain, S().Target));
    ASSERT_TRUE(New.Exists && !(New == Old[S().Target]));
  }

  static const Scene& S() { return std::get<0>(GetParam()); }
  static bool Tmpfile() { return std::get<1>(GetParam()); }

  // Checks state `State` of the cut described by `Point`: the target wholly old or wholly new
  // (`NewOnly`: new), every other file as it was, at most one temporary file beside them; then a
  // later run there must succeed and leave the new content. False when any of that failed.
  bool ExpectOldOrNewThenRecovers(const std::string& State, const std::string& Point,
                                  bool NewOnly) {
    const Shot Target = ShotOf(Inside(State, S().Target));
    const bool IsNew = Target == New;
    const bool IsOld = Target == Old[S().Target];
    bool Ok = IsNew || (IsOld && !NewOnly);
    EXPECT_TRUE(Ok) << Point << ": " << S().Target << " is " << Describe(Target, New)
                    << "; old was " << Describe(Old[S().Target], New) << ", new is "
                    << Describe(New, New);
    if (IsNew) ++News;
    if (IsOld) ++Olds;
    int Temps = 0;
    for (const std::string& Name : Listing(State)) {
      if (Name == S().Target) continue;
      const bool Kept = Old.count(Name) != 0;
      const bool Same = Kept && ShotOf(Inside(State, Name)) == Old[Name];
      const bool Temporary = !Kept && Name.rfind("." + S().Target + ".", 0) == 0;
      EXPECT_TRUE(!Kept || Same) << Point << ": " << Name << " changed";
      EXPECT_TRUE(Kept || Temporary) << Point << ": left " << Name;
      Ok = Ok && (Kept ? Same : Temporary);
      Temps += Temporary ? 1 : 0;
    }
    for (const auto& [Name, Before] : Old) {
      const bool Gone = Name != S().Target && Before.Exists && !ShotOf(Inside(State, Name)).Exists;
      EXPECT_FALSE(Gone) << Point << ": " << Name << " is gone";
      Ok = Ok && !Gone;
    }
    EXPECT_LE(Temps, 1) << Point;
    TempsLeft += Temps;
    // A state met at an earlier cut recovers as it did then: the states of a run repeat from cut
    // to cut, the temporary file's random name aside.
    const size_t Key = KeyOf(State);
    const auto Seen = Recovers.find(Key);
    if (Seen != Recovers.end()) return Ok && Temps <= 1 && Seen->second;
    const RunResult Later = RunProgram(S().Argv, State);
    const bool Recovered = Later.Status == 0 && ShotOf(Inside(State, S().Target)) == New;
    EXPECT_TRUE(Recovered) << Point << ": the later run ended with " << Later.Status << " and left "
                           << Describe(ShotOf(Inside(State, S().Target)), New) << ":\n"
                           << Later.Out;
    Recovers[Key] = Recovered;
    return Ok && Temps <= 1 && Recovered;
  }

  // A hash of what state `State` holds: each file's name (a temporary file's only as such), content
  // and inode.
  size_t KeyOf(const std::string& State) const {
    std::string Text;
    for (const std::string& Name : Listing(State)) {
      const Shot Now = ShotOf(Inside(State, Name));
      Text += Name == S().Target || Old.count(Name) != 0 ? Name : std::string("temporary");
      Text += '\0';
      Text.append(Now.Content.begin(), Now.Content.end());
      Text +=
          std::to_string(Now.Mode) + ":" + std::to_string(Now.Uid) + ":" + std::to_string(Now.Gid);
      for (const auto& [Attribute, Value] : Now.Xattrs) {
        Text += Attribute;
        Text += '=';
        Text += Value;
        Text += ';';
      }
      Text += '\0';
    }
    return std::hash<std::string>{}(Text);
  }

  std::map<std::string, Shot> Old;  // every file before the run, the target too (maybe absent)
  Shot New;                         // the target after a run that nothing cut
  int Olds = 0;
  int News = 0;
  int TempsLeft = 0;
  std::map<size_t, bool> Recovers;  // whether a later run recovered each state met, by its key
};

TEST_P(PowerCutTest, CutAfterEveryOperationLeavesOldOrNew) {
  const Cut Whole = RunCut(S().Start(), S().Argv, 0, Tmpfile());
  ASSERT_EQ(Whole.Tool, 0);
  ASSERT_EQ(Whole.Status, "0");
  ASSERT_GT(Whole.Served, 0);
  int Ended = 0;
  int States = 0;
  int Failed = 0;
  for (long After = 1; After <= Whole.Served; ++After) {
    const std::string Point = "cut after operation " + std::to_string(After) + " (" +
                              Whole.Operations[static_cast<size_t>(After - 1)] + ")";
    const Cut C = RunCut(S().Start(), S().Argv, After, Tmpfile());
    ASSERT_EQ(C.Tool, 0) << Point;
    ASSERT_FALSE(C.States.empty()) << Point;
    // A run that made fewer requests than the first ended before its cut: it finished, and
    // must have left the new file.
    if (C.AtEnd) ++Ended;
    bool Ok = true;
    for (size_t k = 0; k < C.States.size(); ++k) {
      Ok = ExpectOldOrNewThenRecovers(C.States[k], Point + ", state " + std::to_string(k),
                                      C.AtEnd && C.Status == "0") &&
           Ok;
    }
    Failed += Ok ? 0 : 1;
    States += static_cast<int>(C.States.size());
  }
  std::printf(
      "%s%s: cut after each of %ld operations: %d states, %d old, %d new, %d temporary "
      "files left, %d runs ended before their cut; %d cut points failed\n",
      S().Name, Tmpfile() ? "" : " (no O_TMPFILE)", Whole.Served, States, Olds, News, TempsLeft,
      Ended, Failed);
  // Cut before the rename the file is old, after its directory's flush new: both must be seen.
  EXPECT_GT(Olds, 0);
  EXPECT_GT(News, 0);
}

TEST_P(PowerCutTest, CutAfterExitZeroLeavesNew) {
  // Status 0 means the directory was flushed: no state a disk could hold lacks the new file.
  const Cut C = RunCut(S().Start(), S().Argv, 0, Tmpfile());
  ASSERT_EQ(C.Tool, 0);
  ASSERT_EQ(C.Status, "0");
  ASSERT_FALSE(C.States.empty());
  int Failed = 0;
  for (size_t k = 0; k < C.States.size(); ++k)
    Failed += ExpectOldOrNewThenRecovers(C.States[k],
                                         "cut after exit 0, state " + std::to_string(k), true)
                  ? 0
                  : 1;
  EXPECT_EQ(TempsLeft, 0) << "a finished run left its temporary file";
  std::printf("%s%s: cut after exit 0: %zu states; %d failed\n", S().Name,
              Tmpfile() ? "" : " (no O_TMPFILE)", C.States.size(), Failed);
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCutTest,
                         testing::Combine(testing::ValuesIn(kScenes), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Scene, bool>>& P) {
                           return std::string(std::get<0>(P.param).Name) +
                                  (std::get<1>(P.param) ? "" : "_no_tmpfile");
                         });

}  // namespace

#include "file/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "test.h"

namespace {

// Works in directory `Dir` while it lives, and in the one before after.
class InDirectory {
 public:
  explicit InDirectory(const std::string& Dir) : Was_(std::filesystem::current_path()) {
    std::filesystem::current_path(Dir);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  ~InDirectory() { std::filesystem::current_path(Was_); }

 private:
  std::filesystem::path Was_;
};

class WalkTest : public TempDirTest {
 protected:
  // The directory and name FindName reaches for `Name`, as "DIR/BASE" with DIR relative to the
  // temporary directory ("." for itself, "/" for the root), or "errno NAME" when it fails.
  std::string Reached(const std::string& Name) {
    file::Fd Held(-1);
    std::string Base;
    errno = 0;
    if (!file::FindName(Name.c_str(), &Held, &Base))
      return std::string("errno ") + strerrorname_np(errno);
    struct stat Got {};
    if (::fstat(Held.get(), &Got) != 0) return "no status of the directory";
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Dir)) {
      struct stat St {};
      if (Entry.symlink_status().type() == std::filesystem::file_type::directory &&
          ::stat(Entry.path().c_str(), &St) == 0 && file::SameFile(St, Got)) {
        return std::filesystem::relative(Entry.path(), Dir).string() + "/" + Base;
      }
    }
    struct stat Top {};
    ::stat(Dir.c_str(), &Top);
    if (file::SameFile(Top, Got)) return "./" + Base;
    ::stat("/", &Top);
    return file::SameFile(Top, Got) ? "//" + Base : "elsewhere/" + Base;
  }
};

TEST_F(WalkTest, FollowsLinksPartByPartToTheFilesDirectory) {
  std::filesystem::create_directories(Path("a/b"));
  WriteBytes(Path("a/b/rom"), {1});
  WriteBytes(Path("file"), {1});
  const std::string Abs = Path("a/b");
  // The links, each name and its target.
  const struct {
    const char* Name;
    std::string Target;
  } Links[] = {
      {"rel", "a/b/rom"}, {"a/up", "../a/b/rom"}, {"abs", Abs + "/rom"},      {"todir", "a"},
      {"chain", "rel"},   {"loop1", "loop2"},     {"loop2", "loop1"},         {"dangling", "a/new"},
      {"root", "/"},      {"absdir", Abs},        {"a/b/back", "../../file"}, {"a/b/self", "."},
  };
  for (const auto& Link : Links) {
    ASSERT_EQ(::symlink(Link.Target.c_str(), Path(Link.Name).c_str()), 0) << Link.Name;
  }
  // 40 links in a row may be followed, as the kernel follows them; the 41st is too many.
  for (int k = 1; k <= 41; ++k) {
    ASSERT_EQ(::symlink(k == 1 ? "file" : ("n" + std::to_string(k - 1)).c_str(),
                        Path("n" + std::to_string(k)).c_str()),
              0);
  }
  // Name given (relative to the temporary directory unless absolute), what FindName reaches.
  const struct {
    std::string Name;
    std::string Want;
  } Cases[] = {
      {"a/b/rom", "a/b/rom"},
      {"a//b/./rom", "a/b/rom"},
      {"a/b/../b/rom", "a/b/rom"},
      {"a/b/new", "a/b/new"},
      {"rel", "a/b/rom"},
      {"a/up", "a/b/rom"},
      {"todir/up", "a/b/rom"},
      {"a/b/self/self/rom", "a/b/rom"},
      {"todir/b/rom", "a/b/rom"},
      {"abs", "a/b/rom"},
      {"absdir/rom", "a/b/rom"},
      {"chain", "a/b/rom"},
      {"dangling", "a/new"},
      {"a/b/back", "./file"},
      {"root/etc", "//etc"},
      {Path("a/b/rom"), "a/b/rom"},
      {"loop1", "errno ELOOP"},
      {"n40", "./file"},
      {"n41", "errno ELOOP"},
      {"a/b/", "errno EISDIR"},
      {"rel/x", "errno ENOTDIR"},
      {"file/x", "errno ENOTDIR"},
      {"missing/x", "errno ENOENT"},
      {"", "errno ENOENT"},
      {std::string(PATH_MAX, 'a'), "errno ENAMETOOLONG"},
  };
  const InDirectory Here(Dir);
  for (const auto& Case : Cases) {
    EXPECT_EQ(Reached(Case.Name), Case.Want) << "name " << Case.Name.substr(0, 40);
  }
}

TEST_F(WalkTest, FollowsALinkInAStickyWorldWritableDirectoryOnlyForItsOwners) {
  SKIP_OR_FAIL_IF(::geteuid() != 0)
      << "gives links and directories to another user, which needs root";
  WriteBytes(Path("rom"), {1});
  // Label, the directory's mode and owner, the link's owner, whether the link is followed.
  // This process runs as root; 65534 is another user.
  const struct {
    const char* Label;
    mode_t Mode;
    uid_t DirOwner, LinkOwner;
    bool Followed;
  } Cases[] = {
      {"sticky, world-writable, another user's link", 01777, 0, 65534, false},
      {"sticky, world-writable, the directory owner's link", 01777, 65534, 65534, true},
      {"sticky, world-writable, this user's link", 01777, 65534, 0, true},
      {"sticky, writable by its group only", 01775, 0, 65534, true},
      {"world-writable, not sticky", 0777, 0, 65534, true},
  };
  for (const auto& Case : Cases) {
    std::filesystem::remove_all(Path("shared"));
    ASSERT_EQ(::mkdir(Path("shared").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("../rom", Path("shared/link").c_str()), 0);
    ASSERT_EQ(::lchown(Path("shared/link").c_str(), Case.LinkOwner, Case.LinkOwner), 0);
    ASSERT_EQ(::chown(Path("shared").c_str(), Case.DirOwner, Case.DirOwner), 0);
    ASSERT_EQ(::chmod(Path("shared").c_str(), Case.Mode), 0);
    EXPECT_EQ(Reached(Path("shared/link")), Case.Followed ? "./rom" : "errno EACCES") << Case.Label;
  }
}

TEST_F(WalkTest, ReopenedDirectoryIsTheSameOneAndFlushes) {
  file::Fd Held(-1);
  std::string Base;
  ASSERT_TRUE(file::FindName(Path("rom").c_str(), &Held, &Base));
  const file::Fd Open = file::ReopenDirectory(std::move(Held));
  struct stat Got {};
  struct stat Want {};
  ASSERT_EQ(::fstat(Open.get(), &Got), 0);
  ASSERT_EQ(::stat(Dir.c_str(), &Want), 0);
  EXPECT_TRUE(file::SameFile(Got, Want));
  // Held as a path it could not be flushed; reopened it can.
  EXPECT_EQ(::fsync(Open.get()), 0) << std::strerror(errno);
}

}  // namespace

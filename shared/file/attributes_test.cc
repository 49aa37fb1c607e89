/*
 * Checks the classes of names by a table, and the rest against a real file system: files are
 * changed by system calls or by tools such as setfacl and chattr, and what the kernel then reports
 * is compared with tables of expected results. AttributeList reads attributes without the code
 * under test. Where a system call must misbehave, TracedHere runs the code with strace injecting
 * the fault.
 */
#include "file/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file/fd.h"
#include "test.h"

namespace {

class AttributesTest : public TempDirTest {};

// The names of the extended attributes of file `Name` and the lengths of their values,
// "NAME=N bytes;" in order.
std::string AttributeList(const std::string& Name) {
  const file::Fd Fh(::open(Name.c_str(), O_RDONLY | O_CLOEXEC));
  char List[4096];
  // A failure gives -1, so the loop below does not run and the result is empty, as for a file
  // without attributes.
  const ssize_t Length = ::flistxattr(Fh.get(), List, sizeof List);
  std::vector<std::string> Names;
  // The list holds names, each ended by a zero byte: for user.a and user.b Length is 14 and k goes
  // 0, 7, 14.
  for (ssize_t k = 0; k < Length; k += static_cast<ssize_t>(Names.back().size()) + 1)
    Names.emplace_back(List + k);
  // The kernel promises no order, and the expected strings need one.
  std::sort(Names.begin(), Names.end());
  std::string Out;
  for (const std::string& Attr : Names) {
    char Value[256];
    const ssize_t Got = ::fgetxattr(Fh.get(), Attr.c_str(), Value, sizeof Value);
    Out += Attr + "=" + (Got < 0 ? "?" : std::to_string(Got) + " bytes") + ";";
  }
  return Out;
}

TEST_F(AttributesTest, ClassesOfAttributes) {
  // Attribute name, its class.
  const struct {
    const char* Name;
    file::Xattr Want;
  } Cases[] = {
      {"system.posix_acl_access", file::Xattr::kGovernsAccess},
      {"security.capability", file::Xattr::kGovernsAccess},
      {"security.selinux", file::Xattr::kGovernsAccess},
      {"security.apparmor", file::Xattr::kGovernsAccess},
      {"security.SMACK64", file::Xattr::kGovernsAccess},
      {"security.SMACK64EXEC", file::Xattr::kGovernsAccess},
      {"security.ima", file::Xattr::kDescribesContent},
      {"security.evm", file::Xattr::kDescribesContent},
      {"system.posix_acl_default", file::Xattr::kOther},
      {"security.imaX", file::Xattr::kOther},
      {"user.comment", file::Xattr::kOther},
      {"trusted.x", file::Xattr::kOther},
      {"xsecurity.SMACK64", file::Xattr::kOther},
  };
  // The rows pin how names are compared: security.SMACK64 as a prefix, so security.SMACK64EXEC
  // governs access but xsecurity.SMACK64 does not; the others whole, so security.imaX is not
  // security.ima.
  for (const auto& Case : Cases) EXPECT_EQ(file::ClassOf(Case.Name), Case.Want) << Case.Name;
}

TEST_F(AttributesTest, CopiesWhatIsToBeKeptAndDropsWhatDescribesTheContent) {
  SKIP_OR_FAIL_IF(!HaveProgram("setfacl")) << "needs setfacl (Debian package acl)";
  WriteBytes(Path("image"), {1});
  ASSERT_EQ(::setxattr(Path("image").c_str(), "user.b", "22", 2, 0), 0);
  ASSERT_EQ(::setxattr(Path("image").c_str(), "user.a", "1", 1, 0), 0);
  // The named user's entry makes a list of owner, named user, group, mask and others: a 4-byte
  // header and five 8-byte entries, the 44 bytes expected below.
  ASSERT_EQ(RunProgram({"setfacl", "-m", "u:65534:r", Path("image")}).Status, 0);
  // An integrity measure, where the file system takes one from root.
  const bool Ima = ::setxattr(Path("image").c_str(), "security.ima", "\x03\x01", 2, 0) == 0;
  // A directory whose default ACL every new file takes: an image without one gets none.
  ASSERT_EQ(::mkdir(Path("d").c_str(), 0755), 0);
  ASSERT_EQ(RunProgram({"setfacl", "-d", "-m", "u:65534:rwx", Path("d")}).Status, 0);
  WriteBytes(Path("d/plain"), {1});
  WriteBytes(Path("bare"), {1});
  const std::string Acl = "system.posix_acl_access=";
  // Proves that the directory does hand out its default ACL, without which the empty result for
  // "bare" would show nothing.
  ASSERT_NE(AttributeList(Path("d/plain")).find(Acl), std::string::npos);

  // Image, what the new file in the directory gets.
  const struct {
    const char* Image;
    std::string Want;
  } Cases[] = {
      {"image", Acl + "44 bytes;user.a=1 bytes;user.b=2 bytes;"},
      {"bare", ""},
  };
  for (const auto& Case : Cases) {
    const file::Fd From(::open(Path(Case.Image).c_str(), O_RDONLY | O_CLOEXEC));
    ::unlink(Path("d/new").c_str());
    // Created anew for each image, so that it takes the default ACL again; for "bare",
    // CopyAttributes must then remove it.
    const file::Fd To(::open(Path("d/new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    file::Xattrs Read;
    ASSERT_TRUE(file::CopyAttributes(From.get(), To.get(), &Read)) << Case.Image;
    EXPECT_EQ(AttributeList(Path("d/new")), Case.Want) << Case.Image;
    // What was read is what the image holds, integrity measure included.
    EXPECT_TRUE(file::SameAttributes(From.get(), Read)) << Case.Image;
    if (Ima && std::string(Case.Image) == "image") {
      // The measure, the ACL, user.a and user.b, sorted by name, so that security.ima comes before
      // system.posix_acl_access.
      EXPECT_EQ(Read.size(), 4u);
      EXPECT_EQ(Read[0].first, "security.ima");
    }
  }
  // A value changed, an attribute added or removed: no longer the same.
  const file::Fd Image(::open(Path("image").c_str(), O_RDONLY | O_CLOEXEC));
  file::Xattrs Was;
  const file::Fd To(::open(Path("d/new").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(file::CopyAttributes(Image.get(), To.get(), &Was));
  // Change, as the arguments of setxattr (a null value: removexattr).
  const struct {
    const char* Name;
    const char* Value;
  } Changes[] = {{"user.a", "2"}, {"user.c", "3"}, {"user.c", nullptr}, {"user.b", nullptr}};
  // Order counts: user.c must be set by the second entry before the third can remove it. Each
  // value is one character, hence the fixed length 1.
  for (const auto& Change : Changes) {
    const int Rc = Change.Value != nullptr
                       ? ::setxattr(Path("image").c_str(), Change.Name, Change.Value, 1, 0)
                       : ::removexattr(Path("image").c_str(), Change.Name);
    ASSERT_EQ(Rc, 0) << Change.Name;
    EXPECT_FALSE(file::SameAttributes(Image.get(), Was)) << Change.Name;
  }
}

TEST_F(AttributesTest, GivesOwnerGroupAndModeAndChecksThem) {
  SKIP_OR_FAIL_IF(::geteuid() != 0) << "gives files to another user, which needs root";
  SKIP_OR_FAIL_IF(!WhyNoStrace().empty()) << WhyNoStrace();
  // Label, the image's owner, group and mode, whether GiveOwner is asked first, the fault strace
  // puts on the calls, whether GiveOwner and GiveMode succeed, the new file's owner and mode.
  const struct {
    const char* Label;
    uid_t Uid;
    gid_t Gid;
    mode_t Mode;
    // When false, GiveOwner is not called and the file stays root's, which makes GiveMode drop the
    // set-user-ID bit: 06755 becomes 02755.
    bool Owner;
    const char* Fault;
    bool OwnerOk, ModeOk;
    uid_t WantUid;
    mode_t WantMode;
  } Cases[] = {
      {"another user's, set-ID bits", 65534, 65534, 06751, true, "", true, true, 65534, 06751},
      {"root's, another group", 0, 65534, 02640, true, "", true, true, 0, 02640},
      {"the owner stays: set-user-ID cleared", 65534, 65534, 06755, false, "", true, true, 0,
       02755},
      {"a change of owner that does nothing", 65534, 65534, 0644, true, "inject=fchown:retval=0",
       false, true, 0, 0644},
      {"a change of mode that does nothing", 0, 0, 0604, true, "inject=fchmod:retval=0", true,
       false, 0, 0600},
  };
  for (const auto& Case : Cases) {
    WriteBytes(Path("image"), {1});
    ASSERT_EQ(::chown(Path("image").c_str(), Case.Uid, Case.Gid), 0);
    // Comes after chown, which clears the set-ID bits of an executable file; the other order would
    // lose the 06000 of 06751.
    ASSERT_EQ(::chmod(Path("image").c_str(), Case.Mode), 0);
    struct stat St {};
    ASSERT_EQ(::stat(Path("image").c_str(), &St), 0);
    ::unlink(Path("new").c_str());
    // Both results travel in one int, so that a traced run can return them too: 1 for the owner, 2
    // for the mode. With fchown faked, the group read back is still not 65534, so GiveOwner fails,
    // GiveMode succeeds and Got is 2.
    const auto Give = [this, &Case, &St] {
      const file::Fd Out(::open(Path("new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      const bool Owner = !Case.Owner || file::GiveOwner(St, Out.get());
      const bool Mode = file::GiveMode(St, Out.get());
      return (Owner ? 1 : 0) | (Mode ? 2 : 0);
    };
    const int Got = *Case.Fault == '\0' ? Give() : TracedHere({Case.Fault}, Give);
    EXPECT_EQ(Got, (Case.OwnerOk ? 1 : 0) | (Case.ModeOk ? 2 : 0)) << Case.Label;
    struct stat New {};
    ASSERT_EQ(::stat(Path("new").c_str(), &New), 0);
    EXPECT_EQ(New.st_uid, Case.WantUid) << Case.Label;
    if (Case.Owner && Case.OwnerOk) {
      EXPECT_EQ(New.st_gid, Case.Gid) << Case.Label;
    }
    EXPECT_EQ(New.st_mode & 07777, Case.WantMode) << Case.Label;
  }
}

// Takes the append-only and immutable flags off `Name` again, so that the test directory goes.
struct Unflag {
  std::string Name;
  ~Unflag() { RunProgram({"chattr", "-a", "-i", Name}); }
};

TEST_F(AttributesTest, TellsAnAppendOnlyOrImmutableFileOrDirectory) {
  SKIP_OR_FAIL_IF(!HaveProgram("chattr")) << "needs chattr (Debian package e2fsprogs)";
  ASSERT_EQ(::mkdir(Path("d").c_str(), 0755), 0);
  WriteBytes(Path("d/f"), {1});
  // Label, file, chattr's flag, how it is opened, whether it is unchangeable.
  const struct {
    const char* Label;
    const char* Name;
    const char* Flag;
    int Flags;
    bool Want;
  } Cases[] = {
      {"plain file", "d/f", "-a", O_RDONLY, false},
      {"append-only file", "d/f", "+a", O_RDONLY, true},
      {"immutable file", "d/f", "+i", O_RDONLY, true},
      {"plain directory", "d", "-i", O_RDONLY, false},
      {"append-only directory", "d", "+a", O_RDONLY, true},
      {"immutable directory held as a path", "d", "+i", O_PATH, true},
      {"plain directory held as a path", "d", "-i", O_PATH, false},
  };
  for (const auto& Case : Cases) {
    // Declared before the flag is set and the descriptor opened, so that it clears the flags at
    // the end of the turn, even when an ASSERT returns early; a flagged file or directory left
    // behind could not be removed.
    const Unflag Undo{Path(Case.Name)};
    RunProgram({"chattr", "-a", "-i", Path(Case.Name)});
    ASSERT_EQ(RunProgram({"chattr", Case.Flag, Path(Case.Name)}).Status, 0) << Case.Label;
    // Opened after the flag is set, which still allows reading. An O_PATH descriptor refuses the
    // ioctl, so those rows take Unchangeable through its statx branch.
    const file::Fd Fh(::open(Path(Case.Name).c_str(), Case.Flags | O_CLOEXEC));
    ASSERT_TRUE(Fh) << Case.Label;
    EXPECT_EQ(file::Unchangeable(Fh.get()), Case.Want) << Case.Label;
  }
}

}  // namespace

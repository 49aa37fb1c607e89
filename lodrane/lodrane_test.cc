// End-to-end runs of the built lodrane program in a fresh directory.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "test.h"

namespace {

const char kUsage[] = "param error\nusage: xxx src1 src2 offset";

class LodraneTest : public TempDirTest {
 protected:
  // Runs lodrane with `Args` in the temporary directory.
  RunResult Lodrane(const std::vector<std::string>& Args) { return RunProgram(Command(Args), Dir); }
  static std::vector<std::string> Command(const std::vector<std::string>& Args) {
    std::vector<std::string> Argv = {LODRANE_BIN};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return Argv;
  }
};

TEST_F(LodraneTest, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  WriteBytes(Path("rom"), Ramp(16));
  const std::vector<std::vector<std::string>> Cases = {
      {}, {"rom"}, {"rom", "rom"}, {"rom", "rom", "0", "extra"}, {"rom", "rom", "0", "a", "b"}};
  for (const auto& Args : Cases) {
    const RunResult R = Lodrane(Args);
    EXPECT_EQ(R.Status, 255) << Args.size() << " arguments";
    EXPECT_EQ(R.Out, kUsage) << Args.size() << " arguments";
  }
  EXPECT_EQ(ReadBytes(Path("rom")), Ramp(16));
}

TEST_F(LodraneTest, BannerShowsTheOffsetAsParsed) {
  // Third argument, offset in the banner. The files do not exist, so each run stops after the
  // banner with the file error.
  const struct {
    const char* Arg;
    const char* Shown;
  } Cases[] = {
      {"8000", "8000"},          {"0x8000", "8000"},
      {"0X8000", "8000"},        {"+8000", "8000"},
      {"08000", "8000"},         {"8000h", "8000"},
      {"  8000", "8000"},        {"-10", "fffffff0"},
      {"FF00", "ff00"},          {"-0", "0"},
      {"100000000", "7fffffff"}, {"80000000", "7fffffff"},
      {"ffffffff", "7fffffff"},  {"-100000000", "80000000"},
      {"-80000000", "80000000"},
  };
  for (const auto& Case : Cases) {
    const RunResult R = Lodrane({"norom", "nosrc", Case.Arg});
    EXPECT_EQ(R.Out, std::string("\nMerging files at ") + Case.Shown + " \n\n File Error\n")
        << "offset \"" << Case.Arg << "\"";
    EXPECT_EQ(R.Status, 1) << "offset \"" << Case.Arg << "\"";
  }
}

TEST_F(LodraneTest, MergesAndKeepsTheLength) {
  // Source length, offset argument, offset, output after the banner.
  const struct {
    size_t SourceSize;
    const char* Arg;
    size_t Off;
    const char* Out;
  } Cases[] = {
      {4096, "8000", 0x8000, "4096 bytes merged\n"},
      {101, "1ff", 0x1ff,
       "warning EVEN offset only !!\nwarning EVEN size only !!\n102 bytes merged\n"},
      {1, "0", 0, "warning EVEN size only !!\n2 bytes merged\n"},
      {0x10000, "0", 0, "65536 bytes merged\n"},
      {2, "fffe", 0xfffe, "2 bytes merged\n"},
  };
  for (const auto& Case : Cases) {
    const Bytes Rom = Ramp(0x10000, 0x80);
    const Bytes Source = Ramp(Case.SourceSize, 0x11);
    WriteBytes(Path("rom.bin"), Rom);
    WriteBytes(Path("src.bin"), Source);
    const RunResult R = Lodrane({"rom.bin", "src.bin", Case.Arg});
    EXPECT_EQ(R.Out, std::string("\nMerging files at ") + Case.Arg + " \n\n" + Case.Out)
        << Case.SourceSize << " bytes at " << Case.Arg;
    EXPECT_EQ(R.Status, 0) << Case.SourceSize << " bytes at " << Case.Arg;
    const Bytes After = ReadBytes(Path("rom.bin"));
    ASSERT_EQ(After.size(), Rom.size()) << Case.SourceSize << " bytes at " << Case.Arg;
    EXPECT_TRUE(After == refmerge(Rom, Source, static_cast<int64_t>(Case.Off),
                                  static_cast<int64_t>(Source.size())))
        << Case.SourceSize << " bytes at " << Case.Arg;
    EXPECT_EQ(ReadBytes(Path("src.bin")), Source);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom.bin", "src.bin"}));
  }
}

TEST_F(LodraneTest, PassesEveryByteValueUnchanged) {
  WriteBytes(Path("rom"), {0x0D, 0x0A, 0x1A, 0x00, 0xFF, 0x0D, 0x0A, 0x1A});
  WriteBytes(Path("src"), {0x1A, 0x0D, 0x0A, 0x00});
  const RunResult R = Lodrane({"rom", "src", "2"});
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(Hex(ReadBytes(Path("rom"))), "0D 0A 0D 1A 00 0A 0A 1A");
}

TEST_F(LodraneTest, MergesAPngImageLikeAnyOtherBytes) {
  // Only quorvin, which takes picture files, refuses a PNG image; here its signature is data.
  WriteBytes(Path("rom"), Bytes(12, 0x77));
  WriteBytes(Path("art.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  const RunResult R = Lodrane({"rom", "art.png", "2"});
  EXPECT_EQ(R.Out, "\nMerging files at 2 \n\n8 bytes merged\n");
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(Hex(ReadBytes(Path("rom"))), "77 77 50 89 47 4E 0A 0D 0A 1A 77 77");
}

TEST_F(LodraneTest, OneFileAsBothImageAndSource) {
  WriteBytes(Path("rom"), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  const RunResult R = Lodrane({"rom", "rom", "0"});
  EXPECT_EQ(R.Out, "\nMerging files at 0 \n\n6 bytes merged\n");
  EXPECT_EQ(Hex(ReadBytes(Path("rom"))), "02 01 04 03 06 05");
}

TEST_F(LodraneTest, NamesBeyondAsciiReachTheFiles) {
  // Names in UTF-8, with letters from beyond any one Windows code page.
  const std::string Rom = "r\u00f6m-\u00c5\u00df.bin";
  const std::string Src = "\u30bd\u30fc\u30b9-\u0436.bin";
  WriteBytes(Path(Rom), Ramp(8));
  WriteBytes(Path(Src), {0xA1, 0xB2});
  const RunResult R = Lodrane({Rom, Src, "2"});
  EXPECT_EQ(R.Out, "\nMerging files at 2 \n\n2 bytes merged\n");
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(Hex(ReadBytes(Path(Rom))), "00 01 B2 A1 04 05 06 07");
  EXPECT_EQ(Entries(), (std::vector<std::string>{Rom, Src}));
}

TEST_F(LodraneTest, FileErrorLeavesTheImageAsItWas) {
  WriteBytes(Path("rom"), Ramp(64));
  WriteBytes(Path("src"), Ramp(8));
  WriteBytes(Path("empty"), {});
  ::mkfifo(Path("fifo").c_str(), 0600);
  std::filesystem::create_directory(Path("dir"));
  // ROM image argument, source argument.
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"missing", "src"},   {"rom", "missing"},   {"missing", "missing"}, {"empty", "src"},
      {"rom", "empty"},     {"fifo", "src"},      {"rom", "fifo"},        {"dir", "src"},
      {"rom", "dir"},       {"/dev/null", "src"}, {"rom", "/dev/zero"},   {"rom", "/dev/null"},
      {"/dev/zero", "src"},
  };
  for (const auto& [Rom, Src] : Cases) {
    const RunResult R = Lodrane({Rom, Src, "8"});
    EXPECT_EQ(R.Out, "\nMerging files at 8 \n\n File Error\n") << Rom << " " << Src;
    EXPECT_EQ(R.Status, 1) << Rom << " " << Src;
  }
  EXPECT_EQ(ReadBytes(Path("rom")), Ramp(64));
  EXPECT_EQ(ReadBytes(Path("empty")), Bytes{});
}

TEST_F(LodraneTest, ImageLongerThanTheLimitIsRefused) {
  WriteBytes(Path("huge"), {});
  ASSERT_EQ(::truncate(Path("huge").c_str(), int64_t{INT32_MAX} + 1), 0);
  WriteBytes(Path("src"), Ramp(8));
  const RunResult R = Lodrane({"huge", "src", "0"});
  EXPECT_EQ(R.Out, "\nMerging files at 0 \n\n File Error\n");
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(std::filesystem::file_size(Path("huge")), uint64_t{INT32_MAX} + 1);
}

TEST_F(LodraneTest, RangeErrorWritesNothing) {
  // Source length, offset argument, offset in the banner, output after the banner.
  const struct {
    size_t SourceSize;
    const char* Arg;
    const char* Shown;
    const char* Out;
  } Cases[] = {
      {8, "3c", "3c", " Range Error: 8 bytes at 3c do not fit in 64 bytes\n"},
      {7, "39", "39", " Range Error: 8 bytes at 39 do not fit in 64 bytes\n"},
      {65, "0", "0", " Range Error: 66 bytes at 0 do not fit in 64 bytes\n"},
      {2, "40", "40", " Range Error: 2 bytes at 40 do not fit in 64 bytes\n"},
      {2, "-2", "fffffffe", " Range Error: 2 bytes at fffffffe do not fit in 64 bytes\n"},
      {3, "-1", "ffffffff", " Range Error: 4 bytes at ffffffff do not fit in 64 bytes\n"},
      {3, "7fffffff", "7fffffff", " Range Error: 4 bytes at 7fffffff do not fit in 64 bytes\n"},
      {3, "-80000000", "80000000", " Range Error: 4 bytes at 80000000 do not fit in 64 bytes\n"},
  };
  for (const auto& Case : Cases) {
    WriteBytes(Path("rom"), Ramp(64));
    WriteBytes(Path("src"), Ramp(Case.SourceSize));
    const RunResult R = Lodrane({"rom", "src", Case.Arg});
    EXPECT_EQ(R.Out, std::string("\nMerging files at ") + Case.Shown + " \n\n" + Case.Out)
        << Case.SourceSize << " bytes at " << Case.Arg;
    EXPECT_EQ(R.Status, 1) << Case.SourceSize << " bytes at " << Case.Arg;
    EXPECT_EQ(ReadBytes(Path("rom")), Ramp(64)) << Case.SourceSize << " bytes at " << Case.Arg;
  }
}

// Tests whose fixture name ends in NativeTest need what only the native programs have (another
// user, strace); the Wine run leaves them out by that name.
class LodraneNativeTest : public LodraneTest {};

TEST_F(LodraneNativeTest, ImageTheUserMayNotWriteIsNotReplaced) {
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  // Run as an unprivileged user in a directory anyone may write to: replacing the directory entry
  // would succeed there, but the image itself is read-only to that user.
  ASSERT_EQ(::chmod(Dir.c_str(), 0777), 0);
  WriteBytes(Path("rom"), Ramp(16));
  WriteBytes(Path("src"), Ramp(4));
  // Modes of their own, whatever the umask: both readable by that user.
  ASSERT_EQ(::chmod(Path("rom").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(Path("src").c_str(), 0644), 0);
  const RunResult R = RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  LODRANE_BIN, "rom", "src", "0"},
                                 Dir);
  EXPECT_EQ(R.Out, "\nMerging files at 0 \n\n4 bytes merged\n Write Error\n");
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(ReadBytes(Path("rom")), Ramp(16));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"}));
}

// The rewrite's failures, each a real fault: the image must stay exactly as it was, with no
// temporary file left beside it.
class LodraneFaultTest : public LodraneTest {
 protected:
  // An image and a source whose lengths no other read or write of a run has.
  void MakeFiles() {
    WriteBytes(Path("rom"), Ramp(4099, 0x30));
    WriteBytes(Path("src"), Ramp(101, 0x90));
  }
  void ExpectUnchanged(const RunResult& R, const std::string& Fault, const std::string& Line) {
    EXPECT_EQ(R.Out,
              "\nMerging files at 10 \n\nwarning EVEN size only !!\n102 bytes merged\n" + Line)
        << Fault;
    EXPECT_EQ(R.Status, 1) << Fault;
    EXPECT_TRUE(ReadBytes(Path("rom")) == Ramp(4099, 0x30)) << Fault << ": the image changed";
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"})) << Fault;
  }
  const std::vector<std::string> Args = {"rom", "src", "10"};
};

// The faults that strace injects.
class LodraneTracedNativeTest : public LodraneFaultTest {
 protected:
  void SetUp() override {
    LodraneFaultTest::SetUp();
    const std::string Why = WhyNoStrace();
    SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  }
};

TEST_F(LodraneTracedNativeTest, FailedRewriteStepsLeaveTheImage) {
  // System call, what identifies the call in a trace, error.
  const struct {
    const char* Syscall;
    const char* Needle;
    const char* Error;
  } Cases[] = {
      {"openat", "O_TMPFILE", "EACCES"},  // creating the temporary file
      {"openat", "O_TMPFILE", "ENOSPC"},
      {"ioctl", "FICLONE", "EIO"},        // cloning the image: an I/O error is no "not supported"
      {"copy_file_range", "", "ENOSPC"},  // copying the bytes outside the merge
      {"copy_file_range", "", "EIO"},
      {"pread64", "/rom>", "EIO"},   // reading the image's byte that the odd last word keeps
      {"pwrite64", "/#", "ENOSPC"},  // writing the merged words
      {"pwrite64", "/#", "EIO"},
      {"flistxattr", "", "EIO"},   // listing the image's attributes: an ACL must not be lost
      {"fsync", "", "EIO"},        // flushing it to disk
      {"linkat", "", "ENOSPC"},    // naming it beside the image
      {"close", "/#", "EIO"},      // closing it
      {"fchmod", "", "EPERM"},     // giving it the image's permission bits
      {"renameat2", "", "EXDEV"},  // putting it in place
      {"renameat2", "", "EACCES"},
  };
  for (const auto& Case : Cases) {
    const std::string Fault = std::string(Case.Syscall) + " " + Case.Error;
    MakeFiles();
    const int When = CallNumber(Command(Args), Dir, Case.Syscall, Case.Needle);
    ASSERT_GT(When, 0) << Fault << ": the call was not found";
    MakeFiles();
    const RunResult R = RunProgram(FailingCall(Command(Args), Case.Syscall, When, Case.Error), Dir);
    ExpectUnchanged(R, Fault, " Write Error\n");
  }
}

TEST_F(LodraneFaultTest, FileSizeLimitLeavesTheImage) {
  MakeFiles();
  ExpectUnchanged(RunProgram(WithFileSizeLimit(Command(Args), 2), Dir), "file-size limit",
                  " Write Error\n");
}

// A small file system mounted for one test and unmounted when it goes out of scope.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& Where, const char* Options) : Where_(Where) {
    std::filesystem::create_directory(Where_);
    Mounted_ = ::mount("tmpfs", Where_.c_str(), "tmpfs", 0, Options) == 0;
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() {
    if (Mounted_) ::umount2(Where_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return Mounted_; }

 private:
  std::string Where_;
  bool Mounted_ = false;
};

TEST_F(LodraneTest, FullFileSystemLeavesTheImage) {
  // 128 KiB hold the 100000-byte image once, but not its new copy beside it.
  const SmallFileSystem Fs(Path("fs"), "size=128k");
  SKIP_OR_FAIL_IF(!Fs.Mounted()) << (::geteuid() == 0 ? "cannot mount a small tmpfs here"
                                                      : "mounts a small tmpfs, which needs root");
  const Bytes Rom = Ramp(100000, 0x21);
  WriteBytes(Path("fs/rom"), Rom);
  WriteBytes(Path("src"), Ramp(64));
  const RunResult R = Lodrane({"fs/rom", "src", "100"});
  EXPECT_EQ(R.Out, "\nMerging files at 100 \n\n64 bytes merged\n Write Error\n");
  EXPECT_EQ(R.Status, 1);
  EXPECT_TRUE(ReadBytes(Path("fs/rom")) == Rom) << "the image changed";
  EXPECT_EQ(std::filesystem::directory_iterator(Path("fs"))->path().filename(), "rom");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("fs")),
                          std::filesystem::directory_iterator()),
            1)
      << "a temporary file was left";
}

TEST_F(LodraneTest, ShortWriteOfTheMergedWordsIsAWriteError) {
  // A small file system with room for the copy of the image's data and for half of the merged
  // words: their write stops short, then fails. A sparse 512 KiB image with 4 KiB of data, 96 KiB
  // merged at 64 KiB, 12 pages left after the copy.
  const SmallFileSystem Fs(Path("fs"), "size=128k");
  SKIP_OR_FAIL_IF(!Fs.Mounted()) << (::geteuid() == 0 ? "cannot mount a small tmpfs here"
                                                      : "mounts a small tmpfs, which needs root");
  const Bytes Data = Ramp(4096, 0x21);
  WriteBytes(Path("fs/rom"), Data);
  ASSERT_EQ(::truncate(Path("fs/rom").c_str(), 512 << 10), 0);
  WriteBytes(Path("src"), Ramp(96 << 10, 0x44));
  struct statvfs Room {};
  ASSERT_EQ(::statvfs(Path("fs").c_str(), &Room), 0);
  const size_t Pages = static_cast<size_t>(Room.f_bavail) * Room.f_frsize / 4096;
  ASSERT_GT(Pages, 13U);
  WriteBytes(Path("fs/filler"), Bytes((Pages - 13) * 4096, 0));
  const Bytes Before = ReadBytes(Path("fs/rom"));
  const RunResult R = Lodrane({"fs/rom", "src", "10000"});
  EXPECT_EQ(R.Out, "\nMerging files at 10000 \n\n98304 bytes merged\n Write Error\n");
  EXPECT_EQ(R.Status, 1);
  EXPECT_TRUE(ReadBytes(Path("fs/rom")) == Before) << "the image changed";
  std::vector<std::string> Left;
  for (const auto& Entry : std::filesystem::directory_iterator(Path("fs")))
    Left.push_back(Entry.path().filename().string());
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<std::string>{"filler", "rom"}));
}

TEST_F(LodraneTracedNativeTest, FailedReadOfTheSourceIsAFileError) {
  // The source is read block by block as the new content is made; a read that fails (or meets
  // the file's end early, RewriteTest) is the file error, and nothing after the banner.
  for (const char* Error : {"EIO", "EINVAL"}) {
    MakeFiles();
    const int When = CallNumber(Command(Args), Dir, "read", "/src>");
    ASSERT_GT(When, 0) << "the source was not read";
    MakeFiles();
    const RunResult R = RunProgram(FailingCall(Command(Args), "read", When, Error), Dir);
    EXPECT_EQ(R.Out, "\nMerging files at 10 \n\n File Error\n") << Error;
    EXPECT_EQ(R.Status, 1) << Error;
    EXPECT_TRUE(ReadBytes(Path("rom")) == Ramp(4099, 0x30)) << Error;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"})) << Error;
  }
}

TEST_F(LodraneTracedNativeTest, OffsetWithoutADigitIsRefusedBeforeAnyFileIsTouched) {
  // The refusal comes before the image or the source is opened, looked at or locked: no call on a
  // file name or a descriptor names either, and the only output is the usage text.
  MakeFiles();
  RunResult R;
  const std::vector<std::string> Lines =
      TraceLines(Command({"rom", "src", "x10"}), Dir, "%file,%desc", &R);
  EXPECT_EQ(R.Out, kUsage);
  EXPECT_EQ(R.Status, 255);
  ASSERT_FALSE(Lines.empty()) << "strace logged nothing";
  for (const std::string& Line : Lines) {
    if (Line.rfind("execve(", 0) == 0) continue;  // the program's own start names its arguments
    EXPECT_EQ(Line.find("\"rom\""), std::string::npos) << Line;
    EXPECT_EQ(Line.find("\"src\""), std::string::npos) << Line;
    EXPECT_EQ(Line.find("/rom>"), std::string::npos) << Line;
    EXPECT_EQ(Line.find("/src>"), std::string::npos) << Line;
  }
  EXPECT_TRUE(ReadBytes(Path("rom")) == Ramp(4099, 0x30));
}

TEST_F(LodraneTracedNativeTest, FailedDirectoryFlushAfterTheRenameIsNoError) {
  // The second fsync is the directory's, after the new content is in place.
  MakeFiles();
  const RunResult R = RunProgram(FailingCall(Command(Args), "fsync", 2, "EIO"), Dir);
  EXPECT_EQ(R.Out, "\nMerging files at 10 \n\nwarning EVEN size only !!\n102 bytes merged\n");
  EXPECT_EQ(R.Status, 0);
  EXPECT_TRUE(ReadBytes(Path("rom")) == refmerge(Ramp(4099, 0x30), Ramp(101, 0x90), 0x10, 101));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"}));
}

TEST_F(LodraneTracedNativeTest, ImageChangedSinceItWasReadIsNotWritten) {
  // The run is stopped after the rewrite's first look at the image while another process appends
  // a byte to it. With a lease the append waits for the run to end; without, it is done before
  // the run goes on.
  MakeFiles();
  const int When = CallNumber(Command(Args), Dir, "newfstatat", "AT_SYMLINK_NOFOLLOW");
  ASSERT_GT(When, 0);
  MakeFiles();
  StoppedRun Run(Command(Args), Dir, "newfstatat", When);
  std::string State;
  const pid_t Pid = Run.Stopped(&State);
  ASSERT_GT(Pid, 0) << "the run did not stop at its first look at the image; " << State;
  Child Append({"sh", "-c", "printf Z >> rom"}, Dir);
  while (Append.Running() && !LeaseBreaking(Pid, 0.05)) {
  }
  const RunResult R = Run.Finish();
  EXPECT_EQ(Append.Wait().Status, 0);
  EXPECT_EQ(
      R.Out,
      "\nMerging files at 10 \n\nwarning EVEN size only !!\n102 bytes merged\n Write Error\n");
  EXPECT_EQ(R.Status, 1);
  Bytes Want = Ramp(4099, 0x30);
  Want.push_back('Z');
  EXPECT_TRUE(ReadBytes(Path("rom")) == Want);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"}));
}

}  // namespace

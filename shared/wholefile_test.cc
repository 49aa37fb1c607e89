#include "wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "test.h"

namespace {

class WholeFileTest : public TempDirTest {};

// Merges `Source` (a file when `FromFile`, else a buffer of `Source` plus `After`) into image
// `Name` at `Off` through every step of the rewrite; returns the first step's result that failed.
WriteResult MergeInto(const std::string& Name, const std::string& SourceName, const Bytes& Data,
                      const Bytes& After, bool FromFile, int32_t Off) {
  Image Img;
  const int32_t Size1 = openimage(Name.c_str(), &Img);
  if (Size1 < 0) return kReadFailed;
  Source Src;
  Bytes Held = Data;
  Held.insert(Held.end(), After.begin(), After.end());
  if (FromFile) {
    if (opensource(SourceName.c_str(), &Src) != static_cast<int32_t>(Data.size()))
      return kReadFailed;
  } else {
    buffersource(Held.data(), static_cast<int32_t>(Held.size()), &Src);
  }
  const MergePlan Plan = planmerge(Size1, Off, static_cast<int32_t>(Data.size()));
  if (!Plan.Fits) return kWriteFailed;
  Rewrite New;
  WriteResult Result = newcontent(Img, Plan, &Src, &New);
  if (Result == kWriteOk) Result = finishfile(Img, &New);
  if (Result == kWriteOk) Result = writefile(Img, &New);
  return Result;
}

TEST_F(WholeFileTest, RewriteLaysTheWordsAndKeepsTheRest) {
  // Blocks of the copy and of the merged words are 4 MiB: sources on either side of that, at
  // even and odd offsets, from a file and from a buffer with a byte after the data.
  std::mt19937 Gen(20261222);
  // Label, image length, source length, offset, source from a file, bytes after the data.
  const struct {
    const char* Label;
    size_t RomSize, SourceSize;
    int32_t Off;
    bool FromFile;
    size_t After;
  } Cases[] = {
      {"small, even", 64, 16, 8, true, 0},
      {"small, odd length and offset", 64, 15, 9, true, 0},
      {"odd length from a buffer", 64, 15, 8, false, 1},
      {"odd length from a buffer with no byte after it", 64, 15, 8, false, 0},
      {"the whole image", 64, 64, 0, true, 0},
      {"across blocks, odd", (size_t{9} << 20) + 5, (size_t{4} << 20) + 3, 1, true, 0},
      {"across blocks, buffer", (size_t{9} << 20), (size_t{8} << 20) + 1, 2, false, 1},
  };
  for (const auto& Case : Cases) {
    const Bytes Rom = RandomBytes(Case.RomSize, Gen);
    const Bytes Source = RandomBytes(Case.SourceSize, Gen);
    const Bytes After = RandomBytes(Case.After, Gen);
    WriteBytes(Path("rom"), Rom);
    WriteBytes(Path("src"), Source);
    ASSERT_EQ(::chmod(Path("rom").c_str(), 0640), 0);
    ASSERT_EQ(MergeInto(Path("rom"), Path("src"), Source, After, Case.FromFile, Case.Off), kWriteOk)
        << Case.Label;
    Bytes Data = Source;
    Data.insert(Data.end(), After.begin(), After.end());
    const Bytes Got = ReadBytes(Path("rom"));
    EXPECT_EQ(
        FirstDifference(Got, refmerge(Rom, Data, Case.Off, static_cast<int64_t>(Source.size()))),
        -1)
        << Case.Label;
    struct stat St {};
    ASSERT_EQ(::stat(Path("rom").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0640u) << Case.Label;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"})) << Case.Label;
  }
}

TEST_F(WholeFileTest, RewriteThroughALinkKeepsTheLink) {
  std::filesystem::create_directory(Path("real"));
  WriteBytes(Path("real/rom"), Bytes(4, 0));
  std::filesystem::create_symlink("real/rom", Path("link"));
  ASSERT_EQ(MergeInto(Path("link"), "", {1, 2, 3, 4}, {}, false, 0), kWriteOk);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  EXPECT_EQ(Hex(ReadBytes(Path("real/rom"))), "02 01 04 03");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link", "real"}));
  EXPECT_EQ(std::filesystem::directory_iterator(Path("real"))->path().filename(), "rom");
}

TEST_F(WholeFileTest, RewriteRefusesAnImageChangedOrReplacedMeanwhile) {
  // Label, the shell commands by which another program changes the image between its opening and
  // its replacement, and the image it leaves. An open for writing waits for the run's lease on
  // the image: the rewrite goes on once the change is done or the lease is breaking, and the
  // change lands once the image is let go.
  const struct {
    const char* Label;
    const char* Change;
    Bytes Want;
  } Cases[] = {
      {"grown", "printf '\\007' >>rom", {0, 0, 0, 0, 0, 0, 0, 0, 7}},
      {"written in place at its length",
       "printf '\\007' | dd of=rom conv=notrunc status=none",
       {7, 0, 0, 0, 0, 0, 0, 0}},
      {"replaced by another file", "printf '\\007\\007' >new && mv new rom", {7, 7}},
  };
  // True while this process holds a lease that another open is breaking.
  const auto Breaking = [] {
    std::ifstream Locks("/proc/locks");
    const std::string Holder = " " + std::to_string(::getpid()) + " ";
    for (std::string Line; std::getline(Locks, Line);) {
      if (Line.find("BREAKING") != std::string::npos && Line.find(Holder) != std::string::npos)
        return true;
    }
    return false;
  };
  for (const auto& Case : Cases) {
    WriteBytes(Path("rom"), Bytes(8, 0));
    auto Img = std::make_unique<Image>();
    ASSERT_EQ(openimage(Path("rom").c_str(), Img.get()), 8) << Case.Label;
    const Bytes Data = {1, 2};
    Source Src;
    buffersource(Data.data(), 2, &Src);
    auto New = std::make_unique<Rewrite>();
    ASSERT_EQ(newcontent(*Img, planmerge(8, 0, 2), &Src, New.get()), kWriteOk) << Case.Label;
    ASSERT_EQ(finishfile(*Img, New.get()), kWriteOk) << Case.Label;
    Child Other({"sh", "-c", Case.Change}, Dir);
    while (Other.Running() && !Breaking())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(writefile(*Img, New.get()), kWriteChanged) << Case.Label;
    New.reset();
    Img.reset();
    EXPECT_EQ(Other.Wait().Status, 0) << Case.Label;
    EXPECT_EQ(ReadBytes(Path("rom")), Case.Want) << Case.Label << ": the other change was lost";
    EXPECT_EQ(Entries(), std::vector<std::string>{"rom"})
        << Case.Label << ": a temporary file was left";
  }
}

TEST_F(WholeFileTest, CreatefileMakesOrReplacesAWholeFile) {
  const mode_t Mask = ::umask(022);
  const Bytes First = Ramp(10);
  const Bytes Second = Ramp(3, 0x40);
  EXPECT_EQ(createfile(Path("out").c_str(), First.data(), 10), kWriteOk);
  EXPECT_EQ(ReadBytes(Path("out")), First);
  struct stat St {};
  EXPECT_EQ(::stat(Path("out").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0644u);
  // A replacement of another length keeps the old file's permission bits.
  ASSERT_EQ(::chmod(Path("out").c_str(), 0600), 0);
  EXPECT_EQ(createfile(Path("out").c_str(), Second.data(), 3), kWriteOk);
  EXPECT_EQ(ReadBytes(Path("out")), Second);
  EXPECT_EQ(::stat(Path("out").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
  EXPECT_EQ(createfile(Path("nodir/out").c_str(), First.data(), 10), kWriteFailed);
  ::umask(Mask);
  EXPECT_EQ(Entries(), std::vector<std::string>{"out"});
}

}  // namespace

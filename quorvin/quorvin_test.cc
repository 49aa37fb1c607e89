// End-to-end runs of the built quorvin program in a fresh directory.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test.h"

namespace {

class QuorvinTest : public TempDirTest {
 protected:
  // Runs quorvin with `Args` in the temporary directory.
  RunResult Quorvin(const std::vector<std::string>& Args) {
    std::vector<std::string> Argv = {QUORVIN_BIN};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return RunProgram(Argv, Dir);
  }
};

std::string Banner(const std::string& Shown) {
  return "\nMerging PICTURE to ROM at " + Shown + " \n\n";
}

// A picture file: 32 bytes of EE, palette entry i = (16i, 8i, 255 - 16i), then `Pixels`.
Bytes Picture(const Bytes& Pixels) {
  Bytes File(32, 0xEE);
  for (int i = 0; i < 16; ++i) {
    File.insert(File.end(), {static_cast<uint8_t>(16 * i), static_cast<uint8_t>(8 * i),
                             static_cast<uint8_t>(255 - 16 * i)});
  }
  File.insert(File.end(), Pixels.begin(), Pixels.end());
  return File;
}

// Pixel values 0..15 counting up.
Bytes Pixels(size_t Count) {
  Bytes P(Count);
  for (size_t k = 0; k < Count; ++k) P[k] = static_cast<uint8_t>(k % 16);
  return P;
}

// `Rom` after quorvin merged picture file `File` at `Off`, by the plain rules.
Bytes Received(const Bytes& Rom, const Bytes& File, int64_t Off) {
  int64_t Length = 0;
  const Bytes Converted = refconvert(File, &Length);
  return refmerge(Rom, Converted, Off, Length);
}

TEST_F(QuorvinTest, WorkedExampleReachesTheImageLowByteFirst) {
  Bytes File(32, 0xEE);
  const uint8_t Palette[16][3] = {
      {255, 128, 8},  {8, 8, 8}, {7, 7, 7}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
      {255, 255, 255}};
  for (const auto& Entry : Palette) File.insert(File.end(), Entry, Entry + 3);
  File.insert(File.end(), {0x01, 0x0F, 0x03, 0xF5});
  WriteBytes(Path("pic"), File);
  WriteBytes(Path("rom"), Bytes(40, 0x77));
  const RunResult R = Quorvin({"rom", "pic", "4"});
  EXPECT_EQ(R.Out, Banner("4") + "34 bytes merged\n");
  EXPECT_EQ(R.Status, 0);
  Bytes Want = {0x77, 0x77, 0x77, 0x77, 0x02, 0xFC, 0x42, 0x08};
  Want.resize(34, 0x00);
  Want.insert(Want.end(), {0xFE, 0xFF, 0x25, 0x1F, 0x77, 0x77});
  EXPECT_EQ(Hex(ReadBytes(Path("rom"))), Hex(Want));
  EXPECT_EQ(ReadBytes(Path("pic")), File) << "the picture file was written";
}

TEST_F(QuorvinTest, MergesTheConvertedPicture) {
  // Pixel count, offset argument, offset, output after the banner.
  const struct {
    size_t Count;
    const char* Arg;
    size_t Off;
    const char* Out;
  } Cases[] = {
      {8192, "8000", 0x8000, "4128 bytes merged\n"},
      {8192, "1ff", 0x1ff, "warning EVEN offset only !!\n4128 bytes merged\n"},
      {0, "0", 0, "32 bytes merged\n"},
      {1, "0", 0, "32 bytes merged\n"},
      {4, "fffa", 0xfffa, " Range Error: 34 bytes at fffa do not fit in 65536 bytes\n"},
  };
  for (const auto& Case : Cases) {
    const Bytes Rom = Ramp(0x10000, 0x40);
    const Bytes File = Picture(Pixels(Case.Count));
    WriteBytes(Path("rom"), Rom);
    WriteBytes(Path("pic"), File);
    const RunResult R = Quorvin({"rom", "pic", Case.Arg});
    EXPECT_EQ(R.Out, Banner(Case.Arg) + Case.Out) << Case.Count << " pixels at " << Case.Arg;
    const bool Fits = Case.Out[0] != ' ';
    EXPECT_EQ(R.Status, Fits ? 0 : 1) << Case.Count << " pixels at " << Case.Arg;
    const Bytes Want = Fits ? Received(Rom, File, static_cast<int64_t>(Case.Off)) : Rom;
    EXPECT_TRUE(ReadBytes(Path("rom")) == Want) << Case.Count << " pixels at " << Case.Arg;
    EXPECT_EQ(ReadBytes(Path("pic")), File) << Case.Count << " pixels at " << Case.Arg;
  }
}

TEST_F(QuorvinTest, OddConvertedLengthTakesTheByteAfterIt) {
  // Pixels, the two image bytes of the last word. Two pixels give a 33-byte converted picture,
  // whose last word is completed by the picture file's own byte 33 (palette entry 0's G, 00);
  // three pixels complete it with the unpaired third pixel in the high half.
  const struct {
    Bytes Pixels;
    uint8_t Low, High;
  } Cases[] = {
      {{0x01, 0x02}, 0x00, 0x12},
      {{0x01, 0x02, 0x0B}, 0xB0, 0x12},
  };
  for (const auto& Case : Cases) {
    WriteBytes(Path("rom"), Bytes(0x8040, 0x77));
    WriteBytes(Path("pic"), Picture(Case.Pixels));
    const RunResult R = Quorvin({"rom", "pic", "8000"});
    EXPECT_EQ(R.Out, Banner("8000") + "warning EVEN size only !!\n34 bytes merged\n")
        << Hex(Case.Pixels);
    const Bytes After = ReadBytes(Path("rom"));
    ASSERT_EQ(After.size(), 0x8040u);
    EXPECT_EQ(Hex({After[0x8020], After[0x8021], After[0x8022]}), Hex({Case.Low, Case.High, 0x77}))
        << Hex(Case.Pixels);
  }
}

TEST_F(QuorvinTest, PacksAcrossBlocksAndAtEveryEnd) {
  // Pixel counts for each remainder on division by 4 (an odd converted length completed by the
  // file's own byte, in the head or among the pixels, or by the unpaired pixel), and counts whose
  // converted picture ends just before, on and after the end of the merge's first 128 KiB block;
  // every byte value among the pixels.
  std::mt19937 Gen(20261224);
  // Pixel count, offset argument.
  const struct {
    size_t Count;
    const char* Arg;
  } Cases[] = {
      {2, "100"},      {3, "100"},      {6, "101"},      {7, "100"},      {94, "100"},
      {95, "101"},     {98, "100"},     {99, "100"},     {262078, "100"}, {262080, "101"},
      {262082, "100"}, {262083, "100"}, {524164, "100"}, {524167, "101"},
  };
  const Bytes Rom = RandomBytes(size_t{300} << 10, Gen);
  for (const auto& Case : Cases) {
    const Bytes File = Picture(RandomBytes(Case.Count, Gen));
    WriteBytes(Path("rom"), Rom);
    WriteBytes(Path("pic"), File);
    const RunResult R = Quorvin({"rom", "pic", Case.Arg});
    const RefRun Want = refrun(true, Rom, File, Case.Arg);
    EXPECT_EQ(R.Out, Want.Out) << Case.Count << " pixels";
    EXPECT_EQ(R.Status, 0) << Case.Count << " pixels";
    const Bytes After = ReadBytes(Path("rom"));
    EXPECT_EQ(FirstDifference(After, Want.Rom), -1) << Case.Count << " pixels";
  }
}

TEST_F(QuorvinTest, RefusesWhatIsNoPicture) {
  // Picture file length (0: missing), output after the banner.
  const struct {
    int Size;
    const char* Out;
  } Cases[] = {
      {-1, " File Error\n"},
      {0, " File Error\n"},
      {1, " Picture Error: 1 bytes, shorter than the 80-byte head\n"},
      {79, " Picture Error: 79 bytes, shorter than the 80-byte head\n"},
  };
  for (const auto& Case : Cases) {
    WriteBytes(Path("rom"), Ramp(256));
    if (Case.Size >= 0) WriteBytes(Path("pic"), Ramp(static_cast<size_t>(Case.Size)));
    const RunResult R = Quorvin({"rom", Case.Size < 0 ? "missing" : "pic", "0"});
    EXPECT_EQ(R.Out, Banner("0") + Case.Out) << Case.Size << " bytes";
    EXPECT_EQ(R.Status, 1) << Case.Size << " bytes";
    EXPECT_EQ(ReadBytes(Path("rom")), Ramp(256)) << Case.Size << " bytes";
  }
}

// A small PNG image as a PNG encoder writes it: the signature, a 1x1 grey IHDR chunk, an IDAT
// chunk, the IEND chunk (67 bytes), then `Extra` bytes of a trailer.
Bytes PngImage(size_t Extra) {
  Bytes File = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Each chunk: its length, its type, its data, its CRC.
  const Bytes Header = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,    0,    0,    1,   0,
                        0, 0, 1, 8,  0,   0,   0,   0,   0x3A, 0x7E, 0x9B, 0x55};
  const Bytes Data = {0,    0, 0, 10, 'I', 'D', 'A', 'T',  0x78, 0x9C, 0x63,
                      0x60, 0, 0, 0,  2,   0,   1,   0x48, 0xAF, 0xA4, 0x71};
  const Bytes End = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  for (const Bytes* Chunk : {&Header, &Data, &End})
    File.insert(File.end(), Chunk->begin(), Chunk->end());
  const Bytes Trailer = Ramp(Extra);
  File.insert(File.end(), Trailer.begin(), Trailer.end());
  return File;
}

TEST_F(QuorvinTest, RefusesAPngImage) {
  // A PNG image is told as such whether it is shorter than the head or not; a file that only
  // begins like one is a picture file.
  Bytes NotPng = PngImage(400);
  NotPng[7] = 0x0B;
  // The second file, output after the banner.
  const struct {
    Bytes File;
    const char* Out;
  } Cases[] = {
      {PngImage(0), " Picture Error: a PNG image, not a picture file\n"},
      {PngImage(400), " Picture Error: a PNG image, not a picture file\n"},
      {NotPng, "warning EVEN size only !!\n226 bytes merged\n"},
  };
  for (const auto& Case : Cases) {
    WriteBytes(Path("rom"), Ramp(512));
    WriteBytes(Path("art.png"), Case.File);
    const RunResult R = Quorvin({"rom", "art.png", "40"});
    EXPECT_EQ(R.Out, Banner("40") + Case.Out) << Case.File.size() << " bytes";
    const RefRun Want = refrun(true, Ramp(512), Case.File, "40");
    EXPECT_EQ(R.Status, Want.Status) << Case.File.size() << " bytes";
    EXPECT_EQ(ReadBytes(Path("rom")), Want.Rom) << Case.File.size() << " bytes";
    EXPECT_EQ(Entries(), (std::vector<std::string>{"art.png", "rom"}));
  }
}

TEST_F(QuorvinTest, EveryLengthShorterThanTheHeadIsAPictureError) {
  WriteBytes(Path("rom"), Ramp(256));
  for (size_t Size = 1; Size < 80; ++Size) {
    Bytes File = Picture({});
    File.resize(Size);
    WriteBytes(Path("pic"), File);
    const RunResult R = Quorvin({"rom", "pic", "0"});
    EXPECT_EQ(R.Out, Banner("0") + " Picture Error: " + std::to_string(Size) +
                         " bytes, shorter than the 80-byte head\n")
        << Size << " bytes";
    EXPECT_EQ(R.Status, 1) << Size << " bytes";
    EXPECT_EQ(ReadBytes(Path("pic")), File) << Size << " bytes";
  }
  EXPECT_EQ(ReadBytes(Path("rom")), Ramp(256));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"pic", "rom"}));
}

TEST_F(QuorvinTest, WhatIsNoRegularFileIsAFileError) {
  WriteBytes(Path("rom"), Ramp(256));
  WriteBytes(Path("pic"), Picture(Pixels(8)));
  ::mkfifo(Path("fifo").c_str(), 0600);
  std::filesystem::create_directory(Path("dir"));
  // ROM image argument, picture argument.
  const std::pair<const char*, const char*> Cases[] = {
      {"fifo", "pic"},      {"rom", "fifo"},      {"dir", "pic"},       {"rom", "dir"},
      {"/dev/null", "pic"}, {"rom", "/dev/null"}, {"/dev/zero", "pic"}, {"rom", "/dev/zero"},
  };
  for (const auto& [Rom, Pic] : Cases) {
    const RunResult R = Quorvin({Rom, Pic, "0"});
    EXPECT_EQ(R.Out, Banner("0") + " File Error\n") << Rom << " " << Pic;
    EXPECT_EQ(R.Status, 1) << Rom << " " << Pic;
  }
  EXPECT_EQ(ReadBytes(Path("rom")), Ramp(256));
  EXPECT_EQ(ReadBytes(Path("pic")), Picture(Pixels(8)));
}

TEST_F(QuorvinTest, CommandLineAsTheFileMergerHasIt) {
  WriteBytes(Path("rom"), Ramp(64));
  EXPECT_EQ(Quorvin({"rom", "pic"}).Out, "param error\nusage: xxx src1 src2 offset");
  EXPECT_EQ(Quorvin({"rom", "pic"}).Status, 255);
  EXPECT_EQ(Quorvin({"missing", "pic", "-10"}).Out, Banner("fffffff0") + " File Error\n");
  EXPECT_EQ(Quorvin({"missing", "pic", "0x8000"}).Out, Banner("8000") + " File Error\n");
  EXPECT_EQ(ReadBytes(Path("rom")), Ramp(64));
}

TEST_F(QuorvinTest, OneFileAsBothImageAndPicture) {
  const Bytes File = Picture(Pixels(4));
  WriteBytes(Path("rom"), File);
  const RunResult R = Quorvin({"rom", "rom", "2"});
  EXPECT_EQ(R.Out, Banner("2") + "34 bytes merged\n");
  EXPECT_EQ(Hex(ReadBytes(Path("rom"))), Hex(Received(File, File, 2)));
}

// Tests whose fixture name ends in NativeTest need what only the native programs have (strace);
// the Wine run leaves them out by that name.
class QuorvinNativeTest : public QuorvinTest {};

TEST_F(QuorvinNativeTest, FailedRewriteLeavesTheImage) {
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  WriteBytes(Path("rom"), Ramp(256));
  WriteBytes(Path("pic"), Picture(Pixels(8)));
  const RunResult R =
      RunProgram(FailingCall({QUORVIN_BIN, "rom", "pic", "0"}, "renameat2", 1, "EIO"), Dir);
  EXPECT_EQ(R.Out, Banner("0") + "36 bytes merged\n Write Error\n");
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(ReadBytes(Path("rom")), Ramp(256));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"pic", "rom"}));
}

// The position of process `Pid` in the file `Name` it has open, or -1 when it has none open.
long PositionIn(pid_t Pid, const std::string& Name) {
  const std::string Proc = "/proc/" + std::to_string(Pid);
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator(Proc + "/fd", Error)) {
    if (std::filesystem::read_symlink(Entry.path(), Error) != Name) continue;
    std::ifstream Info(Proc + "/fdinfo/" + Entry.path().filename().string());
    std::string Field;
    long Pos = -1;
    if (Info >> Field >> Pos && Field == "pos:") return Pos;
  }
  return -1;
}

TEST_F(QuorvinNativeTest, PictureThatShrinksWhileItIsReadIsAFileError) {
  // 600,000 pixels, which the merge reads in three blocks. The run is stopped (strace delivers
  // SIGSTOP as the first block's read returns) and the picture file cut meanwhile: below what was
  // read, so that the next read finds its end at once, or part way into the next block.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  const Bytes File = Picture(Pixels(600000));
  const Bytes Rom = Ramp(size_t{1} << 20);
  WriteBytes(Path("rom"), Rom);
  WriteBytes(Path("pic"), File);
  const std::vector<std::string> Argv = {QUORVIN_BIN, "rom", "pic", "0"};
  // The number of the read that brings the first block (the second read of the picture), and
  // the bytes read up to its end.
  int Reads = 0;
  int FirstBlock = 0;
  int OfPicture = 0;
  long Read = 0;
  for (const std::string& Line : TraceLines(Argv, Dir, "read")) {
    if (Line.rfind("read(", 0) != 0) continue;
    ++Reads;
    if (Line.find("/pic>") == std::string::npos || FirstBlock > 0) continue;
    Read += std::strtol(Line.c_str() + Line.rfind("= ") + 2, nullptr, 10);
    if (++OfPicture == 2) FirstBlock = Reads;
  }
  ASSERT_GT(FirstBlock, 0) << "the picture was not read in blocks";
  ASSERT_LT(Read, static_cast<long>(File.size()));
  for (const off_t Cut : {off_t{1000}, off_t{400000}}) {
    WriteBytes(Path("rom"), Rom);
    WriteBytes(Path("pic"), File);
    Child Run(Traced({"-o", "/dev/null", "-e", "trace=read", "-e",
                      "inject=read:signal=SIGSTOP:when=" + std::to_string(FirstBlock)},
                     Argv),
              Dir);
    const pid_t Pid = Run.Tracee();
    // From the moment the first block is read the program makes no call until it is continued.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PositionIn(Pid, Path("pic")) != Read && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool Stopped = PositionIn(Pid, Path("pic")) == Read;
    EXPECT_TRUE(Stopped) << "cut to " << Cut << ": " << ProcessState(Pid);
    EXPECT_EQ(::truncate(Path("pic").c_str(), Cut), 0);
    // A continue that comes while strace still passes the stop on is followed by the stop; it is
    // sent again until the program reads on.
    while (Stopped && PositionIn(Pid, Path("pic")) == Read &&
           std::chrono::steady_clock::now() < Deadline) {
      ::kill(Pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const RunResult R = Run.Wait();
    EXPECT_EQ(R.Out, Banner("0") + " File Error\n") << "cut to " << Cut;
    EXPECT_EQ(R.Status, 1) << "cut to " << Cut;
    EXPECT_TRUE(ReadBytes(Path("rom")) == Rom) << "cut to " << Cut;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"pic", "rom"})) << "cut to " << Cut;
  }
}

}  // namespace

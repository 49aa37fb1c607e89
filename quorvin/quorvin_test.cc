// End-to-end runs of the built quorvin program in a fresh directory.
#include <sys/stat.h>

#include <filesystem>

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

}  // namespace

// End-to-end runs of rompic find on ROM images that the built quorvin merged pictures into.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "find.h"
#include "test.h"
#include "testpng.h"

namespace {

// Each test writes its pictures and a ROM image into the temporary directory, has quorvin merge
// the pictures at known offsets, and compares the text and status of rompic find with what those
// offsets imply. The files in that directory are the state the helpers share, so a picture must be
// written before Merge names it.
class RompicFindTest : public TempDirTest {
 protected:
  // Runs `Bin` with `Args` in the temporary directory; Out holds its standard output and error.
  RunResult Run(const char* Bin, const std::vector<std::string>& Args) {
    // The second sh becomes $0, so that "$@" begins with Bin. The exec replaces the shell, which
    // makes the status the program's own, and messages on standard error land in the same text as
    // the matches.
    std::vector<std::string> Argv = {"sh", "-c", "exec \"$@\" 2>&1", "sh", Bin};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return RunProgram(Argv, Dir);
  }
  RunResult Rompic(const std::vector<std::string>& Args) { return Run(ROMPIC_BIN, Args); }
  // Merges picture file `Picture` into `Rom` at hexadecimal `Off` with quorvin.
  void Merge(const std::string& Rom, const std::string& Picture, int64_t Off) {
    const RunResult R = Run(QUORVIN_BIN, {Rom, Picture, Hex(Off)});
    // A failed ASSERT returns from Merge alone, not from the test that called it; a caller that
    // must stop has to ask HasFatalFailure.
    ASSERT_EQ(R.Status, 0) << R.Out;
  }
  // `Off` in lowercase hexadecimal, as find prints it.
  static std::string Hex(int64_t Off) {
    // Room for the 16 hexadecimal digits of a 64-bit value and the terminating zero.
    char Text[24];
    (void)std::snprintf(Text, sizeof Text, "%llx", static_cast<unsigned long long>(Off));
    return Text;
  }
};

// 64 pixels that use every index, in no period shorter than the picture.
Bytes SixtyFour() {
  Bytes Pixels;
  // The term k / 8 * 3 shifts each row of 8 by 3 more. Without it the indices would repeat after
  // 16 pixels, as 7 * 16 is a multiple of 16; with it pixel 0 is 0 and pixel 16 is (112 + 6) % 16
  // = 6.
  for (int k = 0; k < 64; ++k) Pixels.push_back(static_cast<uint8_t>((k * 7 + k / 8 * 3) % 16));
  return Pixels;
}

// A picture file of `Pixels` whose palette entries count up from `First`.
Bytes Picture(const Bytes& Pixels, uint8_t First = 0x40) {
  // A head of 32 zero bytes and 48 palette bytes (16 entries of 3) put the first pixel at byte 80,
  // which the run picture below relies on.
  Bytes File(32, 0);
  const Bytes Palette = Ramp(48, First);
  File.insert(File.end(), Palette.begin(), Palette.end());
  File.insert(File.end(), Pixels.begin(), Pixels.end());
  return File;
}

// The renumbering of index i to 5 i + 3: every index onto another.
uint8_t Renumbered(uint8_t I) { return static_cast<uint8_t>((I * 5 + 3) % 16); }

TEST_F(RompicFindTest, PlantedPicturesArePrintedExactlyWhereTheyLie) {
  // The fixed seed starts the generator in the same state in every run, so a failure can be
  // repeated.
  std::mt19937 Gen(28);
  const Bytes Random = RandomBytes(4096, Gen);
  WriteBytes(Path("pic.pic"), Picture(SixtyFour()));
  WriteBytes(Path("other.pic"), Picture(SixtyFour(), 0x90));  // other colours
  Bytes Pixels = SixtyFour();
  for (uint8_t& P : Pixels) P = Renumbered(P);
  WriteBytes(Path("renumbered.pic"), Picture(Pixels, 0x90));
  // Two pixels go into a byte, so these 8 become 4 equal bytes, which look the same whatever their
  // order within a word.
  WriteBytes(Path("periodic.pic"), Picture({1, 2, 1, 2, 1, 2, 1, 2}));  // pixels 12 12 12 12
  WriteBytes(Path("run.pic"), [] {
    Bytes Run = Picture(Bytes(12, 1), 0);
    // Starts at byte 80, past the head, and turns every second 1 into a 2. The 6 packed bytes hold
    // the 4 of periodic.pic at 3 starts, 0, 1 and 2, hence the matches at 520, 521 and 522 for a
    // merge at 500.
    for (size_t k = 80; k < Run.size(); k += 2) Run[k + 1] = 2;  // 12 12 12 12 12 12
    return Run;
  }());
  std::string Renumbering;
  for (uint8_t I = 0; I < 16; ++I) {
    // Written as find prints it, the picture's index before the = and the ROM image's after it:
    // 0=3 1=8 2=13 and so on.
    Renumbering += (I == 0 ? "" : " ") + std::to_string(I) + "=" + std::to_string(Renumbered(I));
  }
  // The picture of 64 pixels merges 64 bytes: 32 of colour words, 32 of pixels.
  const int64_t Last = 4096 - 64;
  // Label, the merges (picture, offset), bytes then changed (offset, exclusive or), find's
  // arguments, its output, its status.
  const struct {
    const char* Label;
    // Pixels lie 32 bytes after the merge's offset, so a merge at 201 is reported as 221 by
    // --pixels. For --align, 100 is 256, even but no multiple of 3, while 2a3 is 675, which is odd
    // and 3 * 225.
    std::vector<std::pair<const char*, int64_t>> Merges;
    // Adding 32 or more to the merge's offset reaches a pixel byte, less a colour word. A word's
    // lowest bit counts when the whole picture is sought, but --palette ignores it, as the two
    // kinds of case show; its second bit counts there too.
    std::vector<std::pair<int64_t, uint8_t>> Changes;
    std::vector<std::string> Args;
    std::string Out;
    int Status;
  } Cases[] = {
      {"even, odd and the last offset that fits",
       {{"pic.pic", 0x100}, {"pic.pic", 0x2A3}, {"pic.pic", Last}},
       {},
       {"pic.pic", "rom.bin"},
       "100 picture\n2a3 picture\n" + Hex(Last) + " picture\n",
       0},
      {"at offset 0", {{"pic.pic", 0}}, {}, {"pic.pic", "rom.bin"}, "0 picture\n", 0},
      {"one pixel changed",
       {{"pic.pic", 0x100}},
       {{0x100 + 32 + 9, 0x01}},
       {"pic.pic", "rom.bin"},
       "rompic: pic.pic: not found in rom.bin\n",
       1},
      {"one colour word's lowest bit set",
       {{"pic.pic", 0x100}},
       {{0x100 + 6, 0x01}},
       {"pic.pic", "rom.bin"},
       "rompic: pic.pic: not found in rom.bin\n",
       1},
      {"--align 2",
       {{"pic.pic", 0x100}, {"pic.pic", 0x2A3}},
       {},
       {"--align", "2", "pic.pic", "rom.bin"},
       "100 picture\n",
       0},
      {"--align 3",
       {{"pic.pic", 0x100}, {"pic.pic", 0x2A3}},
       {},
       {"--align", "3", "pic.pic", "rom.bin"},
       "2a3 picture\n",
       0},
      {"--pixels under other colours",
       {{"other.pic", 0x201}},
       {},
       {"--pixels", "pic.pic", "rom.bin"},
       "221 pixels\n",
       0},
      {"other colours are no picture",
       {{"other.pic", 0x201}},
       {},
       {"pic.pic", "rom.bin"},
       "rompic: pic.pic: not found in rom.bin\n",
       1},
      {"--pixels: one pixel changed",
       {{"other.pic", 0x201}},
       {{0x201 + 32 + 31, 0x10}},
       {"--pixels", "pic.pic", "rom.bin"},
       "rompic: pic.pic: not found in rom.bin\n",
       1},
      {"--any-palette: a renumbered copy",
       {{"renumbered.pic", 0x301}, {"pic.pic", 0x600}},
       {},
       {"--any-palette", "pic.pic", "rom.bin"},
       "321 pixels " + Renumbering + "\n620 pixels 0=0 1=1 2=2 3=3 4=4 5=5 6=6 7=7 8=8 9=9 " +
           "10=10 11=11 12=12 13=13 14=14 15=15\n",
       0},
      {"--any-palette: one pixel changed",
       {{"renumbered.pic", 0x301}},
       {{0x301 + 32 + 20, 0x01}},
       {"--any-palette", "pic.pic", "rom.bin"},
       "rompic: pic.pic: not found in rom.bin\n",
       1},
      {"--pixels of a renumbered copy",
       {{"renumbered.pic", 0x301}},
       {},
       {"--pixels", "pic.pic", "rom.bin"},
       "rompic: pic.pic: not found in rom.bin\n",
       1},
      {"--palette: every word's lowest bit set",
       {{"pic.pic", 0x400}},
       {{0x400, 1},
        {0x402, 1},
        {0x404, 1},
        {0x406, 1},
        {0x408, 1},
        {0x40A, 1},
        {0x40C, 1},
        {0x40E, 1},
        {0x410, 1},
        {0x412, 1},
        {0x414, 1},
        {0x416, 1},
        {0x418, 1},
        {0x41A, 1},
        {0x41C, 1},
        {0x41E, 1}},
       {"--palette", "pic.pic", "rom.bin"},
       "400 palette\n",
       0},
      {"--palette: a word's second bit changed",
       {{"pic.pic", 0x400}},
       {{0x400 + 10, 2}},
       {"--palette", "pic.pic", "rom.bin"},
       "rompic: pic.pic: not found in rom.bin\n",
       1},
      {"--palette of other colours",
       {{"pic.pic", 0x400}},
       {},
       {"--palette", "other.pic", "rom.bin"},
       "rompic: other.pic: not found in rom.bin\n",
       1},
      {"overlapping matches of a periodic picture",
       {{"run.pic", 0x500}},
       {},
       {"--pixels", "periodic.pic", "rom.bin"},
       "520 pixels\n521 pixels\n522 pixels\n",
       0},
  };
  for (const auto& C : Cases) {
    // The image starts afresh for each case, or the merges of earlier cases would be found as
    // well.
    WriteBytes(Path("rom.bin"), Random);
    for (const auto& [Name, Off] : C.Merges) Merge("rom.bin", Name, Off);
    // Stops the test when a merge failed, since find would then search an image without the
    // picture.
    if (HasFatalFailure()) return;
    Bytes Rom = ReadBytes(Path("rom.bin"));
    // Exclusive or with a nonzero value changes the byte whatever it held. It comes after the
    // merges, which would overwrite it.
    for (const auto& [Off, Xor] : C.Changes) Rom[static_cast<size_t>(Off)] ^= Xor;
    WriteBytes(Path("rom.bin"), Rom);
    std::vector<std::string> Args = {"find"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const RunResult R = Rompic(Args);
    EXPECT_EQ(R.Out, C.Out) << C.Label;
    EXPECT_EQ(R.Status, C.Status) << C.Label;
  }
}

TEST_F(RompicFindTest, AMatchAcrossTwoReadBlocksIsFound) {
  // The first block ends at kFindBlock: the picture's merge begins 7 bytes before, and a
  // palette's words 3 bytes before the second block's end.
  std::mt19937 Gen(29);
  // Three blocks leave room for the second merge, which starts 3 bytes before the end of the
  // second block and runs 61 bytes into the third.
  WriteBytes(Path("rom.bin"), RandomBytes(3 * static_cast<size_t>(kFindBlock), Gen));
  WriteBytes(Path("pic.pic"), Picture(SixtyFour()));
  // The block's end splits the 32 bytes of colour words, 7 before it and 25 after, so the picture
  // and palette searches must join two reads. The pixels begin 25 bytes into the next block.
  Merge("rom.bin", "pic.pic", kFindBlock - 7);
  Merge("rom.bin", "pic.pic", 2 * kFindBlock - 3);
  const std::string First = Hex(kFindBlock - 7);
  const std::string Second = Hex(2 * kFindBlock - 3);
  // find's arguments, its output.
  const struct {
    std::vector<std::string> Args;
    std::string Out;
  } Cases[] = {
      {{"pic.pic", "rom.bin"}, First + " picture\n" + Second + " picture\n"},
      {{"--pixels", "pic.pic", "rom.bin"},
       Hex(kFindBlock - 7 + 32) + " pixels\n" + Hex(2 * kFindBlock - 3 + 32) + " pixels\n"},
      {{"--palette", "pic.pic", "rom.bin"}, First + " palette\n" + Second + " palette\n"},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Args = {"find"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const RunResult R = Rompic(Args);
    EXPECT_EQ(R.Out, C.Out) << C.Args[0];
    EXPECT_EQ(R.Status, 0) << C.Args[0];
  }
}

TEST_F(RompicFindTest, APngGivesTheAnswersOfItsPictureFile) {
  // An indexed PNG of 8 by 8 pixels that make --exact turns into the picture file merged.
  std::vector<uint16_t> Indices;
  for (const uint8_t P : SixtyFour()) Indices.push_back(P);
  std::vector<std::array<uint8_t, 3>> Plte;
  for (uint8_t k = 0; k < 16; ++k) {
    // Neighbouring entries differ by 16 in red, two steps of a 5-bit component, so all 16 stay
    // distinct once reduced and each index keeps a colour of its own.
    Plte.push_back({static_cast<uint8_t>(16 * k), static_cast<uint8_t>(255 - 9 * k), 77});
  }
  WriteBytes(Path("card.png"), MakePng(IndexedPlan(4, 8, Indices, Plte)));
  // Writes card.pic beside the PNG; the merges below need it, so a failure ends the test here.
  ASSERT_EQ(Rompic({"make", "--exact", "card.png"}).Status, 0);
  std::mt19937 Gen(30);
  WriteBytes(Path("rom.bin"), RandomBytes(2048, Gen));
  // One odd and one even offset. The pixels follow 32 bytes, hexadecimal 20, later: 123 gives 143
  // and 500 gives 520.
  Merge("rom.bin", "card.pic", 0x123);
  Merge("rom.bin", "card.pic", 0x500);
  // The merged pixels carry the picture's own indices, so the renumbering maps each index to
  // itself.
  const std::string Same =
      " 0=0 1=1 2=2 3=3 4=4 5=5 6=6 7=7 8=8 9=9 10=10 11=11 12=12 13=13 14=14 15=15";
  // The mode, find's output.
  const struct {
    const char* Mode;
    std::string Out;
  } Cases[] = {
      {"", "123 picture\n500 picture\n"},
      {"--pixels", "143 pixels\n520 pixels\n"},
      {"--any-palette", "143 pixels" + Same + "\n520 pixels" + Same + "\n"},
      {"--palette", "123 palette\n500 palette\n"},
  };
  for (const auto& C : Cases) {
    // The picture file and the PNG it was made from must give the same text, offsets included.
    for (const char* Name : {"card.pic", "card.png"}) {
      std::vector<std::string> Args = {"find"};
      // An empty mode is left out, as an empty string would reach rompic as an argument of its
      // own.
      if (*C.Mode != '\0') Args.emplace_back(C.Mode);
      Args.insert(Args.end(), {Name, "rom.bin"});
      const RunResult R = Rompic(Args);
      EXPECT_EQ(R.Out, C.Out) << C.Mode << " " << Name;
      EXPECT_EQ(R.Status, 0) << C.Mode << " " << Name;
    }
  }
}

TEST_F(RompicFindTest, BadInputAndWrongCommandLinesGiveTheirStatusAndMessage) {
  WriteBytes(Path("pic.pic"), Picture(SixtyFour()));
  WriteBytes(Path("short.pic"), Ramp(50));
  WriteBytes(Path("flat.pic"), Picture(Bytes(64, 5)));
  // One byte fewer than the 64 that pic.pic merges, the closest size that is too small.
  WriteBytes(Path("rom.bin"), Ramp(63));
  WriteBytes(Path("big.bin"), Ramp(1000));
  // find's arguments, the first line of its messages, its status.
  const struct {
    // The option -o is unknown because find's entry in command's table lists no short options,
    // whereas --scale is parsed and then refused for this verb. For --align, 0 and 2147483648 lie
    // just outside the range on either side.
    std::vector<std::string> Args;
    std::string First;
    int Status;
  } Cases[] = {
      {{"pic.pic", "none.bin"}, "rompic: none.bin: No such file or directory", 1},
      {{"none.pic", "big.bin"}, "rompic: none.pic: No such file or directory", 1},
      {{"short.pic", "big.bin"}, "rompic: short.pic: 50 bytes, shorter than the 80-byte head", 1},
      {{"pic.pic", "rom.bin"},
       "rompic: pic.pic: 64 bytes to look for, more than the 63 of rom.bin",
       1},
      {{"--any-palette", "flat.pic", "big.bin"},
       "rompic: flat.pic: its pixels use one colour index alone, which every uniform run would "
       "match",
       1},
      {{"--palette", "short.pic", "big.bin"},
       "rompic: short.pic: 50 bytes, shorter than the 80-byte head, and not a PNG",
       1},
      {{"pic.pic", "big.bin"}, "rompic: pic.pic: not found in big.bin", 1},
      // Wrong command lines, with files that do not exist: the line is refused first.
      {{"--bogus", "a.pic", "b.bin"}, "rompic: unknown option: --bogus", 2},
      {{"-o", "x", "a.pic", "b.bin"}, "rompic: unknown option: -o", 2},
      {{"--pixels", "--any-palette", "a.pic", "b.bin"},
       "rompic: find takes one of --pixels, --any-palette and --palette",
       2},
      {{"--palette", "a.pic", "--pixels", "b.bin"},
       "rompic: find takes one of --pixels, --any-palette and --palette",
       2},
      {{"--align", "0", "a.pic", "b.bin"},
       "rompic: --align: not a decimal count from 1 to 2147483647: 0",
       2},
      {{"--align", "2147483648", "a.pic", "b.bin"},
       "rompic: --align: not a decimal count from 1 to 2147483647: 2147483648",
       2},
      {{"--align", "x", "a.pic", "b.bin"},
       "rompic: --align: not a decimal count from 1 to 2147483647: x",
       2},
      {{"a.pic", "b.bin", "--align"}, "rompic: missing value for --align", 2},
      {{"a.pic"}, "rompic: find takes a picture and a ROM image", 2},
      {{"a.pic", "b.bin", "c.bin"}, "rompic: find takes a picture and a ROM image", 2},
      {{"--palette", "a.pic", "a.pic", "b.bin"}, "rompic: find --palette takes a ROM image", 2},
      {{"--palette", "a.pic"}, "rompic: find --palette takes a ROM image", 2},
      {{"--scale", "2", "a.pic", "b.bin"}, "rompic: find: an option it does not take: --scale", 2},
      {{"--exact", "a.pic", "b.bin"}, "rompic: find: an option it does not take: --exact", 2},
      {{"--palette-at", "r.bin", "0", "a.pic", "b.bin"},
       "rompic: find: an option it does not take: --palette-at",
       2},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Args = {"find"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const RunResult R = Rompic(Args);
    const std::string Shown = Spelled(C.Args);
    // Only the first line is compared, because a wrong command line is followed by the usage text,
    // which is looked for separately below.
    EXPECT_EQ(R.Out.substr(0, R.Out.find('\n')), C.First) << Shown;
    EXPECT_EQ(R.Status, C.Status) << Shown;
    if (C.Status == 2) {
      EXPECT_NE(R.Out.find("usage: rompic"), std::string::npos) << Shown;
    }
  }
  // Each other verb refuses find's options.
  for (const char* Verb : {"make", "render", "peek"}) {
    for (const char* Option : {"--pixels", "--any-palette"}) {
      const RunResult R = Rompic({Verb, Option, "a.png", "b.bin"});
      // The status alone is compared, as the reasons differ: peek does take --pixels, but here
      // b.bin stands where its hexadecimal offset belongs and no width is given.
      EXPECT_EQ(R.Status, 2) << Verb << " " << Option;
    }
  }
}

}  // namespace

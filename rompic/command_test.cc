// End-to-end runs of the built rompic program, with quorvin for the merges, in a fresh directory.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "pngread.h"
#include "test.h"
#include "testpng.h"

namespace {

class RompicTest : public TempDirTest {
 protected:
  // Runs rompic with `Args` in the temporary directory; Out holds its standard output and error.
  RunResult Rompic(const std::vector<std::string>& Args) {
    return RunProgram(Both(ROMPIC_BIN, Args), Dir);
  }
  RunResult Quorvin(const std::vector<std::string>& Args) {
    return RunProgram(Both(QUORVIN_BIN, Args), Dir);
  }
  // `Bin` with `Args`, its standard error sent where its output goes.
  static std::vector<std::string> Both(const char* Bin, const std::vector<std::string>& Args) {
    std::vector<std::string> Argv = {"sh", "-c", "exec \"$@\" 2>&1", "sh", Bin};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return Argv;
  }
  // rompic with `Args` as user 2001, its standard error sent where its output goes.
  static std::vector<std::string> AsOther(const std::vector<std::string>& Args) {
    std::vector<std::string> Command = {ROMPIC_BIN};
    Command.insert(Command.end(), Args.begin(), Args.end());
    const std::vector<std::string> Other = AsUser(2001, 2001, {}, Command);
    return Both(Other[0].c_str(), {Other.begin() + 1, Other.end()});
  }
  // Writes the PNG for `Plan` as `Name`.
  void Png(const std::string& Name, const PngPlan& Plan) { WriteBytes(Path(Name), MakePng(Plan)); }
};

// An 8-bit value truncated to 5 bits and widened to 8 bits.
uint8_t Widen(uint8_t V) { return static_cast<uint8_t>((V >> 3) << 3 | V >> 5); }

// The widened 5-bit value nearest an 8-bit value; the lower of two as near.
uint8_t Nearest(uint8_t V) {
  int Best = 0;
  for (int L = 0; L < 32; ++L) {
    if (std::abs((L << 3 | L >> 2) - V) < std::abs(Best - V)) Best = L << 3 | L >> 2;
  }
  return static_cast<uint8_t>(Best);
}

// The picture file make writes: the signature, the 16 entries (8-bit values truncated to 5 bits
// and widened, or with `Near` the nearest widened values; missing entries black), then the
// indices.
Bytes WantPicture(uint32_t Width, uint32_t Height, const std::vector<std::array<uint8_t, 3>>& Plte,
                  const Bytes& Indices, bool Near = false) {
  Bytes File = {'r', 'o', 'm', 'p', 'i', 'c', 1, 0};
  for (const uint32_t V : {Width, Height}) {
    for (int k = 0; k < 4; ++k) File.push_back(static_cast<uint8_t>(V >> (8 * k)));
  }
  File.resize(32, 0);
  for (size_t k = 0; k < 16; ++k) {
    for (size_t c = 0; c < 3; ++c) {
      File.push_back(k >= Plte.size() ? 0 : Near ? Nearest(Plte[k][c]) : Widen(Plte[k][c]));
    }
  }
  File.insert(File.end(), Indices.begin(), Indices.end());
  return File;
}

// make's warning about the picture file of `Pixels` pixels (1 more than a multiple of 4) made from
// PNG `Png`.
std::string Unmerged(const std::string& Png, uint32_t Pixels) {
  return "rompic: " + Png + ": warning: " + std::to_string(Pixels) +
         " pixels, 1 more than a multiple of 4: the last pixel is never merged (quorvin packs "
         "whole pairs, and takes the byte after them only to complete a word)\n";
}

// An unsorted palette with a duplicate (entries 1 and 3) and an unused entry (4).
const std::vector<std::array<uint8_t, 3>> kPlte = {
    {200, 10, 7}, {3, 250, 129}, {77, 77, 77}, {3, 250, 129}, {1, 2, 3}};

// A PNG plan of the given kind.
PngPlan Plan(uint8_t Type, uint8_t Depth, uint32_t Width, const std::vector<uint16_t>& Samples,
             const std::vector<std::array<uint8_t, 3>>& Plte = {}) {
  PngPlan S;
  S.ColourType = Type;
  S.Depth = Depth;
  S.Width = Width;
  const uint32_t Channels = Type == 2 ? 3 : Type == 6 ? 4 : Type == 4 ? 2 : 1;
  S.Height = static_cast<uint32_t>(Samples.size()) / Channels / Width;
  S.Samples = Samples;
  S.Plte = Plte;
  return S;
}

TEST_F(RompicTest, MakeTurnsEveryKindOfPngIntoThePictureFile) {
  const std::vector<std::array<uint8_t, 3>> Two(kPlte.begin(), kPlte.begin() + 2);
  const std::vector<std::array<uint8_t, 3>> Four(kPlte.begin(), kPlte.begin() + 4);
  PngPlan Adam7 = Plan(3, 4, 3, {2, 0, 1, 3, 3, 2, 0, 0, 1}, kPlte);
  Adam7.Adam7 = true;
  PngPlan Trns = Plan(3, 8, 2, {1, 0}, Two);
  Trns.TrnsAlpha = {0, 0};
  PngPlan Gama = Plan(3, 8, 2, {1, 0}, Two);
  Gama.Gama = 100000;
  std::vector<uint16_t> Sixteen;  // 16 colours, each used twice, in reverse colour order
  std::vector<std::array<uint8_t, 3>> SixteenWant;
  for (int k = 15; k >= 0; --k) {
    const auto V = static_cast<uint8_t>(16 * k + 5);
    SixteenWant.push_back({V, 0, static_cast<uint8_t>(255 - V)});
    for (int r = 0; r < 2; ++r)
      Sixteen.insert(Sixteen.end(), {V, 0, static_cast<uint16_t>(255 - V)});
  }
  Bytes SixteenIndex;
  for (uint8_t k = 0; k < 16; ++k) SixteenIndex.insert(SixteenIndex.end(), {k, k});
  // Label, PNG, options, the picture file expected, the messages expected.
  const struct {
    const char* Label;
    PngPlan Png;
    std::vector<std::string> Options;
    Bytes Want;
    std::string Out;
  } Cases[] = {
      {"indexed, 1 bit", Plan(3, 1, 3, {1, 0, 1}, Two), {}, WantPicture(3, 1, Two, {1, 0, 1}), ""},
      {"indexed, 2 bits",
       Plan(3, 2, 2, {3, 2, 1, 0}, Four),
       {},
       WantPicture(2, 2, Four, {3, 2, 1, 0}),
       ""},
      {"indexed, 4 bits, Adam7",
       Adam7,
       {},
       WantPicture(3, 3, kPlte, {2, 0, 1, 3, 3, 2, 0, 0, 1}),
       Unmerged("in.png", 9)},
      {"indexed, 8 bits", Plan(3, 8, 1, {4, 2}, kPlte), {}, WantPicture(1, 2, kPlte, {4, 2}), ""},
      {"indexed with tRNS: indices kept", Trns, {}, WantPicture(2, 1, Two, {1, 0}), ""},
      {"indexed with gAMA: no correction", Gama, {}, WantPicture(2, 1, Two, {1, 0}), ""},
      {"grey, 4 bits",
       Plan(0, 4, 2, {15, 1}),
       {},
       WantPicture(2, 1,
                   {{0, 0, 0},
                    {17, 17, 17},
                    {34, 34, 34},
                    {51, 51, 51},
                    {68, 68, 68},
                    {85, 85, 85},
                    {102, 102, 102},
                    {119, 119, 119},
                    {136, 136, 136},
                    {153, 153, 153},
                    {170, 170, 170},
                    {187, 187, 187},
                    {204, 204, 204},
                    {221, 221, 221},
                    {238, 238, 238},
                    {255, 255, 255}},
                   {15, 1}),
       ""},
      {"true colour, 16 colours, in order of first use",
       Plan(2, 8, 4, Sixteen),
       {"--exact"},
       WantPicture(4, 8, SixteenWant, SixteenIndex, true),
       ""},
      {"RGBA: the transparent pixel takes index 0",
       Plan(6, 8, 2, {9, 9, 200, 0, 255, 255, 255, 255}),
       {},
       WantPicture(2, 1, {{0, 0, 0}, {255, 255, 255}}, {0, 1}),
       ""},
  };
  for (const auto& C : Cases) {
    Png("in.png", C.Png);
    std::vector<std::string> Args = {"make"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    Args.emplace_back("in.png");
    const RunResult R = Rompic(Args);
    EXPECT_EQ(R.Status, 0) << C.Label;
    EXPECT_EQ(R.Out, C.Out) << C.Label;
    EXPECT_EQ(Hex(ReadBytes(Path("in.pic"))), Hex(C.Want)) << C.Label;
  }
}

TEST_F(RompicTest, MakeReducesPastSixteenColoursOrRefusesWithExact) {
  std::vector<uint16_t> Rgb;
  for (int k = 0; k < 40; ++k) Rgb.insert(Rgb.end(), {static_cast<uint16_t>(6 * k), 128, 0});
  Png("many.PNG", Plan(2, 8, 8, Rgb));
  for (const char* Dither : {"--dither=none", "--dither=fs"}) {
    const RunResult R = Rompic({"make", Dither, "many.PNG"});
    EXPECT_EQ(R.Status, 0) << Dither;
    EXPECT_EQ(R.Out,
              "rompic: many.PNG: warning: 29 colours (at 5 bits a component) reduced to 16\n")
        << Dither;
    const Bytes Pic = ReadBytes(Path("many.pic"));
    ASSERT_EQ(Pic.size(), 120u) << Dither;
    for (size_t k = 80; k < Pic.size(); ++k) EXPECT_LT(Pic[k], 16) << Dither << ", byte " << k;
  }
  ASSERT_EQ(::remove(Path("many.pic").c_str()), 0);
  const RunResult R = Rompic({"make", "--exact", "-o", "out.pic", "many.PNG"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "rompic: many.PNG: 29 colours (at 5 bits a component), more than 16\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"many.PNG"});
}

TEST_F(RompicTest, PeekEqualsRenderAfterQuorvinsMergeAndLikeFindsAChangedByte) {
  // Pixels (every count modulo 4), width, offset argument, offset.
  const struct {
    int32_t Pixels;
    int32_t Width;
    const char* Arg;
    int32_t Off;
  } Cases[] = {{8, 4, "100", 0x100},   {9, 3, "100", 0x100}, {10, 5, "100", 0x100},
               {11, 11, "100", 0x100}, {8, 2, "101", 0x101}, {9, 9, "101", 0x101},
               {10, 2, "101", 0x101},  {11, 1, "101", 0x101}};
  std::vector<std::array<uint8_t, 3>> Plte;
  Plte.reserve(16);
  for (int k = 0; k < 16; ++k)
    Plte.push_back({static_cast<uint8_t>(17 * k), 99, static_cast<uint8_t>(255 - 9 * k)});
  for (const auto& C : Cases) {
    const std::string Label = std::to_string(C.Pixels) + " pixels at " + C.Arg;
    std::vector<uint16_t> Indices;
    Indices.reserve(static_cast<size_t>(C.Pixels));
    for (int32_t k = 0; k < C.Pixels; ++k)
      Indices.push_back(static_cast<uint16_t>((5 * k + 1) % 16));
    Png("art.png", Plan(3, 4, static_cast<uint32_t>(C.Width), Indices, Plte));
    Bytes Rom = Ramp(512, 0x40);
    WriteBytes(Path("rom.bin"), Rom);
    ASSERT_EQ(Rompic({"make", "art.png"}).Status, 0) << Label;
    ASSERT_EQ(Quorvin({"rom.bin", "art.pic", C.Arg}).Status, 0) << Label;
    const RunResult Render = Rompic({"render", "art.pic"});
    EXPECT_EQ(Render.Status, 0) << Label << ": " << Render.Out;
    const std::string W = std::to_string(C.Width);
    const RunResult Peek =
        Rompic({"peek", "-w", W, "-n", std::to_string(C.Pixels), "rom.bin", C.Arg});
    EXPECT_EQ(Peek.Status, 0) << Label << ": " << Peek.Out;
    const Bytes Rendered = ReadBytes(Path("art.pic.png"));
    ASSERT_FALSE(Rendered.empty()) << Label;
    EXPECT_EQ(Hex(ReadBytes(Path(std::string("rom.bin.") + C.Arg + ".png"))), Hex(Rendered))
        << Label;
    // -H gives the same picture, and so does --like with -o, taking the width from the head.
    EXPECT_EQ(Rompic({"peek", "-w", W, "-H", std::to_string(C.Pixels / C.Width), "-o", "h.png",
                      "rom.bin", C.Arg})
                  .Status,
              0)
        << Label;
    EXPECT_EQ(ReadBytes(Path("h.png")), Rendered) << Label;
    const RunResult Like =
        Rompic({"peek", "--like", "art.pic", "-o", "like.png", "rom.bin", C.Arg});
    EXPECT_EQ(Like.Status, 0) << Label << ": " << Like.Out;
    EXPECT_EQ(Like.Out, "") << Label;
    EXPECT_EQ(ReadBytes(Path("like.png")), Rendered) << Label;
    // make on the rendered PNG gives back the same converted bytes.
    ASSERT_EQ(Rompic({"make", "-o", "back.pic", "art.pic.png"}).Status, 0) << Label;
    int64_t Length = 0;
    const Bytes Converted = refconvert(ReadBytes(Path("art.pic")), &Length);
    int64_t BackLength = 0;
    const Bytes Back = refconvert(ReadBytes(Path("back.pic")), &BackLength);
    EXPECT_EQ(Hex(Bytes(Back.begin(), Back.begin() + BackLength)),
              Hex(Bytes(Converted.begin(), Converted.begin() + Length)))
        << Label;
    // One ROM byte changed, the last the merge covers: --like fails and names it.
    const int64_t Last = C.Off + Length + Length % 2 - 1;
    Bytes Merged = ReadBytes(Path("rom.bin"));
    const uint8_t Want = Merged[static_cast<size_t>(Last)];
    Merged[static_cast<size_t>(Last)] ^= 0x81;
    WriteBytes(Path("rom.bin"), Merged);
    char Text[128];
    (void)std::snprintf(
        Text, sizeof Text,
        "rompic: rom.bin: differs from art.pic at %x: ROM byte %02x, expected %02x\n",
        static_cast<unsigned>(Last), Merged[static_cast<size_t>(Last)], Want);
    const RunResult Differs = Rompic({"peek", "--like", "art.pic", "rom.bin", C.Arg});
    EXPECT_EQ(Differs.Status, 1) << Label;
    EXPECT_EQ(Differs.Out, Text) << Label;
    // Nothing else was written, and the inputs are as they were.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"art.pic", "art.pic.png", "art.png", "back.pic",
                                                   "h.png", "like.png", "rom.bin",
                                                   std::string("rom.bin.") + C.Arg + ".png"}))
        << Label;
    for (const std::string& Name : Entries()) {
      if (Name != "art.png" && Name != "rom.bin") {
        ASSERT_EQ(::remove(Path(Name).c_str()), 0);
      }
    }
  }
}

TEST_F(RompicTest, BadInputSaysWhyAndWritesNothing) {
  const Bytes Good = MakePng(Plan(3, 8, 2, {0, 1, 1, 0}, kPlte));
  WriteBytes(Path("notpng.png"), Bytes({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}));
  WriteBytes(Path("trunc.png"), Bytes(Good.begin(), Good.end() - 30));
  Bytes Corrupt = Good;
  Corrupt[Corrupt.size() - 20] ^= 0xFF;  // inside the image data
  WriteBytes(Path("corrupt.png"), Corrupt);
  WriteBytes(Path("past.png"), MakePng(Plan(3, 8, 2, {0, 5}, kPlte)));
  Bytes Thirty(80 + 30, 1);
  WriteBytes(Path("thirty.pic"), Thirty);
  WriteBytes(Path("short.pic"), Bytes(40, 0));
  WriteBytes(Path("rom.bin"), Bytes(512, 0xFF));
  const std::vector<std::string> Before = Entries();
  // Arguments, the message expected (a prefix when it ends in "..."), the exit status.
  const struct {
    std::vector<std::string> Args;
    std::string Out;
    int Status;
  } Cases[] = {
      {{"make", "notpng.png"}, "rompic: notpng.png: not a PNG file\n", 1},
      {{"make", "trunc.png"}, "rompic: trunc.png: truncated PNG: ...", 1},
      {{"make", "corrupt.png"}, "rompic: corrupt.png: corrupt PNG: ...", 1},
      {{"make", "past.png"},
       "rompic: past.png: pixel 1,0 has index 5, past the palette's 5 entries\n",
       1},
      {{"make", "missing.png"}, "rompic: missing.png: No such file or directory\n", 1},
      {{"make", "-o", "x.pic", "."}, "rompic: .: Is a directory\n", 1},
      {{"render", "thirty.pic"},
       "rompic: thirty.pic: no signature with the width in the head; give it with -w\n",
       1},
      {{"render", "-w", "7", "thirty.pic"},
       "rompic: thirty.pic: width 7 does not divide 30 pixels; widths that do: 1, 2, 3, 5, 6, 10, "
       "15, 30\n",
       1},
      {{"render", "-w", "0", "thirty.pic"},
       "rompic: -w: not a decimal count from 1 to 2147483647: 0\n...",
       2},
      {{"render", "short.pic"}, "rompic: short.pic: 40 bytes, shorter than the 80-byte head\n", 1},
      {{"peek", "-w", "8", "-n", "16", "rom.bin", "1f0"},
       "rompic: rom.bin: Range Error: 40 bytes at 1f0 do not fit in 512 bytes\n",
       1},
      {{"peek", "-w", "8", "-n", "16", "--", "rom.bin", "-2"},
       "rompic: rom.bin: Range Error: 40 bytes at fffffffe do not fit in 512 bytes\n",
       1},
      {{"peek", "-w", "3", "-n", "16", "rom.bin", "0"},
       "rompic: rom.bin: width 3 does not divide 16 pixels; widths that do: 1, 2, 4, 8, 16\n",
       1},
      {{"peek", "--like", "thirty.pic", "rom.bin", "1d2"},
       "rompic: rom.bin: Range Error: 48 bytes at 1d2 do not fit in 512 bytes\n",
       1},
      {{"peek", "--like", "short.pic", "rom.bin", "0"},
       "rompic: short.pic: 40 bytes, shorter than the 80-byte head\n",
       1},
      // Enlargements past 64 bits as a product of four 32-bit sizes.
      {{"render", "-w", "5", "--scale", "2147483647", "thirty.pic"},
       "rompic: thirty.pic.png: enlarged 2147483647 times the picture would be 10737418235 x "
       "12884901882 pixels, more than 2147483647\n",
       1},
      {{"peek", "-w", "8", "-n", "16", "--scale", "2147483647", "rom.bin", "0"},
       "rompic: rom.bin.0.png: enlarged 2147483647 times the picture would be 17179869176 x "
       "4294967294 pixels, more than 2147483647\n",
       1},
  };
  for (const auto& C : Cases) {
    const RunResult R = Rompic(C.Args);
    const std::string Shown = Spelled(C.Args);
    EXPECT_EQ(R.Status, C.Status) << Shown << ": " << R.Out;
    if (C.Out.size() > 3 && C.Out.compare(C.Out.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(R.Out.substr(0, C.Out.size() - 3), C.Out.substr(0, C.Out.size() - 3)) << Shown;
    } else {
      EXPECT_EQ(R.Out, C.Out) << Shown;
    }
    EXPECT_EQ(Entries(), Before) << Shown;
  }
}

TEST_F(RompicTest, WrongCommandLinesExitTwoAndInputsAreNeverWritten) {
  Png("a.png", Plan(3, 8, 1, {0}, kPlte));
  WriteBytes(Path("rom.bin"), Bytes(512, 0));
  const Bytes Png = ReadBytes(Path("a.png"));
  const std::vector<std::string> Cases[] = {
      {},
      {"paint", "a.png"},
      {"make"},
      {"make", "a.png", "b.png"},
      {"make", "--dither=ordered", "a.png"},
      {"make", "--scale", "2", "a.png"},
      {"make", "-w", "2", "a.png"},
      {"render", "--exact", "a.pic"},
      {"peek", "-n", "4", "rom.bin", "0"},
      {"peek", "-w", "2", "rom.bin", "0"},
      {"peek", "-w", "2", "-n", "4", "-H", "2", "rom.bin", "0"},
      {"peek", "-w", "2", "-n", "4", "rom.bin"},
      {"peek", "-w", "2", "-n", "4", "rom.bin", "x10"},
      {"peek", "-w", "2", "-n", "4", "rom.bin", ""},
      {"peek", "--like", "a.pic", "rom.bin", "--", "-"},
      {"peek", "-w", "-2", "-n", "4", "rom.bin", "0"},
      {"make", "-o", "a.png", "a.png"},
      {"make", "-o", "./a.png", "a.png"},
      {"peek", "-w", "1", "-n", "1", "-o", "rom.bin", "rom.bin", "0"},
      {"make", "a.png", "--palette-at", "rom.bin"},
      {"make", "--palette", "a.png", "--palette-at", "rom.bin", "0", "a.png"},
      {"render", "--palette", "a.png", "a.pic"},
      {"make", "--palette-at", "rom.bin", "0", "-o", "rom.bin", "a.png"},
  };
  for (const auto& Args : Cases) {
    const RunResult R = Rompic(Args);
    const std::string Shown = Spelled(Args);
    EXPECT_EQ(R.Status, 2) << Shown << ": " << R.Out;
    EXPECT_EQ(R.Out.rfind("rompic: ", 0), 0u) << Shown << ": " << R.Out;
    EXPECT_NE(R.Out.find("usage: rompic make"), std::string::npos) << Shown;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.png", "rom.bin"})) << Shown;
    EXPECT_EQ(ReadBytes(Path("a.png")), Png) << Shown;
  }
  const RunResult Help = Rompic({"--help"});
  EXPECT_EQ(Help.Status, 0);
  EXPECT_EQ(Help.Out.rfind("usage: rompic make", 0), 0u);
  // On standard output: the version, the copyright line of LICENSE, the licence line.
  const RunResult Version = RunProgram({ROMPIC_BIN, "--version"}, Dir);
  EXPECT_EQ(Version.Status, 0);
  const Bytes License = ReadBytes(LODRANE_LICENSE);
  const std::string Text(License.begin(), License.end());
  const size_t Copyright = Text.find("\nCopyright (c) ") + 1;
  ASSERT_NE(Copyright, 0u) << "LICENSE has no copyright line";
  const std::string Holder = Text.substr(Copyright, Text.find('\n', Copyright) + 1 - Copyright);
  EXPECT_EQ(Version.Out, std::string("rompic ") + LODRANE_VERSION + "\n" + Holder +
                             "License MIT: free to change and redistribute, keeping this notice; "
                             "no warranty.\n");
}

TEST_F(RompicTest, EveryOffsetIsTheWholeArgumentOrAWrongCommandLine) {
  // As lodrane and quorvin have it: a mistyped offset is refused before any file is read (the ROM
  // image named does not exist), never read as 0 or as the digits before the mistake.
  Png("a.png", Plan(3, 8, 1, {0}, kPlte));
  const Bytes Png = ReadBytes(Path("a.png"));
  for (const char* Off :
       {"zz", "0x", "0x0x10", "00x10", "10g", "", " ", "0x 10", "10 0", "-", "$10"}) {
    // The command line, the option its message names.
    const std::pair<std::vector<std::string>, std::string> Lines[] = {
        {{"peek", "-w", "2", "-n", "4", "none.bin", Off}, "OFFSET"},
        {{"peek", "--like", "a.pic", "none.bin", Off}, "OFFSET"},
        {{"make", "--palette-at", "none.bin", Off, "a.png"}, "--palette-at"},
    };
    for (const auto& [Args, Name] : Lines) {
      const RunResult R = Rompic(Args);
      const std::string Shown = Args[0] + " offset \"" + Off + "\"";
      EXPECT_EQ(R.Status, 2) << Shown << ": " << R.Out;
      EXPECT_EQ(R.Out.rfind("rompic: " + Name + ": not a hexadecimal offset: \"" + Off + "\"", 0),
                0u)
          << Shown << ": " << R.Out;
      EXPECT_EQ(Entries(), std::vector<std::string>{"a.png"}) << Shown;
      EXPECT_EQ(ReadBytes(Path("a.png")), Png) << Shown;
    }
  }
  // Every spelling of one offset shows and maps onto the same bytes as the plain one.
  WriteBytes(Path("rom.bin"), Ramp(1024, 0x40));
  Bytes Shown;
  Bytes Made;
  for (const char* Off : {"1fe", "1FE", "0x1fe", "+0X1FE", "01feh", " 1FEH\r", "1fe \t\n"}) {
    const std::string Label = std::string("offset \"") + Off + "\"";
    const RunResult Peek = Rompic({"peek", "-w", "2", "-n", "4", "rom.bin", Off});
    EXPECT_EQ(Peek.Status, 0) << Label << ": " << Peek.Out;
    const RunResult Make = Rompic({"make", "-o", "a.pic", "--palette-at", "rom.bin", Off, "a.png"});
    EXPECT_EQ(Make.Status, 0) << Label << ": " << Make.Out;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.pic", "a.png", "rom.bin", "rom.bin.1fe.png"}))
        << Label;
    if (Shown.empty()) {
      Shown = ReadBytes(Path("rom.bin.1fe.png"));
      Made = ReadBytes(Path("a.pic"));
      ASSERT_FALSE(Shown.empty() || Made.empty());
    }
    EXPECT_EQ(ReadBytes(Path("rom.bin.1fe.png")), Shown) << Label;
    EXPECT_EQ(ReadBytes(Path("a.pic")), Made) << Label;
  }
}

TEST_F(RompicTest, AnOutputIsRefusedOnlyWhenItIsAnInputByAnyName) {
  // An output is an input when it is the same file, whatever the name: a hard link or a symbolic
  // link to it is refused, and an existing file that is no input is replaced.
  Png("a.png", Plan(3, 8, 2, {1, 0}, kPlte));
  const Bytes Pic = WantPicture(2, 1, kPlte, {1, 0});
  ASSERT_EQ(::link(Path("a.png").c_str(), Path("hard.png").c_str()), 0);
  ASSERT_EQ(::symlink("a.png", Path("soft.png").c_str()), 0);
  const Bytes Png = ReadBytes(Path("a.png"));
  // The output named, the exit status expected.
  const struct {
    const char* Out;
    int Status;
  } Cases[] = {{"hard.png", 2}, {"soft.png", 2}, {"old.pic", 0}, {"a.pic", 0}};
  for (const auto& C : Cases) {
    WriteBytes(Path("old.pic"), Bytes{9, 9, 9});
    WriteBytes(Path("a.pic"), Ramp(300));
    const RunResult R = Rompic({"make", "-o", C.Out, "a.png"});
    EXPECT_EQ(R.Status, C.Status) << C.Out << ": " << R.Out;
    EXPECT_EQ(ReadBytes(Path("a.png")), Png) << C.Out;
    EXPECT_EQ(Hex(ReadBytes(Path(C.Out))), Hex(C.Status == 0 ? Pic : Png)) << C.Out;
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"a.pic", "a.png", "hard.png", "old.pic", "soft.png"}))
        << C.Out;
  }
  // render and peek replace an existing PNG of their own too.
  WriteBytes(Path("rom.bin"), Bytes(512, 0x11));
  WriteBytes(Path("a.pic.png"), Bytes{1});
  EXPECT_EQ(Rompic({"render", "a.pic"}).Status, 0);
  EXPECT_GT(ReadBytes(Path("a.pic.png")).size(), 1u);
  WriteBytes(Path("rom.bin.0.png"), Bytes{1});
  EXPECT_EQ(Rompic({"peek", "-w", "2", "-n", "2", "rom.bin", "0"}).Status, 0);
  EXPECT_GT(ReadBytes(Path("rom.bin.0.png")).size(), 1u);
}

TEST_F(RompicTest, NamesBeyondAsciiReachTheFiles) {
  // Names in UTF-8, with letters from beyond any one code page, in every verb and in messages.
  const std::string Art = "\u00e4rt-\u00c5\u00df-\u30bd\u30fc\u30b9.png";
  const std::string Pic = "\u00e4rt-\u00c5\u00df-\u30bd\u30fc\u30b9.pic";
  const std::string Rom = "r\u00f6m-\u0436.bin";
  Png(Art, Plan(3, 8, 2, {1, 0, 2, 3}, kPlte));
  WriteBytes(Path(Rom), Bytes(512, 0));
  EXPECT_EQ(Rompic({"make", Art}).Status, 0);
  EXPECT_EQ(Hex(ReadBytes(Path(Pic))), Hex(WantPicture(2, 2, kPlte, {1, 0, 2, 3})));
  ASSERT_EQ(Quorvin({Rom, Pic, "40"}).Status, 0);
  const RunResult Like = Rompic({"peek", "--like", Pic, "-o", "\u00fcber.png", Rom, "40"});
  EXPECT_EQ(Like.Status, 0) << Like.Out;
  EXPECT_EQ(Rompic({"render", "-o", "\u65e5\u672c.png", Pic}).Status, 0);
  EXPECT_EQ(ReadBytes(Path("\u00fcber.png")), ReadBytes(Path("\u65e5\u672c.png")));
  EXPECT_FALSE(ReadBytes(Path("\u00fcber.png")).empty());
  const RunResult Missing = Rompic({"render", "\u00f8-" + Pic});
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_EQ(Missing.Out, "rompic: \u00f8-" + Pic + ": No such file or directory\n");
}

TEST_F(RompicTest, AFailedWriteLeavesNoFileAndTheOldOneAsItWas) {
  std::vector<uint16_t> Indices(64 * 64, 3);
  Png("big.png", Plan(3, 8, 64, Indices, kPlte));
  // A file-size limit of 1 block (512 bytes): the 4176-byte picture file cannot be written.
  const RunResult New =
      RunProgram(WithFileSizeLimit(Both(ROMPIC_BIN, {"make", "big.png"}), 1), Dir);
  EXPECT_EQ(New.Status, 1) << New.Out;
  // The reason is the system's (checked by the native tests).
  EXPECT_EQ(New.Out.rfind("rompic: big.pic: could not be written", 0), 0u) << New.Out;
  EXPECT_NE(New.Out.find("; nothing was replaced\n"), std::string::npos) << New.Out;
  EXPECT_EQ(Entries(), std::vector<std::string>{"big.png"});
  WriteBytes(Path("big.pic"), Bytes{1, 2, 3});
  const RunResult Old =
      RunProgram(WithFileSizeLimit(Both(ROMPIC_BIN, {"make", "big.png"}), 1), Dir);
  EXPECT_EQ(Old.Status, 1) << Old.Out;
  EXPECT_EQ(ReadBytes(Path("big.pic")), (Bytes{1, 2, 3}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"big.pic", "big.png"}));
}

TEST_F(RompicTest, TheCommandLineIsCheckedBeforeAnyFileIsRead) {
  // No ROM image and no PNG exist: a run that read a file first would fail with status 1.
  WriteBytes(Path("x.pic"), Bytes(84, 1));
  // Arguments, the first line of the message.
  const struct {
    std::vector<std::string> Args;
    std::string Want;
  } Cases[] = {
      {{"peek", "--like", "x.pic", "-o", "x.pic", "rom.bin", "0"},
       "rompic: x.pic: is an input, never written"},
      {{"peek", "--like", "x.pic", "-o", "./x.pic", "rom.bin", "0"},
       "rompic: ./x.pic: is an input, never written"},
      {{"peek", "-w", "2", "-n", "4", "-o", "rom.bin", "rom.bin", "0"},
       "rompic: rom.bin: is an input, never written"},
      {{"render", "-o", "x.pic", "x.pic"}, "rompic: x.pic: is an input, never written"},
      {{"make", "-o", "", "a.png"}, "rompic: -o: an empty file name"},
      {{"render", "x.pic", "-o", ""}, "rompic: -o: an empty file name"},
      {{"peek", "-w", "32", "-H", "32", "rom.bin", "-10"},
       "rompic: unknown option: -10 (an offset that begins with - must follow --)"},
      {{"make", "a.png", "--bogus=1"}, "rompic: unknown option: --bogus=1"},
      {{"make", "-x", "a.png"}, "rompic: unknown option: -x"},
      {{"make", "a.png", "--dither"}, "rompic: missing value for --dither"},
      {{"render", "x.pic", "-w"}, "rompic: missing value for -w"},
      {{"render", "-w", "4294967297", "x.pic"},
       "rompic: -w: not a decimal count from 1 to 2147483647: 4294967297"},
      {{"peek", "-w", "2", "-n", "2147483648", "rom.bin", "0"},
       "rompic: -n: not a decimal count from 1 to 2147483647: 2147483648"},
      {{"make", "--palette-at", "rom.bin", "zz", "a.png"},
       "rompic: --palette-at: not a hexadecimal offset: \"zz\" (an optional sign and 0x, "
       "hexadecimal digits, an optional h)"},
      {{"peek", "--pixels", "-w", "2", "-n", "4", "--palette-at", "rom.bin", "zz", "rom.bin", "0"},
       "rompic: --palette-at: not a hexadecimal offset: \"zz\" (an optional sign and 0x, "
       "hexadecimal digits, an optional h)"},
      {{"peek", "--pixels", "--like", "x.pic", "--palette-at", "rom.bin", "", "rom.bin", "0"},
       "rompic: --palette-at: not a hexadecimal offset: \"\" (an optional sign and 0x, hexadecimal "
       "digits, an optional h)"},
      {{"peek", "--pixels", "-w", "2", "-n", "4", "rom.bin", "x10"},
       "rompic: OFFSET: not a hexadecimal offset: \"x10\" (an optional sign and 0x, hexadecimal "
       "digits, an optional h)"},
      {{"peek", "--pixels", "-w", "2", "-n", "4", "--palette", "x.pic", "--palette-at", "rom.bin",
        "0", "rom.bin", "0"},
       "rompic: one of --palette and --palette-at, not both"},
      {{"peek", "-w", "2", "-n", "4", "--palette", "x.pic", "rom.bin", "0"},
       "rompic: peek: an option it does not take: --palette (only with --pixels)"},
      {{"peek", "-w", "2", "-n", "4", "--palette-at", "rom.bin", "0", "rom.bin", "0"},
       "rompic: peek: an option it does not take: --palette-at (only with --pixels)"},
      {{"peek", "--pixels", "-w", "2", "-n", "4", "--palette", "x.pic", "-o", "x.pic", "rom.bin",
        "0"},
       "rompic: x.pic: is an input, never written"},
      {{"convert", "--colours", "--pixels", "x.pic"},
       "rompic: convert takes one of --colours and --pixels"},
      {{"convert", "x.pic", "y.pic"}, "rompic: convert takes one picture file"},
      {{"convert", "-o", "./x.pic", "x.pic"}, "rompic: ./x.pic: is an input, never written"},
      {{"convert", "--scale", "2", "x.pic"},
       "rompic: convert: an option it does not take: --scale"},
      {{"convert", "-w", "2", "x.pic"}, "rompic: unknown option: -w"},
      {{"make", "--pixels", "a.png"}, "rompic: make: an option it does not take: --pixels"},
      {{"render", "--colours", "x.pic"}, "rompic: render: an option it does not take: --colours"},
      {{"peek", "--colours", "-w", "2", "-n", "4", "rom.bin", "0"},
       "rompic: peek: an option it does not take: --colours"},
      {{"make", "--align", "2", "a.png"}, "rompic: make: an option it does not take: --align"},
  };
  for (const auto& C : Cases) {
    const RunResult R = Rompic(C.Args);
    const std::string Shown = Spelled(C.Args);
    EXPECT_EQ(R.Status, 2) << Shown << ": " << R.Out;
    EXPECT_EQ(R.Out.substr(0, R.Out.find('\n')), C.Want) << Shown;
    EXPECT_NE(R.Out.find("usage: rompic make"), std::string::npos) << Shown;
    EXPECT_EQ(Entries(), std::vector<std::string>{"x.pic"}) << Shown;
    EXPECT_EQ(ReadBytes(Path("x.pic")), Bytes(84, 1)) << Shown;
  }
}

TEST_F(RompicTest, LikeWithAnOutputStillFailsOnAMismatchAndAPngIsNoPicture) {
  std::vector<uint16_t> Indices = {1, 2, 3, 4};
  Png("art.png", Plan(3, 8, 2, Indices, kPlte));
  WriteBytes(Path("rom.bin"), Bytes(64, 0));
  ASSERT_EQ(Rompic({"make", "art.png"}).Status, 0);
  const RunResult Like = Rompic({"peek", "--like", "art.pic", "-o", "like.png", "rom.bin", "0"});
  EXPECT_EQ(Like.Status, 1);
  EXPECT_EQ(Like.Out.rfind("rompic: rom.bin: differs from art.pic at 0: ROM byte 00, expected ", 0),
            0u)
      << Like.Out;
  EXPECT_FALSE(ReadBytes(Path("like.png")).empty());
  // A PNG where a picture file belongs says so.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"render", "art.png"},
        std::vector<std::string>{"peek", "--like", "art.png", "rom.bin", "0"}}) {
    const RunResult R = Rompic(Args);
    EXPECT_EQ(R.Status, 1) << Args[0];
    EXPECT_EQ(R.Out, "rompic: art.png: is a PNG; make it into a picture first (rompic make)\n");
  }
}

// A picture file from readable bytes: a head of 32 bytes that are never read, 16 entries, then
// `Pixels` pixel bytes, some above 15 (which the packing mixes), none of them alike.
Bytes HandMadePicture(int32_t Pixels) {
  Bytes File = Ramp(32, 0xA0);
  for (int k = 0; k < 16; ++k) {
    File.insert(File.end(), {static_cast<uint8_t>(16 * k + 7), static_cast<uint8_t>(250 - 9 * k),
                             static_cast<uint8_t>(k * k)});
  }
  for (int32_t k = 0; k < Pixels; ++k) File.push_back(static_cast<uint8_t>((7 * k + 3) % 19));
  return File;
}

TEST_F(RompicTest, ConvertGivesLodraneExactlyWhatQuorvinMerges) {
  // Every pixel count modulo 4 at an even and an odd offset: quorvin's merge of the picture, and
  // lodrane's of convert's output (whole, or the colours and then the pixels 32 bytes on).
  const char* const Offsets[][2] = {{"100", "120"}, {"101", "121"}};
  for (const int32_t Pixels : {8, 9, 10, 11}) {
    for (const auto& Off : Offsets) {
      const std::string Label = std::to_string(Pixels) + " pixels at " + Off[0];
      WriteBytes(Path("art.pic"), HandMadePicture(Pixels));
      for (const char* Rom : {"q.bin", "whole.rom", "parts.rom"}) {
        WriteBytes(Path(Rom), Ramp(512, 0x40));
      }
      ASSERT_EQ(Quorvin({"q.bin", "art.pic", Off[0]}).Status, 0) << Label;
      ASSERT_EQ(Rompic({"convert", "art.pic"}).Status, 0) << Label;
      ASSERT_EQ(Rompic({"convert", "--colours", "-o", "colours.bin", "art.pic"}).Status, 0);
      const RunResult Convert = Rompic({"convert", "--pixels", "-o", "pixels.bin", "art.pic"});
      ASSERT_EQ(Convert.Status, 0) << Label << ": " << Convert.Out;
      EXPECT_EQ(Convert.Out, "") << Label;
      const int32_t Packed = Pixels / 2 + Pixels / 2 % 2;
      EXPECT_EQ(ReadBytes(Path("art.bin")).size(), static_cast<size_t>(32 + Packed)) << Label;
      EXPECT_EQ(ReadBytes(Path("colours.bin")).size(), 32u) << Label;
      EXPECT_EQ(ReadBytes(Path("pixels.bin")).size(), static_cast<size_t>(Packed)) << Label;
      const struct {
        const char* Rom;
        const char* Source;
        const char* At;
      } Merges[] = {{"whole.rom", "art.bin", Off[0]},
                    {"parts.rom", "colours.bin", Off[0]},
                    {"parts.rom", "pixels.bin", Off[1]}};
      for (const auto& M : Merges) {
        const RunResult R = RunProgram({LODRANE_BIN, M.Rom, M.Source, M.At}, Dir);
        EXPECT_EQ(R.Status, 0) << Label << ": " << M.Source;
        EXPECT_EQ(R.Out.find("EVEN size"), std::string::npos) << Label << ": " << R.Out;
      }
      const std::string Want = Hex(ReadBytes(Path("q.bin")));
      EXPECT_EQ(Hex(ReadBytes(Path("whole.rom"))), Want) << Label;
      EXPECT_EQ(Hex(ReadBytes(Path("parts.rom"))), Want) << Label;
      // peek --pixels --like compares the pixels alone where lodrane laid them.
      const RunResult Like = Rompic({"peek", "--pixels", "--like", "art.pic", "parts.rom", Off[1]});
      EXPECT_EQ(Like.Status, 0) << Label << ": " << Like.Out;
    }
  }
  // A single pixel has no whole pair: quorvin merges the colours alone, and no pixel.
  WriteBytes(Path("one.pic"), HandMadePicture(1));
  const RunResult One = Rompic({"convert", "--pixels", "one.pic"});
  EXPECT_EQ(One.Status, 1);
  EXPECT_EQ(One.Out, "rompic: one.pic: 1 pixels, no whole pair: quorvin merges none of them\n");
  // peek --pixels --like has nothing to compare, and says so rather than "the same".
  WriteBytes(Path("one.rom"), Bytes(64, 0xa5));
  const RunResult OneLike = Rompic({"peek", "--pixels", "--like", "one.pic", "one.rom", "0"});
  EXPECT_EQ(OneLike.Status, 1);
  EXPECT_EQ(OneLike.Out, "rompic: one.pic: 1 pixels, no whole pair: quorvin merges none of them\n");
  EXPECT_EQ(Rompic({"convert", "one.pic"}).Status, 0);
  EXPECT_EQ(ReadBytes(Path("one.bin")).size(), 32u);
  // What is no picture file is refused, and nothing is written.
  Png("art.png", Plan(3, 8, 1, {0}, kPlte));
  WriteBytes(Path("short.pic"), Bytes(79, 1));
  const struct {
    const char* In;
    const char* Out;
  } Bad[] = {{"art.png", "rompic: art.png: is a PNG; make it into a picture first (rompic make)\n"},
             {"short.pic", "rompic: short.pic: 79 bytes, shorter than the 80-byte head\n"}};
  for (const auto& B : Bad) {
    const RunResult R = Rompic({"convert", "-o", "bad.bin", B.In});
    EXPECT_EQ(R.Status, 1) << B.In;
    EXPECT_EQ(R.Out, B.Out);
    EXPECT_NE(::access(Path("bad.bin").c_str(), F_OK), 0) << B.In;
  }
}

TEST_F(RompicTest, PeekPixelsShowsPixelsApartFromTheirColours) {
  // The picture's pixels and its colours laid apart by lodrane, the colours at an odd offset:
  // peek --pixels in their colours shows what render shows, and in grey the same indices.
  std::vector<std::array<uint8_t, 3>> Plte;
  Plte.reserve(16);
  for (int k = 0; k < 16; ++k) {
    Plte.push_back({static_cast<uint8_t>(255 - 13 * k), static_cast<uint8_t>(40 + 11 * k),
                    static_cast<uint8_t>(k % 3 * 100)});
  }
  Plte[9] = Plte[4];  // a twin entry
  // Pixels (every count modulo 4), width, the pixels' offset.
  const struct {
    int32_t Pixels;
    int32_t Width;
    const char* Off;
  } Cases[] = {{8, 4, "100"}, {9, 3, "101"}, {10, 5, "100"}, {11, 11, "101"}};
  for (const auto& C : Cases) {
    const std::string Label = std::to_string(C.Pixels) + " pixels at " + C.Off;
    std::vector<uint16_t> Indices;
    Indices.reserve(static_cast<size_t>(C.Pixels));
    for (int32_t k = 0; k < C.Pixels; ++k)
      Indices.push_back(static_cast<uint16_t>((5 * k + 4) % 16));
    Png("art.png", Plan(3, 4, static_cast<uint32_t>(C.Width), Indices, Plte));
    ASSERT_EQ(Rompic({"make", "art.png"}).Status, 0) << Label;
    ASSERT_EQ(Rompic({"render", "art.pic"}).Status, 0) << Label;
    ASSERT_EQ(Rompic({"convert", "--colours", "-o", "colours.bin", "art.pic"}).Status, 0);
    ASSERT_EQ(Rompic({"convert", "--pixels", "-o", "pixels.bin", "art.pic"}).Status, 0);
    WriteBytes(Path("rom.bin"), Ramp(512, 0x40));
    ASSERT_EQ(RunProgram({LODRANE_BIN, "rom.bin", "colours.bin", "1c1"}, Dir).Status, 0);
    ASSERT_EQ(RunProgram({LODRANE_BIN, "rom.bin", "pixels.bin", C.Off}, Dir).Status, 0);
    const Bytes Rendered = ReadBytes(Path("art.pic.png"));
    const std::string W = std::to_string(C.Width);
    const std::string N = std::to_string(C.Pixels);
    // The picture's colours in each palette file format too.
    for (const char* Ext : {".gpl", ".pal", ".act", ".hex"}) {
      ASSERT_EQ(Rompic({"palette", "-o", std::string("art") + Ext, "art.pic"}).Status, 0) << Ext;
    }
    const std::vector<std::string> Palettes[] = {{"--palette-at", "rom.bin", "1c1"},
                                                 {"--palette", "art.pic"},
                                                 {"--palette", "art.png"},
                                                 {"--palette", "art.gpl"},
                                                 {"--palette", "art.pal"},
                                                 {"--palette", "art.act"},
                                                 {"--palette", "art.hex"}};
    for (const auto& P : Palettes) {
      std::vector<std::string> Args = {"peek", "--pixels", "-w", W, "-n", N, "-o", "p.png"};
      Args.insert(Args.end(), P.begin(), P.end());
      Args.insert(Args.end(), {"rom.bin", C.Off});
      const RunResult R = Rompic(Args);
      EXPECT_EQ(R.Status, 0) << Label << " " << P[1] << ": " << R.Out;
      EXPECT_EQ(Hex(ReadBytes(Path("p.png"))), Hex(Rendered)) << Label << " " << P[1];
    }
    // Without a palette: 16 grey levels, the same indices; by -H the same picture.
    ASSERT_EQ(Rompic({"peek", "--pixels", "-w", W, "-H", std::to_string(C.Pixels / C.Width),
                      "rom.bin", C.Off})
                  .Status,
              0)
        << Label;
    const Bytes Grey = ReadBytes(Path(std::string("rom.bin.") + C.Off + ".png"));
    PngImage Got;
    PngImage Want;
    ASSERT_EQ(decodepng(Grey.data(), static_cast<int32_t>(Grey.size()), &Got), "") << Label;
    ASSERT_EQ(decodepng(Rendered.data(), static_cast<int32_t>(Rendered.size()), &Want), "");
    EXPECT_EQ(Hex(Got.Index), Hex(Want.Index)) << Label;
    Bytes Levels;
    for (int k = 0; k < 48; ++k) Levels.push_back(static_cast<uint8_t>(17 * (k / 3)));
    EXPECT_EQ(Hex(Got.Head.Palette), Hex(Levels)) << Label;
    // --like: the same; then the byte just past the laid pixels changed, still the same; then
    // the last byte they cover changed, named.
    const RunResult Same = Rompic({"peek", "--pixels", "--like", "art.pic", "rom.bin", C.Off});
    EXPECT_EQ(Same.Status, 0) << Label << ": " << Same.Out;
    EXPECT_EQ(Same.Out, "") << Label;
    const int64_t Off = std::stoll(C.Off, nullptr, 16);
    const auto Laid = static_cast<int64_t>(ReadBytes(Path("pixels.bin")).size());
    Bytes Rom = ReadBytes(Path("rom.bin"));
    Rom[static_cast<size_t>(Off + Laid)] ^= 0xFF;
    WriteBytes(Path("rom.bin"), Rom);
    EXPECT_EQ(Rompic({"peek", "--pixels", "--like", "art.pic", "rom.bin", C.Off}).Status, 0)
        << Label;
    const auto Last = static_cast<size_t>(Off + Laid - 1);
    const uint8_t Was = Rom[Last];
    Rom[Last] ^= 0x10;
    WriteBytes(Path("rom.bin"), Rom);
    char Text[128];
    (void)std::snprintf(
        Text, sizeof Text,
        "rompic: rom.bin: differs from art.pic at %x: ROM byte %02x, expected %02x\n",
        static_cast<unsigned>(Last), Rom[Last], Was);
    const RunResult Differs = Rompic({"peek", "--pixels", "--like", "art.pic", "rom.bin", C.Off});
    EXPECT_EQ(Differs.Status, 1) << Label;
    EXPECT_EQ(Differs.Out, Text) << Label;
  }
}

TEST_F(RompicTest, TheWayBackChangesExactlyTheEditedPixels) {
  // A palette with a twin entry (3 and 7), both used: peek, make with the ROM's palette (or the
  // picture's) and quorvin at the same offset leave the ROM image as it was; with 3 pixels edited
  // (one onto the twin), exactly their nibbles change.
  std::vector<std::array<uint8_t, 3>> Plte;
  Plte.reserve(16);
  for (int k = 0; k < 16; ++k) {
    Plte.push_back({static_cast<uint8_t>(16 * k), static_cast<uint8_t>(200 - 8 * k), 90});
  }
  Plte[7] = Plte[3];
  std::vector<uint16_t> Indices;
  Indices.reserve(32);
  for (int k = 0; k < 32; ++k) Indices.push_back(static_cast<uint16_t>(k % 2 == 0 ? 3 : 7 + k % 8));
  Png("art.png", Plan(3, 4, 8, Indices, Plte));
  ASSERT_EQ(Rompic({"make", "art.png"}).Status, 0);
  const std::vector<std::string> Palettes[] = {{"--palette-at", "rom.bin", "101"},
                                               {"--palette", "art.pic"}};
  for (const auto& P : Palettes) {
    WriteBytes(Path("rom.bin"), Ramp(512, 0x40));
    ASSERT_EQ(Quorvin({"rom.bin", "art.pic", "101"}).Status, 0);
    const Bytes Before = ReadBytes(Path("rom.bin"));
    ASSERT_EQ(Rompic({"peek", "-w", "8", "-H", "4", "-o", "peek.png", "rom.bin", "101"}).Status, 0);
    const Bytes Peeked = ReadBytes(Path("peek.png"));
    PngImage Img;
    ASSERT_EQ(decodepng(Peeked.data(), static_cast<int32_t>(Peeked.size()), &Img), "");
    std::vector<std::array<uint8_t, 3>> Shown;
    for (size_t k = 0; k < 16; ++k) {
      Shown.push_back(
          {Img.Head.Palette[3 * k], Img.Head.Palette[3 * k + 1], Img.Head.Palette[3 * k + 2]});
    }
    // Pixel, new index: one onto the twin, one off it, one elsewhere.
    const struct {
      size_t Pixel;
      uint8_t Index;
    } Edits[] = {{4, 7}, {9, 3}, {30, 12}};
    std::vector<uint16_t> Edited(Img.Index.begin(), Img.Index.end());
    Bytes Want = Before;
    for (const auto& E : Edits) {
      Edited[E.Pixel] = E.Index;
      // Pixel k is in converted byte 32 + k / 2, laid at 101 + (that byte with bit 0 inverted).
      const size_t At = 0x101 + ((32 + E.Pixel / 2) ^ 1u);
      Want[At] = static_cast<uint8_t>(E.Pixel % 2 == 0 ? (Want[At] & 0x0F) | E.Index << 4
                                                       : (Want[At] & 0xF0) | E.Index);
    }
    Png("edited.png", IndexedPlan(4, 8, Edited, Shown));
    for (const auto& [Png, Expected] :
         {std::pair{"peek.png", Before}, std::pair{"edited.png", Want}}) {
      const std::string Label = P[1] + " " + Png;
      std::vector<std::string> Args = {"make", "-o", "back.pic"};
      Args.insert(Args.end(), P.begin(), P.end());
      Args.emplace_back(Png);
      const RunResult Make = Rompic(Args);
      EXPECT_EQ(Make.Status, 0) << Label << ": " << Make.Out;
      EXPECT_EQ(Make.Out, "") << Label;
      WriteBytes(Path("rom.bin"), Before);
      ASSERT_EQ(Quorvin({"rom.bin", "back.pic", "101"}).Status, 0) << Label;
      const Bytes After = ReadBytes(Path("rom.bin"));
      EXPECT_EQ(FirstDifference(After, Expected), -1) << Label;
    }
  }
}

TEST_F(RompicTest, MakeWarnsWhenTheLastPixelIsNeverMerged) {
  // Pixels (as width by height), the warning expected: only a count 1 more than a multiple of 4.
  const struct {
    uint32_t Width;
    uint32_t Height;
    bool Warned;
  } Cases[] = {{4, 1, false}, {5, 1, true}, {6, 1, false},
               {7, 1, false}, {3, 3, true}, {5, 5, true}};
  for (const auto& C : Cases) {
    const std::string Label = std::to_string(C.Width) + " x " + std::to_string(C.Height);
    Png("a.png", Plan(3, 8, C.Width, std::vector<uint16_t>(C.Width * C.Height, 2), kPlte));
    const RunResult R = Rompic({"make", "a.png"});
    EXPECT_EQ(R.Status, 0) << Label;
    EXPECT_EQ(R.Out, C.Warned ? Unmerged("a.png", C.Width * C.Height) : "") << Label;
    EXPECT_EQ(ReadBytes(Path("a.pic")).size(), 80 + C.Width * C.Height) << Label;
  }
}

// Runs of the native program only, for what the system alone gives: its reasons, other users, a
// tmpfs, limits of the address space.
class RompicNativeTest : public RompicTest {};

TEST_F(RompicNativeTest, ANewFileDoesNotReplaceOneMadeMeanwhile) {
  // Another program makes the output while rompic is stopped as it comes to put its new file in
  // place (after its last call before the rename, the close of the new file): that file stays.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  Png("big.png", Plan(3, 8, 64, std::vector<uint16_t>(64 * 64, 3), kPlte));
  const std::vector<std::string> Argv = {ROMPIC_BIN, "make", "big.png"};
  std::string Before;
  const int Close = CallJustBefore(Argv, Dir, "close", "renameat2", {}, &Before);
  ASSERT_GT(Close, 0) << "the call before the rename is no close: " << Before;
  std::filesystem::remove(Path("big.pic"));
  StoppedRun Run(Argv, Dir, "close", Close);
  std::string State;
  ASSERT_GT(Run.Stopped(&State), 0) << "rompic did not stop before its rename; " << State;
  WriteBytes(Path("big.pic"), Bytes{1, 2, 3});
  const RunResult R = Run.Finish();
  EXPECT_EQ(R.Status, 1) << R.Out;
  EXPECT_EQ(ReadBytes(Path("big.pic")), (Bytes{1, 2, 3}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"big.pic", "big.png"}));
}

TEST_F(RompicNativeTest, ANewFileIsFlushedBeforeItTakesItsName) {
  // A new picture file is on disk before its name leads to it: a crash after the rename never
  // leaves a named file without its content.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  Png("big.png", Plan(3, 8, 64, std::vector<uint16_t>(64 * 64, 3), kPlte));
  RunResult R;
  const std::vector<std::string> Lines = TraceLines(
      {ROMPIC_BIN, "make", "big.png"}, Dir, "fsync,fdatasync,rename,renameat,renameat2", &R);
  ASSERT_EQ(R.Status, 0) << R.Out;
  const auto Rename = std::find_if(Lines.begin(), Lines.end(), [](const std::string& Line) {
    return Line.rfind("rename", 0) == 0 && Line.find(") = 0") != std::string::npos;
  });
  ASSERT_NE(Rename, Lines.end()) << "no rename";
  const std::string Directory = "<" + Dir + ">";
  EXPECT_TRUE(std::any_of(Lines.begin(), Rename,
                          [&Directory](const std::string& Line) {
                            return Line.rfind("fsync(", 0) == 0 &&
                                   Line.find(Directory + ")") == std::string::npos;
                          }))
      << "the new file was not flushed before " << *Rename;
}

// `Png` with its IHDR's width and height set to `Width` and `Height`, its CRC made again.
Bytes WithSize(Bytes Png, uint32_t Width, uint32_t Height) {
  Bytes Data(Png.begin() + 16, Png.begin() + 29);
  for (int k = 0; k < 4; ++k) {
    Data[static_cast<size_t>(k)] = static_cast<uint8_t>(Width >> (24 - 8 * k));
    Data[static_cast<size_t>(k) + 4] = static_cast<uint8_t>(Height >> (24 - 8 * k));
  }
  const Bytes Ihdr = Chunk("IHDR", Data);
  std::copy(Ihdr.begin(), Ihdr.end(), Png.begin() + 8);
  return Png;
}

TEST_F(RompicNativeTest, AFileChangedAfterTheFirstPassIsRefused) {
  // A reduced colour image is decoded twice. rompic is stopped after the first pass's last read
  // (the read before the second pass reads the head again), and the PNG is then changed in place:
  // its header rewritten to another width (same length, a valid CRC), or its time alone. The
  // second pass refuses it, and never maps rows of another size.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  std::vector<uint16_t> Rgb;
  for (uint16_t k = 0; k < 64 * 64; ++k) {
    Rgb.insert(Rgb.end(), {static_cast<uint16_t>(k % 64 * 4), static_cast<uint16_t>(k / 64 * 4),
                           static_cast<uint16_t>(k % 7 * 30)});
  }
  const Bytes Png = MakePng(Plan(2, 8, 64, Rgb));
  const std::vector<std::string> Argv = {ROMPIC_BIN, "make", "big.png"};
  WriteBytes(Path("big.png"), Png);
  const std::vector<std::string> Lines = TraceLines(Argv, Dir, "pread64");
  // The second read of the signature and IHDR, at 0, is the second pass's first.
  int Second = 0;
  int Seen = 0;
  for (size_t k = 0; k < Lines.size() && Second == 0; ++k) {
    if (Lines[k].find("big.png>") != std::string::npos &&
        Lines[k].find(", 33, 0)") != std::string::npos && ++Seen == 2) {
      Second = static_cast<int>(k) + 1;
    }
  }
  ASSERT_GT(Second, 1) << "no second pass over big.png";
  // Label, the change made while rompic is stopped.
  const struct {
    const char* Label;
    std::function<void()> Change;
  } Cases[] = {
      {"another width in the header",
       [&] {
         const Bytes Wider = WithSize(Png, 128, 32);
         const int Fd = ::open(Path("big.png").c_str(), O_WRONLY);
         ASSERT_GE(Fd, 0);
         EXPECT_EQ(::pwrite(Fd, Wider.data(), 33, 0), 33);
         ::close(Fd);
       }},
      {"a new time alone",
       [&] {
         struct stat St {};
         ASSERT_EQ(::stat(Path("big.png").c_str(), &St), 0);
         const struct timespec Times[2] = {St.st_atim, {St.st_mtim.tv_sec + 1, St.st_mtim.tv_nsec}};
         ASSERT_EQ(::utimensat(AT_FDCWD, Path("big.png").c_str(), Times, 0), 0);
       }},
  };
  for (const auto& C : Cases) {
    WriteBytes(Path("big.png"), Png);
    (void)::remove(Path("big.pic").c_str());
    StoppedRun Run(Both(ROMPIC_BIN, {"make", "big.png"}), Dir, "pread64", Second - 1);
    std::string State;
    ASSERT_GT(Run.Stopped(&State), 0) << C.Label << ": rompic did not stop; " << State;
    C.Change();
    const RunResult R = Run.Finish();
    EXPECT_EQ(R.Status, 1) << C.Label << ": " << R.Out;
    EXPECT_EQ(R.Out,
              "rompic: big.png: changed while it was read; run again once it is left alone\n")
        << C.Label;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"big.png"})) << C.Label;
  }
}

TEST_F(RompicNativeTest, LikeRefusesAnOutputThatBecameItsPictureMeanwhile) {
  // peek --like P -o out, held at its read of the ROM image while out becomes a hard link to P:
  // refused, and P is left as it was.
  const std::string Why = WhyNoStrace();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  Png("art.png", Plan(3, 8, 2, {0, 1, 1, 0}, kPlte));
  ASSERT_EQ(Rompic({"make", "art.png"}).Status, 0);
  const Bytes Pic = ReadBytes(Path("art.pic"));
  WriteBytes(Path("rom.bin"), Bytes(64, 0));
  ASSERT_EQ(Quorvin({"rom.bin", "art.pic", "0"}).Status, 0);
  const std::vector<std::string> Argv =
      Both(ROMPIC_BIN, {"peek", "--like", "art.pic", "-o", "out.png", "rom.bin", "0"});
  const int Read = CallNumber(Argv, Dir, "pread64", "rom.bin>");
  ASSERT_GT(Read, 0) << "no read of rom.bin";
  ASSERT_EQ(::remove(Path("out.png").c_str()), 0);
  StoppedRun Run(Argv, Dir, "pread64", Read);
  std::string State;
  ASSERT_GT(Run.Stopped(&State), 0) << "rompic did not stop at its read; " << State;
  ASSERT_EQ(::link(Path("art.pic").c_str(), Path("out.png").c_str()), 0);
  const RunResult R = Run.Finish();
  EXPECT_EQ(R.Status, 2) << R.Out;
  EXPECT_EQ(R.Out.rfind("rompic: out.png: is an input, never written\n", 0), 0u) << R.Out;
  EXPECT_EQ(ReadBytes(Path("art.pic")), Pic);
}

// A tmpfs mounted for a test, unmounted when it goes out of scope.
struct Tmpfs {
  explicit Tmpfs(const std::string& At, const char* Options) : Dir(At) {
    Mounted =
        ::mkdir(At.c_str(), 0755) == 0 && ::mount("tmpfs", At.c_str(), "tmpfs", 0, Options) == 0;
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  ~Tmpfs() {
    if (Mounted) (void)::umount2(Dir.c_str(), MNT_DETACH);
  }
  std::string Dir;
  bool Mounted = false;
};

TEST_F(RompicNativeTest, EveryFailedOpenReadOrWriteSaysTheSystemsReason) {
  Png("a.png", Plan(3, 8, 64, std::vector<uint16_t>(64 * 64, 2), kPlte));
  // Label, arguments, the message expected.
  const struct {
    const char* Label;
    std::vector<std::string> Args;
    const char* Want;
  } Cases[] = {
      {"a missing directory",
       {"make", "-o", "none/a.pic", "a.png"},
       "rompic: none/a.pic: could not be written: No such file or directory; nothing was "
       "replaced\n"},
      {"a missing input", {"render", "none.pic"}, "rompic: none.pic: No such file or directory\n"},
      {"a directory as input",
       {"peek", "-w", "1", "-n", "1", ".", "0"},
       "rompic: .: Is a directory\n"},
      {"a directory as output",
       {"make", "-o", ".", "a.png"},
       "rompic: .: could not be written: Is a directory; nothing was replaced\n"},
      {"a device as output",
       {"make", "-o", "/dev/full", "a.png"},
       "rompic: /dev/full: could not be written: not a regular file, which is never replaced; "
       "nothing was replaced\n"},
  };
  for (const auto& C : Cases) {
    const RunResult R = Rompic(C.Args);
    EXPECT_EQ(R.Status, 1) << C.Label;
    EXPECT_EQ(R.Out, C.Want) << C.Label;
  }
  // A failed read, of the PNG piece by piece and of a picture file whole.
  const std::string NoStrace = WhyNoStrace();
  SKIP_OR_FAIL_IF(!NoStrace.empty()) << NoStrace;
  ASSERT_EQ(Rompic({"make", "a.png"}).Status, 0);
  // Label, arguments, the message expected.
  const struct {
    const char* Label;
    std::vector<std::string> Args;
    const char* Want;
  } Reads[] = {
      {"make",
       {"make", "-o", "b.pic", "a.png"},
       "rompic: a.png: cannot be read: Input/output error\n"},
      {"render", {"render", "a.pic"}, "rompic: a.pic: cannot be read: Input/output error\n"},
  };
  for (const auto& C : Reads) {
    // The first read of the input's own bytes, after those of the program's libraries.
    const std::vector<std::string> Argv = Both(ROMPIC_BIN, C.Args);
    const int When = CallNumber(Argv, Dir, "pread64", C.Args.back());
    ASSERT_GT(When, 0) << C.Label;
    // That run was real: its output goes before the failing one.
    (void)::remove(Path("b.pic").c_str());
    (void)::remove(Path("a.pic.png").c_str());
    const RunResult R = RunProgram(FailingCall(Argv, "pread64", When, "EIO"), Dir);
    EXPECT_EQ(R.Status, 1) << C.Label;
    EXPECT_EQ(R.Out, C.Want) << C.Label;
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.pic", "a.png"}));
  // A full file system: the 4176-byte picture file does not fit a tmpfs of one page that a file
  // already fills.
  const Tmpfs Full(Path("full"), "size=4k");
  SKIP_OR_FAIL_IF(!Full.Mounted) << "cannot mount a tmpfs: " << std::strerror(errno);
  WriteBytes(Path("full/filler"), Bytes(4096, 0));
  const RunResult NoRoom = Rompic({"make", "-o", "full/a.pic", "a.png"});
  EXPECT_EQ(NoRoom.Status, 1);
  EXPECT_EQ(NoRoom.Out,
            "rompic: full/a.pic: could not be written: No space left on device; nothing was "
            "replaced\n");
  // Another user may neither write into root's directory nor read root's own file.
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Path("a.png").c_str(), 0644), 0);
  Png("secret.png", Plan(3, 8, 1, {0}, kPlte));
  ASSERT_EQ(::chmod(Path("secret.png").c_str(), 0600), 0);
  // setpriv is the outer program, so that it finds rompic on its own: the build may lie where
  // the other user cannot search (a home directory of mode 0700).
  // No a.pic yet: the new file cannot be made in the directory (an existing one the user may not
  // write is refused before, see AnExistingOutputTheUserMayNotWriteIsRefused).
  ASSERT_EQ(::remove(Path("a.pic").c_str()), 0);
  const RunResult Write = RunProgram(AsOther({"make", "a.png"}), Dir);
  EXPECT_EQ(Write.Status, 1);
  EXPECT_EQ(Write.Out,
            "rompic: a.pic: could not be written: Permission denied; nothing was replaced\n");
  const RunResult Read = RunProgram(AsOther({"make", "secret.png"}), Dir);
  EXPECT_EQ(Read.Status, 1);
  EXPECT_EQ(Read.Out, "rompic: secret.png: Permission denied\n");
}

TEST_F(RompicNativeTest, AnExistingOutputTheUserMayNotWriteIsRefused) {
  const std::string Why = WhyNoOtherUser();
  SKIP_OR_FAIL_IF(!Why.empty()) << Why;
  // A directory the other user may write, so that only the output's own permission decides.
  ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Path("box").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(Path("box").c_str(), 0777), 0);
  Png("box/a.png", Plan(3, 8, 2, {0, 0}, kPlte));
  ASSERT_EQ(::chmod(Path("box/a.png").c_str(), 0644), 0);
  const Bytes Old = {'o', 'l', 'd'};
  // Label, the output's owner, its permission bits, the status, what rompic says.
  const struct {
    const char* Label;
    uid_t Owner;
    mode_t Mode;
    int Status;
    const char* Want;
  } Cases[] = {
      {"the user's own read-only file", 2001, 0444, 1, "rompic: out.pic: Permission denied\n"},
      {"another user's file", 0, 0644, 1, "rompic: out.pic: Permission denied\n"},
      {"the user's own writable file", 2001, 0644, 0, ""},
  };
  for (const auto& Case : Cases) {
    WriteBytes(Path("box/out.pic"), Old);
    ASSERT_EQ(::chown(Path("box/out.pic").c_str(), Case.Owner, Case.Owner), 0) << Case.Label;
    ASSERT_EQ(::chmod(Path("box/out.pic").c_str(), Case.Mode), 0) << Case.Label;
    const RunResult R = RunProgram(AsOther({"make", "-o", "out.pic", "a.png"}), Path("box"));
    EXPECT_EQ(R.Status, Case.Status) << Case.Label;
    EXPECT_EQ(R.Out, Case.Want) << Case.Label;
    if (Case.Status != 0) {
      EXPECT_EQ(ReadBytes(Path("box/out.pic")), Old) << Case.Label << ": the output was replaced";
    }
    int Count = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Path("box")))
      ++Count;
    EXPECT_EQ(Count, 2) << Case.Label << ": a temporary file was left";
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Not built under AddressSanitizer, whose own reservations fill any limit of the address space.
TEST_F(RompicNativeTest, ALargePngIsMadeWithinLittleMoreThanItsPicture) {
  // 4096 x 4096 grey levels, a gradient of 32 levels at 5 bits reduced to 16: its picture takes 16
  // MiB, the decoded image at 4 bytes a pixel would take 64 MiB.
  PngPlan S;
  S.ColourType = 0;
  S.Width = 4096;
  S.Height = 4096;
  S.Samples.resize(size_t{4096} * 4096);
  for (size_t k = 0; k < S.Samples.size(); ++k) S.Samples[k] = static_cast<uint16_t>(k % 4096 / 16);
  Png("big.png", S);
  S.Samples = {};
  // With a 256 MiB zTXt bomb before the image data.
  Bytes Text = {'K', 0, 0};
  const Bytes Bomb = DeflatedZeros(size_t{256} << 20);
  Text.insert(Text.end(), Bomb.begin(), Bomb.end());
  WriteBytes(Path("bomb.png"), AfterIhdr(ReadBytes(Path("big.png")), Chunk("zTXt", Text)));
  const auto Run = [&](int KiB, const std::vector<std::string>& Args) {
    std::vector<std::string> Argv = {
        "sh", "-c", "ulimit -v " + std::to_string(KiB) + " && exec \"$@\" 2>&1", "sh", ROMPIC_BIN};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return RunProgram(Argv, Dir, 120);
  };
  // The address space limited to 28 MiB: the picture's 16 MiB, the program and its rows.
  for (const char* Name : {"big", "bomb"}) {
    const RunResult R = Run(28 << 10, {"make", std::string(Name) + ".png"});
    EXPECT_EQ(R.Status, 0) << Name << ": " << R.Out;
    EXPECT_EQ(R.Out, "rompic: " + std::string(Name) +
                         ".png: warning: 32 colours (at 5 bits a component) reduced to 16\n")
        << Name;
    EXPECT_EQ(ReadBytes(Path(std::string(Name) + ".pic")).size(), 80u + 4096 * 4096) << Name;
  }
  // Too little for the picture itself: said plainly, and nothing written.
  ASSERT_EQ(::remove(Path("big.pic").c_str()), 0);
  const RunResult Short = Run(12 << 10, {"make", "big.png"});
  EXPECT_EQ(Short.Status, 1);
  EXPECT_EQ(Short.Out, "rompic: big.png: not enough memory for 4096 x 4096 pixels\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"big.png", "bomb.pic", "bomb.png"}));
  // A palette takes only the bytes it needs: 32 of a sparse 1.5 GiB ROM image, the chunks before
  // big.png's image data (a PNG without a palette, whose 64 MiB of colours are never decoded).
  Png("small.png", Plan(3, 8, 2, {0, 1, 1, 0}, kPlte));
  {
    std::FILE* Rom = std::fopen(Path("rom.bin").c_str(), "wb");
    ASSERT_NE(Rom, nullptr);
    ASSERT_EQ(::ftruncate(fileno(Rom), int64_t{3} << 29), 0);
    ASSERT_EQ(std::fclose(Rom), 0);
  }
  // Arguments, the message expected.
  const struct {
    std::vector<std::string> Args;
    const char* Out;
  } Palettes[] = {
      {{"make", "--palette-at", "rom.bin", "100", "small.png"}, ""},
      {{"make", "--palette", "big.png", "small.png"},
       "rompic: big.png: a PNG without a palette (not indexed)\n"},
  };
  for (const auto& C : Palettes) {
    const RunResult R = Run(12 << 10, C.Args);
    EXPECT_EQ(R.Out, C.Out) << C.Args[1];
  }
  EXPECT_EQ(ReadBytes(Path("small.pic")).size(), 84u);
}

TEST_F(RompicNativeTest, OutOfMemoryNamesTheFile) {
  // Each verb on a 2048 x 2048 picture under address-space limits from 16 MiB down, 256 KiB at a
  // time, to the first where the dynamic loader cannot map the program (status 127, not rompic's
  // to report), then 16 KiB at a time over the 512 KiB above that one, where rompic starts with
  // all but no heap. Every run works or says with status 1 that memory ran out: naming the file
  // it was at, or, only near that floor where the heap cannot even be begun, naming none.
  std::vector<uint8_t> Rgb;
  for (uint32_t y = 0; y < 2048; ++y) {
    for (uint32_t x = 0; x < 2048; ++x) {
      Rgb.insert(Rgb.end(), {static_cast<uint8_t>(x / 8), static_cast<uint8_t>(y / 8),
                             static_cast<uint8_t>((x * 7 + y * 3) % 256)});
    }
  }
  WriteBytes(Path("big.png"), MakePng(RgbPlan(2048, 2048, Rgb)));
  Rgb = {};
  ASSERT_EQ(Rompic({"make", "big.png"}).Status, 0);
  const auto Run = [&](int KiB, const std::vector<std::string>& Args) {
    std::vector<std::string> Argv = {
        "sh", "-c", "ulimit -v " + std::to_string(KiB) + " && exec \"$@\" 2>&1", "sh", ROMPIC_BIN};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return RunProgram(Argv, Dir, 120);
  };
  // Arguments, the files a message may name.
  const struct {
    std::vector<std::string> Args;
    std::vector<std::string> Files;
  } Verbs[] = {
      {{"make", "--dither=fs", "-o", "made.pic", "big.png"}, {"big.png", "made.pic"}},
      {{"render", "-o", "shown.png", "big.pic"}, {"big.pic", "shown.png"}},
      {{"peek", "-w", "2048", "-n", "4194304", "-o", "peeked.png", "big.pic", "50"},
       {"big.pic", "peeked.png"}},
  };
  std::vector<int> Limits;
  int Floor = 0;  // the highest limit where the loader failed
  for (int KiB = 16 << 10; KiB > 0 && Floor == 0; KiB -= 256) {
    Limits.push_back(KiB);
    if (Run(KiB, {"--version"}).Status == 127) Floor = KiB;
  }
  for (int KiB = Floor + 16; KiB < Floor + 512; KiB += 16) Limits.push_back(KiB);
  int Failed = 0;
  for (const int KiB : Limits) {
    for (const auto& V : Verbs) {
      const RunResult R = Run(KiB, V.Args);
      const std::string Case = std::to_string(KiB) + " KiB, " + V.Args[0] + ": " + R.Out;
      // Near the floor, a longer command line may take the page that the loader needed.
      if (R.Status == 0 || (R.Status == 127 && KiB < Floor + 512)) continue;
      ++Failed;
      EXPECT_EQ(R.Status, 1) << Case;
      bool Named = false;
      for (const std::string& F : V.Files) {
        Named = Named || R.Out.rfind("rompic: " + F + ": not enough memory", 0) == 0;
      }
      const bool Program = R.Out == "rompic: not enough memory\n" && KiB < Floor + 512;
      EXPECT_TRUE(Named || Program) << Case;
    }
  }
  EXPECT_GT(Failed, 0) << "memory never ran out";
}
#endif

}  // namespace

namespace {

TEST_F(RompicTest, MakeMapsOntoAGivenPaletteInItsOrder) {
  // art.png: 16 displayable colours, first used in this order, which make keeps.
  std::vector<std::array<uint8_t, 3>> Art;
  std::vector<uint16_t> ArtRgb;
  for (int k = 0; k < 16; ++k) {
    const auto L = static_cast<uint8_t>((k * 5 % 16) * 2);  // levels 0, 10, 20, 30, 8, ...
    const std::array<uint8_t, 3> C = {static_cast<uint8_t>(L << 3 | L >> 2),
                                      static_cast<uint8_t>(k % 2 == 0 ? 255 : 0), 66};
    Art.push_back(C);
    ArtRgb.insert(ArtRgb.end(), {C[0], C[1], C[2]});
  }
  Png("art.png", Plan(2, 8, 4, ArtRgb));
  ASSERT_EQ(Rompic({"make", "--exact", "art.png"}).Status, 0);
  const Bytes ArtPic = ReadBytes(Path("art.pic"));
  const Bytes ArtPalette(ArtPic.begin() + 32, ArtPic.begin() + 80);
  // The same palette merged by quorvin at an even and an odd offset.
  for (const char* Off : {"100", "101"}) {
    WriteBytes(Path(std::string("rom") + Off), Ramp(512, 0x11));
    ASSERT_EQ(Quorvin({std::string("rom") + Off, "art.pic", Off}).Status, 0) << Off;
  }
  // An indexed PNG whose palette is art's in reverse.
  const std::vector<std::array<uint8_t, 3>> Reverse(Art.rbegin(), Art.rend());
  Png("pal.png", Plan(3, 8, 1, {0}, Reverse));
  Bytes ReversePalette;
  for (const auto& C : Reverse) ReversePalette.insert(ReversePalette.end(), C.begin(), C.end());
  // other.png: colours near art's entries 3, 0 and 15, a step off in red; then one far from all.
  std::vector<uint16_t> Other;
  for (const int e : {3, 0, 15}) {
    const auto& C = Art[static_cast<size_t>(e)];
    Other.insert(Other.end(), {static_cast<uint16_t>(C[0] == 255 ? 250 : C[0] + 3), C[1], C[2]});
  }
  Other.insert(Other.end(), {128, 128, 128});
  Png("other.png", Plan(2, 8, 4, Other));
  // Options, the palette expected in the head, the first three indices expected.
  const struct {
    std::vector<std::string> Options;
    Bytes Palette;
    Bytes Index;
  } Cases[] = {
      {{"--palette", "art.pic"}, ArtPalette, {3, 0, 15}},
      {{"--palette", "pal.png"}, ReversePalette, {12, 15, 0}},
      {{"--palette-at", "rom100", "100"}, ArtPalette, {3, 0, 15}},
      {{"--palette-at", "rom101", "101"}, ArtPalette, {3, 0, 15}},
      {{"--dither=fs", "--palette-at", "rom101", "0x101"}, ArtPalette, {3, 0, 15}},
  };
  for (const auto& C : Cases) {
    const std::string Label = C.Options[1];
    std::vector<std::string> Args = {"make", "-o", "other.pic"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    Args.emplace_back("other.png");
    const RunResult R = Rompic(Args);
    EXPECT_EQ(R.Status, 0) << Label << ": " << R.Out;
    EXPECT_EQ(R.Out, "") << Label;
    const Bytes Pic = ReadBytes(Path("other.pic"));
    ASSERT_EQ(Pic.size(), 84u) << Label;
    EXPECT_EQ(Hex(Bytes(Pic.begin() + 32, Pic.begin() + 80)), Hex(C.Palette)) << Label;
    EXPECT_EQ(Hex(Bytes(Pic.begin() + 80, Pic.begin() + 83)), Hex(C.Index)) << Label;
    // With --exact the grey, which the palette lacks, is refused and named.
    Args.insert(Args.begin() + 1, "--exact");
    const RunResult Exact = Rompic(Args);
    EXPECT_EQ(Exact.Status, 1) << Label;
    EXPECT_EQ(Exact.Out,
              "rompic: other.png: pixel 3,0 is #808080, shown as #848484, which the palette does "
              "not hold\n")
        << Label;
  }
  // A palette that cannot be had: a short file, a grey PNG, a ROM image too short for it.
  WriteBytes(Path("short.pic"), Bytes(79, 0));
  Png("grey.png", Plan(0, 8, 1, {7}));
  const struct {
    std::vector<std::string> Options;
    const char* Out;
  } Bad[] = {
      {{"--palette", "short.pic"},
       "rompic: short.pic: 79 bytes, shorter than the 80-byte head, and not a PNG\n"},
      {{"--palette", "grey.png"}, "rompic: grey.png: a PNG without a palette (not indexed)\n"},
      {{"--palette-at", "rom100", "1f0"}, nullptr},
      // The word after the ROM image is its offset even when it looks like an option.
      {{"--palette-at", "rom100", "-10"}, nullptr},
  };
  for (const auto& C : Bad) {
    std::vector<std::string> Args = {"make", "-o", "bad.pic"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    Args.emplace_back("other.png");
    const RunResult R = Rompic(Args);
    EXPECT_EQ(R.Status, 1) << C.Options[1];
    if (C.Out != nullptr) {
      EXPECT_EQ(R.Out, C.Out);
    }
    EXPECT_NE(::access(Path("bad.pic").c_str(), F_OK), 0) << C.Options[1];
  }
}

TEST_F(RompicTest, AReducedPictureRenderedAndMadeAgainIsTheSame) {
  std::vector<uint16_t> Rgb;
  for (uint16_t y = 0; y < 8; ++y) {
    for (uint16_t x = 0; x < 16; ++x)
      Rgb.insert(Rgb.end(), {static_cast<uint16_t>(x * 16 + 3), static_cast<uint16_t>(y * 30), 77});
  }
  Png("sky.png", Plan(2, 8, 16, Rgb));
  for (const char* Dither : {"--dither=none", "--dither=fs"}) {
    ASSERT_EQ(Rompic({"make", Dither, "sky.png"}).Status, 0) << Dither;
    ASSERT_EQ(Rompic({"render", "sky.pic"}).Status, 0) << Dither;
    ASSERT_EQ(Rompic({"make", "--exact", "-o", "back.pic", "sky.pic.png"}).Status, 0) << Dither;
    EXPECT_EQ(Hex(ReadBytes(Path("back.pic"))), Hex(ReadBytes(Path("sky.pic")))) << Dither;
  }
}

}  // namespace

namespace {

// A colour as three 8-bit components.
using Rgb = std::array<uint8_t, 3>;

// A 5-bit level widened to 8 bits.
uint8_t Level(int V) { return static_cast<uint8_t>(V << 3 | V >> 2); }

// 16 displayable colours, none repeated, colour k telling its index in each component.
std::vector<Rgb> Displayable() {
  std::vector<Rgb> C;
  C.reserve(16);
  for (int k = 0; k < 16; ++k) C.push_back({Level(2 * k), Level(31 - k), Level(k * 7 % 32)});
  return C;
}

// The colours as the lines of a hex list, the first `Hash` of them with #, ending in CR LF when
// `Crlf`.
std::string HexText(const std::vector<Rgb>& Colours, bool Crlf, size_t Hash) {
  std::string T;
  char Line[16];
  for (size_t k = 0; k < Colours.size(); ++k) {
    (void)std::snprintf(Line, sizeof Line, "%s%02X%02x%02X%s", k < Hash ? "#" : "", Colours[k][0],
                        Colours[k][1], Colours[k][2], Crlf ? "\r\n" : "\n");
    T += Line;
  }
  return T;
}

// The colours as lines "R G B", each followed by `Name` and the line end `End`.
std::string DecimalText(const std::vector<Rgb>& Colours, const std::string& Name,
                        const std::string& End) {
  std::string T;
  for (const Rgb& C : Colours) {
    T += std::to_string(C[0]) + " " + std::to_string(C[1]) + " " + std::to_string(C[2]);
    T += Name + End;
  }
  return T;
}

// A palette file of each kind holding the colours, as artists' tools write them: a GIMP palette,
// a JASC-PAL palette, an Adobe colour table (with its count when fewer than 256, else of 768
// bytes, black after the colours) and a hex list; by name.
std::vector<std::pair<std::string, Bytes>> PaletteFiles(const std::vector<Rgb>& Colours) {
  const std::string Gimp =
      "GIMP Palette\nName: Art\nColumns: 8\n#\n" + DecimalText(Colours, "\tUntitled", "\n");
  const std::string Jasc = "JASC-PAL\r\n0100\r\n" + std::to_string(Colours.size()) + "\r\n" +
                           DecimalText(Colours, "", "\r\n");
  Bytes Act(768, 0);
  for (size_t k = 0; k < Colours.size(); ++k)
    std::copy(Colours[k].begin(), Colours[k].end(), &Act[3 * k]);
  if (Colours.size() < 16)
    Act.insert(Act.end(), {0, static_cast<uint8_t>(Colours.size()), 0xFF, 0xFF});
  const std::string List = HexText(Colours, true, Colours.size() / 2);
  return {{"art.gpl", Bytes(Gimp.begin(), Gimp.end())},
          {"art.pal", Bytes(Jasc.begin(), Jasc.end())},
          {"art.act", Act},
          {"art.hex", Bytes(List.begin(), List.end())}};
}

// The 16 lines "#rrggbb" of the colours, black after them.
std::string HashLines(std::vector<Rgb> Colours) {
  Colours.resize(16, Rgb{0, 0, 0});
  std::string T;
  for (const Rgb& C : Colours) {
    char Line[16];
    (void)std::snprintf(Line, sizeof Line, "#%02x%02x%02x\n", C[0], C[1], C[2]);
    T += Line;
  }
  return T;
}

TEST_F(RompicTest, MakeTakesEveryPaletteFileInItsOrderAndRefusesAMalformedOne) {
  std::vector<Rgb> Art = Displayable();
  std::reverse(Art.begin() + 4, Art.end());
  // other.png: art's entries 3, 0, 15 and 2, then a black that art lacks; of art's first 4
  // entries, the third pixel's colour lies nearest entry 3.
  std::vector<uint16_t> Other;
  for (const int e : {3, 0, 15, 2}) {
    const Rgb& C = Art[static_cast<size_t>(e)];
    Other.insert(Other.end(), {C[0], C[1], C[2]});
  }
  Other.insert(Other.end(), {0, 0, 0});
  Png("other.png", Plan(2, 8, 5, Other));
  Bytes Head;  // the head's entries from all 16
  for (const Rgb& C : Art) Head.insert(Head.end(), C.begin(), C.end());
  const std::vector<Rgb> Four(Art.begin(), Art.begin() + 4);
  Bytes FourHead(48, 0);  // and from the first 4, black after them
  std::copy(Head.begin(), Head.begin() + 12, FourHead.begin());
  // The colours the files hold, the head expected, the indices of the first four pixels.
  const struct {
    std::vector<Rgb> Colours;
    Bytes Head;
    Bytes Index;
  } Cases[] = {{Art, Head, {3, 0, 15, 2}}, {Four, FourHead, {3, 0, 3, 2}}};
  for (const auto& C : Cases) {
    for (const auto& [Name, File] : PaletteFiles(C.Colours)) {
      const std::string Label = Name + ", " + std::to_string(C.Colours.size()) + " colours";
      WriteBytes(Path(Name), File);
      for (const char* Dither : {"--dither=none", "--dither=fs"}) {
        const RunResult R =
            Rompic({"make", Dither, "--palette", Name, "-o", "other.pic", "other.png"});
        EXPECT_EQ(R.Status, 0) << Label << ", " << Dither << ": " << R.Out;
        const Bytes Pic = ReadBytes(Path("other.pic"));
        ASSERT_EQ(Pic.size(), 85u) << Label;
        EXPECT_EQ(Hex(Bytes(Pic.begin() + 32, Pic.begin() + 80)), Hex(C.Head)) << Label;
        if (C.Colours.size() == 16 || std::string(Dither) == "--dither=none") {
          EXPECT_EQ(Hex(Bytes(Pic.begin() + 80, Pic.begin() + 84)), Hex(C.Index))
              << Label << ", " << Dither;
        }
        // The black pixel: with 16 colours art's nearest, with 4 never an unused entry.
        EXPECT_LT(Pic[84], C.Colours.size()) << Label << ", " << Dither;
      }
      ASSERT_EQ(::remove(Path(Name).c_str()), 0);
    }
  }
  // Malformed files: refused naming the line, nothing written.
  const struct {
    const char* Name;
    std::string Text;
    const char* Out;
  } Bad[] = {
      {"bad.gpl", "GIMP Palette\nName: x\n0 0 0 Black\n256 0 0 Red\n",
       "rompic: bad.gpl: line 4: component 256 in \"256 0 0 Red\": more than 255\n"},
      {"bad.pal", "JASC-PAL\r\n0100\r\n3\r\n0 0 0\r\n1 1 1\r\n",
       "rompic: bad.pal: line 3: counts 3 colours, but 2 follow\n"},
      {"bad.hex", "#ff0000\n#00ff0\n",
       "rompic: bad.hex: line 2: not a colour RRGGBB or #RRGGBB: \"#00ff0\"\n"},
      {"bad.txt", "red\ngreen\n",
       "rompic: bad.txt: line 1: \"red\" begins no palette file rompic reads (GIMP Palette, "
       "JASC-PAL, a colour RRGGBB or #RRGGBB), and text is no picture file\n"},
  };
  for (const auto& C : Bad) {
    WriteBytes(Path(C.Name), Bytes(C.Text.begin(), C.Text.end()));
    const RunResult R = Rompic({"make", "--palette", C.Name, "-o", "bad.pic", "other.png"});
    EXPECT_EQ(R.Status, 1) << C.Name;
    EXPECT_EQ(R.Out, C.Out) << C.Name;
    EXPECT_NE(::access(Path("bad.pic").c_str(), F_OK), 0) << C.Name;
    const RunResult Listed = Rompic({"palette", C.Name});
    EXPECT_EQ(Listed.Status, 1) << C.Name;
    EXPECT_EQ(Listed.Out, C.Out) << C.Name;
  }
}

TEST_F(RompicTest, PaletteWritesTheColoursTheHardwareShowsInEveryFormat) {
  // art.png: an indexed PNG whose entries are not displayable; the picture keeps them truncated,
  // and the hardware shows them widened.
  std::vector<Rgb> Plte;
  std::vector<Rgb> Shown;
  std::vector<uint16_t> Indices;
  for (int k = 0; k < 16; ++k) {
    const auto V = static_cast<uint8_t>(16 * k + 7);
    Plte.push_back({V, static_cast<uint8_t>(255 - V), static_cast<uint8_t>(k * 3)});
    Shown.push_back({Level(V >> 3), Level((255 - V) >> 3), Level(k * 3 >> 3)});
    Indices.push_back(static_cast<uint16_t>(15 - k));
  }
  Png("art.png", Plan(3, 8, 4, Indices, Plte));
  ASSERT_EQ(Rompic({"make", "art.png"}).Status, 0);
  const Bytes Pic = ReadBytes(Path("art.pic"));
  Bytes Rom = Ramp(512, 0x33);
  WriteBytes(Path("rom.bin"), Rom);
  ASSERT_EQ(Quorvin({"rom.bin", "art.pic", "100"}).Status, 0);
  ASSERT_EQ(Quorvin({"rom.bin", "art.pic", "181"}).Status, 0);
  const Bytes Merged = ReadBytes(Path("rom.bin"));
  const std::string Want = HashLines(Shown);
  // Every source gives the same 16 lines: the PNG, its picture file, the picture merged at an
  // even and at an odd offset.
  const std::vector<std::string> Sources[] = {
      {"art.png"}, {"art.pic"}, {"--at", "rom.bin", "100"}, {"--at", "rom.bin", "0x181"}};
  for (const auto& Source : Sources) {
    std::vector<std::string> Args = {"palette"};
    Args.insert(Args.end(), Source.begin(), Source.end());
    const RunResult R = Rompic(Args);
    EXPECT_EQ(R.Status, 0) << Source.back() << ": " << R.Out;
    EXPECT_EQ(R.Out, Want) << Source.back();
  }
  // Each format written and read back the same; make with it gives the picture's own head.
  std::string HexFile;
  for (const Rgb& C : Shown) {
    char Line[16];
    (void)std::snprintf(Line, sizeof Line, "%02x%02x%02x\n", C[0], C[1], C[2]);
    HexFile += Line;
  }
  // The output, the source, the file expected (when not empty).
  const struct {
    const char* Out;
    std::vector<std::string> Source;
    Bytes File;
  } Outs[] = {
      {"out.gpl", {"art.pic"}, {}},
      {"out.pal", {"--at", "rom.bin", "181"}, {}},
      {"out.act", {"art.png"}, {}},
      {"OUT.HEX", {"--at", "rom.bin", "100"}, Bytes(HexFile.begin(), HexFile.end())},
  };
  for (const auto& C : Outs) {
    std::vector<std::string> Args = {"palette", "-o", C.Out};
    Args.insert(Args.end(), C.Source.begin(), C.Source.end());
    const RunResult R = Rompic(Args);
    EXPECT_EQ(R.Status, 0) << C.Out << ": " << R.Out;
    EXPECT_EQ(R.Out, "") << C.Out;
    if (!C.File.empty()) {
      EXPECT_EQ(Hex(ReadBytes(Path(C.Out))), Hex(C.File)) << C.Out;
    }
    const RunResult Back = Rompic({"palette", C.Out});
    EXPECT_EQ(Back.Status, 0) << C.Out << ": " << Back.Out;
    EXPECT_EQ(Back.Out, Want) << C.Out;
    ASSERT_EQ(Rompic({"make", "--palette", C.Out, "-o", "again.pic", "art.png"}).Status, 0)
        << C.Out;
    EXPECT_EQ(Hex(ReadBytes(Path("again.pic"))), Hex(Pic)) << C.Out;
    // find --palette takes it too, and finds the colour words where quorvin laid them.
    const RunResult Found = Rompic({"find", "--palette", C.Out, "rom.bin"});
    EXPECT_EQ(Found.Status, 0) << C.Out << ": " << Found.Out;
    EXPECT_EQ(Found.Out, "100 palette\n181 palette\n") << C.Out;
  }
  EXPECT_EQ(ReadBytes(Path("rom.bin")), Merged);
  // An indexed PNG of 2 entries: the rest black.
  Png("two.png", Plan(3, 8, 1, {1}, {{255, 255, 255}, {7, 8, 9}}));
  const RunResult Two = Rompic({"palette", "two.png"});
  EXPECT_EQ(Two.Status, 0) << Two.Out;
  EXPECT_EQ(Two.Out, HashLines({{255, 255, 255}, {0, 8, 8}}));
#ifndef ROMPIC_EXE  // under Wine, the launcher writes the program's output, which it holds
  // Standard output on a full device: a failure that says so.
  const RunResult Full = RunProgram(
      {"sh", "-c", "exec \"$@\" 2>&1 >/dev/full", "sh", ROMPIC_BIN, "palette", "art.pic"}, Dir);
  EXPECT_EQ(Full.Status, 1) << Full.Out;
  EXPECT_EQ(Full.Out, "rompic: standard output: cannot be written: No space left on device\n");
#endif
}

// The refusal of `Arg` as --at's offset.
std::string NotOffset(const std::string& Arg) {
  return "rompic: --at: not a hexadecimal offset: \"" + Arg +
         "\" (an optional sign and 0x, hexadecimal digits, an optional h)";
}

TEST_F(RompicTest, PaletteRefusesAWrongCommandLineBeforeReadingAndBadDataWithTheReason) {
  Png("a.png", Plan(3, 8, 1, {0}, kPlte));
  WriteBytes(Path("rom.bin"), Bytes(512, 0));
  WriteBytes(Path("in.hex"), Bytes{'#', '1', '2', '3', '4', '5', '6', '\n'});
  const std::vector<std::string> Before = Entries();
  // Arguments, the message expected (its first line), the exit status.
  const struct {
    std::vector<std::string> Args;
    std::string Out;
    int Status;
  } Cases[] = {
      {{"palette"}, "rompic: palette takes one SOURCE, or --at ROM OFFSET", 2},
      {{"palette", "a.png", "in.hex"}, "rompic: palette takes one SOURCE, or --at ROM OFFSET", 2},
      {{"palette", "--at", "rom.bin", "0", "a.png"},
       "rompic: palette takes one SOURCE, or --at ROM OFFSET",
       2},
      {{"palette", "--at", "rom.bin"}, "rompic: missing offset for --at", 2},
      {{"palette", "--at", "rom.bin", "zz"}, NotOffset("zz"), 2},
      {{"palette", "--at", "rom.bin", "0x"}, NotOffset("0x"), 2},
      {{"palette", "--at", "rom.bin", "0x0x10"}, NotOffset("0x0x10"), 2},
      {{"palette", "--at", "rom.bin", "10g"}, NotOffset("10g"), 2},
      {{"palette", "--at", "rom.bin", ""}, NotOffset(""), 2},
      {{"palette", "--at", "missing.bin", "x"}, NotOffset("x"), 2},
      {{"palette", "-o", "out.txt", "a.png"},
       "rompic: -o: out.txt: not a .gpl, .pal, .act or .hex file, which palette writes",
       2},
      {{"palette", "-o", "", "a.png"}, "rompic: -o: an empty file name", 2},
      {{"palette", "-o", "in.hex", "in.hex"}, "rompic: in.hex: is an input, never written", 2},
      {{"palette", "-o", "./in.hex", "in.hex"}, "rompic: ./in.hex: is an input, never written", 2},
      {{"palette", "--scale", "2", "a.png"},
       "rompic: palette: an option it does not take: --scale",
       2},
      {{"palette", "--palette", "a.png", "a.png"},
       "rompic: palette: an option it does not take: --palette",
       2},
      {{"palette", "--align", "2", "a.png"},
       "rompic: palette: an option it does not take: --align",
       2},
      {{"palette", "--pixels", "a.png"},
       "rompic: palette: an option it does not take: --pixels",
       2},
      {{"palette", "-w", "2", "a.png"}, "rompic: unknown option: -w", 2},
      {{"make", "--at", "rom.bin", "0", "a.png"},
       "rompic: make: an option it does not take: --at",
       2},
      {{"find", "--at", "rom.bin", "0", "a.pic", "rom.bin"},
       "rompic: find: an option it does not take: --at",
       2},
      {{"palette", "missing.hex"}, "rompic: missing.hex: No such file or directory", 1},
      {{"palette", "--at", "rom.bin", "1f0"},
       "rompic: rom.bin: Range Error: 32 bytes at 1f0 do not fit in 512 bytes",
       1},
      {{"palette", "--at", "rom.bin", "-2"},
       "rompic: rom.bin: Range Error: 32 bytes at fffffffe do not fit in 512 bytes",
       1},
  };
  for (const auto& C : Cases) {
    const RunResult R = Rompic(C.Args);
    const std::string Shown = Spelled(C.Args);
    EXPECT_EQ(R.Status, C.Status) << Shown << ": " << R.Out;
    EXPECT_EQ(R.Out.substr(0, R.Out.find('\n')), C.Out) << Shown;
    if (C.Status == 2) {
      EXPECT_NE(R.Out.find("usage: rompic make"), std::string::npos) << Shown;
    }
    EXPECT_EQ(Entries(), Before) << Shown;
  }
}

}  // namespace

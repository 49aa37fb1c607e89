// End-to-end runs of the Windows build of rompic under Wine, for what only Windows has: an output
// is replaced as the ROM image is, so what keeps an image from being replaced keeps an output too.
#include <sys/stat.h>

#include <random>
#include <string>

#include "test.h"
#include "testpng.h"

namespace {

class RompicWindowsTest : public TempDirTest {
 protected:
  // `Argv` run in the temporary directory with standard error where its output goes.
  RunResult Run(const std::vector<std::string>& Argv) {
    std::vector<std::string> Both = {"sh", "-c", "exec \"$@\" 2>&1", "sh"};
    Both.insert(Both.end(), Argv.begin(), Argv.end());
    return RunProgram(Both, Dir);
  }
};

constexpr const char* kNotWritten =
    "rompic: out.pic: could not be written: Permission denied; nothing was replaced\n";

TEST_F(RompicWindowsTest, ReadOnlyOrHeldOpenOutputIsNotReplaced) {
  WriteBytes(Path("a.png"), MakePng(IndexedPlan(8, 2, {1, 0}, {{9, 9, 9}, {200, 0, 0}})));
  // Wine gives a file without write permission bits the read-only attribute.
  WriteBytes(Path("out.pic"), Ramp(7));
  ASSERT_EQ(::chmod(Path("out.pic").c_str(), 0444), 0);
  const RunResult ReadOnly = Run({ROMPIC_BIN, "make", "-o", "out.pic", "a.png"});
  EXPECT_EQ(ReadOnly.Status, 1);
  EXPECT_EQ(ReadOnly.Out, kNotWritten);
  EXPECT_EQ(ReadBytes(Path("out.pic")), Ramp(7));
  // Another program has the output open: Windows moves no file over one that is open.
  ASSERT_EQ(::chmod(Path("out.pic").c_str(), 0644), 0);
  const RunResult Held =
      Run({WINE_RUN, HOLDOPEN_EXE, "out.pic", ROMPIC_EXE, "make", "-o", "out.pic", "a.png"});
  EXPECT_EQ(Held.Status, 1);
  EXPECT_EQ(Held.Out, kNotWritten);
  EXPECT_EQ(ReadBytes(Path("out.pic")), Ramp(7));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.png", "out.pic"}));
  // Once it is closed, the output is replaced.
  EXPECT_EQ(Run({ROMPIC_BIN, "make", "-o", "out.pic", "a.png"}).Status, 0);
  EXPECT_EQ(ReadBytes(Path("out.pic")).size(), 82u);
}

TEST_F(RompicWindowsTest, EveryOutputIsTheNativeProgramsByteForByte) {
  // The same libspng and the same reduction on both systems: make, render, peek (of a picture,
  // or of pixels apart) and convert write the same bytes from PNGs of every kind, the reductions
  // (plain and dithered, whose arithmetic the two C libraries could round apart) included.
  std::mt19937 Gen(19);
  std::vector<uint8_t> Noise(48 * 40 * 3);
  for (uint8_t& V : Noise) V = static_cast<uint8_t>(Gen());
  std::vector<uint8_t> Ramp3;
  for (int k = 0; k < 64 * 3; ++k) Ramp3.push_back(static_cast<uint8_t>(k * 4 / 3));
  PngPlan Adam7 = IndexedPlan(4, 3, {2, 0, 1, 3, 3, 2, 0, 0, 1},
                              {{1, 2, 3}, {90, 0, 9}, {7, 7, 7}, {0, 255, 0}});
  Adam7.Adam7 = true;
  PngPlan Grey16;
  Grey16.ColourType = 0;
  Grey16.Depth = 16;
  Grey16.Width = 4;
  Grey16.Height = 2;
  Grey16.Samples = {0, 300, 9000, 65535, 40000, 12345, 1, 65000};
  PngPlan Rgba;
  Rgba.ColourType = 6;
  Rgba.Width = 3;
  Rgba.Samples = {9, 9, 200, 0, 255, 255, 255, 255, 1, 2, 3, 128};
  // Label, PNG, make's options.
  const struct {
    const char* Label;
    PngPlan Png;
    std::vector<std::string> Options;
  } Cases[] = {
      {"indexed, Adam7", Adam7, {}},
      {"grey, 16 bits", Grey16, {}},
      {"RGBA", Rgba, {}},
      {"64 greys of RGB, reduced", RgbPlan(8, 8, Ramp3), {}},
      {"noise, reduced", RgbPlan(48, 40, Noise), {"--dither=none"}},
      {"noise, dithered", RgbPlan(48, 40, Noise), {"--dither=fs"}},
  };
  for (const auto& C : Cases) {
    WriteBytes(Path("in.png"), MakePng(C.Png));
    WriteBytes(Path("rom.bin"), Bytes(8192, 0x5A));
    for (const auto& [Bin, Tag] : {std::pair{ROMPIC_NATIVE_BIN, "native"}, {ROMPIC_BIN, "wine"}}) {
      const std::string T = Tag;
      std::vector<std::string> Make = {Bin, "make", "-o", T + ".pic"};
      Make.insert(Make.end(), C.Options.begin(), C.Options.end());
      Make.emplace_back("in.png");
      const RunResult Made = Run(Make);
      EXPECT_EQ(Made.Status, 0) << C.Label << ", " << T << ": " << Made.Out;
      EXPECT_EQ(Run({Bin, "render", "--scale", "3", "-o", T + ".png", T + ".pic"}).Status, 0)
          << C.Label << ", " << T;
      const std::string Pixels = std::to_string(C.Png.Width * C.Png.Height);
      const std::string Width = std::to_string(C.Png.Width);
      EXPECT_EQ(
          Run({Bin, "peek", "-w", Width, "-n", Pixels, "-o", T + ".peek.png", "rom.bin", "101"})
              .Status,
          0)
          << C.Label << ", " << T;
      EXPECT_EQ(Run({Bin, "convert", "-o", T + ".bin", T + ".pic"}).Status, 0) << C.Label << T;
      EXPECT_EQ(Run({Bin, "peek", "--pixels", "-w", Width, "-n", Pixels, "--palette-at", "rom.bin",
                     "3", "-o", T + ".pixels.png", "rom.bin", "101"})
                    .Status,
                0)
          << C.Label << ", " << T;
    }
    for (const char* Out : {".pic", ".png", ".peek.png", ".bin", ".pixels.png"}) {
      const Bytes Native = ReadBytes(Path(std::string("native") + Out));
      EXPECT_FALSE(Native.empty()) << C.Label << Out;
      EXPECT_EQ(Hex(ReadBytes(Path(std::string("wine") + Out))), Hex(Native)) << C.Label << Out;
    }
  }
}

}  // namespace

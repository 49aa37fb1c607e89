// End-to-end runs of the Windows build of rompic under Wine, for what only Windows has: an output
// is replaced as the ROM image is, so what keeps an image from being replaced keeps an output too.
#include <sys/stat.h>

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
    "rompic: out.pic: could not be written (no room, no permission or an I/O error); "
    "nothing was replaced\n";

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

}  // namespace

// End-to-end runs of the Windows build of lodrane under Wine, for what only Windows has.
#include <sys/stat.h>

#include "test.h"

namespace {

class LodraneWindowsTest : public TempDirTest {};

TEST_F(LodraneWindowsTest, ReadOnlyImageIsNotReplaced) {
  // Wine gives a file without write permission bits the read-only attribute, which the rewrite
  // honours even for a user who could replace the file.
  WriteBytes(Path("rom"), Ramp(16));
  WriteBytes(Path("src"), Ramp(4, 0xA0));
  ASSERT_EQ(::chmod(Path("rom").c_str(), 0444), 0);
  const RunResult R = RunProgram({LODRANE_BIN, "rom", "src", "4"}, Dir);
  EXPECT_EQ(R.Out, "\nMerging files at 4 \n\n4 bytes merged\n Write Error\n");
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(ReadBytes(Path("rom")), Ramp(16));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"}));
}

TEST_F(LodraneWindowsTest, ImageHeldOpenByAnotherProgramIsNotReplaced) {
  // Another program has the image open: it can be read, but Windows does not move a file over
  // one that is open, so the rewrite fails.
  WriteBytes(Path("rom"), Ramp(16));
  WriteBytes(Path("src"), Ramp(4, 0xA0));
  const RunResult R =
      RunProgram({WINE_RUN, HOLDOPEN_EXE, "rom", LODRANE_EXE, "rom", "src", "4"}, Dir);
  EXPECT_EQ(R.Out, "\nMerging files at 4 \n\n4 bytes merged\n Write Error\n");
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(ReadBytes(Path("rom")), Ramp(16));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"}));
}

}  // namespace

// End-to-end runs of the Windows build of lodrane under Wine, for what only Windows has.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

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

TEST_F(LodraneWindowsTest, ParallelRunsKeepEveryMerge) {
  // Eight runs at disjoint offsets into one image at once, as a parallel build starts them: each
  // waits for its turn, so every merge is in the image at the end.
  WriteBytes(Path("rom"), Bytes(128, 0));
  WriteBytes(Path("src"), {0xA1, 0xB2});
  // Offsets 0, 10, 20, ... 70 in hexadecimal.
  std::string Script;
  for (int k = 0; k < 8; ++k) {
    Script += "(\"$0\" rom src " + std::to_string(k) + "0 >/dev/null || echo failed) & ";
  }
  Script += "wait";
  const RunResult R = RunProgram({"sh", "-c", Script, LODRANE_BIN}, Dir);
  EXPECT_EQ(R.Out, "");
  Bytes Want(128, 0);
  for (size_t k = 0; k < 8; ++k) {
    Want[16 * k] = 0xB2;
    Want[16 * k + 1] = 0xA1;
  }
  EXPECT_EQ(Hex(ReadBytes(Path("rom"))), Hex(Want));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"}));
}

TEST_F(LodraneWindowsTest, CtrlCWhileTheNewImageIsWrittenLeavesTheImageAsItWas) {
  // Ctrl-C on the console while the run writes the new image beside the old one: the run's
  // handler removes the temporary file, and the run ends as Ctrl-C ends a program. The run is held
  // there: its output is a pipe with room for the banner only, so that it waits to report the
  // merge, which comes after the temporary file is made, and pressctrlc presses Ctrl-C once that
  // file is in the folder. The output is read only once the run's main thread has ended (pressctrlc
  // removes "pressing" then): until then nothing but Ctrl-C can take the run out of the rewrite.
  // The run goes through Wine directly, not wine-run.sh, so that its output is that pipe. What it
  // prints is not compared: under Wine its main thread, already ended for Windows, may still
  // finish the write it waits in. (Wine's consoles send Ctrl-C only: no Ctrl-Break, no close
  // event.)
  WriteBytes(Path("rom"), Ramp(16));
  WriteBytes(Path("src"), Ramp(4, 0xA0));
  WriteBytes(Path("pressing"), {});
  const std::string Banner = "\r\nMerging files at 4 \r\n\r\n";
  Child Run({"sh", "-c", "exec setarch \"$(uname -m)\" -R wine \"$@\"", "wine", PRESSCTRLC_EXE, ".",
             ".rom.", "pressing", LODRANE_EXE, "rom", "src", "4"},
            Dir, Output::Held, 60, Banner.size());
  while (Run.Running() && std::filesystem::exists(Path("pressing"))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const RunResult R = Run.Wait();
  SKIP_OR_FAIL_IF(R.Status == 124) << "Wine's console here takes no Ctrl-C";
  // STATUS_CONTROL_C_EXIT (0xC000013A), of which Linux keeps the low byte.
  EXPECT_EQ(R.Status, 0x3A) << R.Out;
  EXPECT_EQ(ReadBytes(Path("rom")), Ramp(16));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"rom", "src"}));
}

}  // namespace

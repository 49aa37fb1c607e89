#include "file/source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "test.h"

namespace {

class SourceTest : public TempDirTest {};

TEST_F(SourceTest, OpenRefusesWhatIsNoSource) {
  WriteBytes(Path("empty"), {});
  std::filesystem::create_directory(Path("dir"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  for (const char* Name : {"missing", "empty", "dir", "fifo"}) {
    Source Src;
    EXPECT_EQ(opensource(Path(Name).c_str(), &Src), -1) << Name;
  }
}

TEST_F(SourceTest, TakesAFileInOrderAndAnEarlyEndFails) {
  WriteBytes(Path("src"), Ramp(10, 0x30));
  Source Src;
  ASSERT_EQ(opensource(Path("src").c_str(), &Src), 10);
  EXPECT_EQ(sourcelength(Src), 10);
  EXPECT_EQ(sourcespread(Src), 1);
  uint8_t Got[10] = {};
  ASSERT_TRUE(readsource(&Src, Got, 4));
  EXPECT_EQ(Bytes(Got, Got + 4), Ramp(4, 0x30));
  uint8_t Byte = 0;
  ASSERT_TRUE(sourcebyteat(&Src, 9, &Byte));
  EXPECT_EQ(Byte, 0x39);
  // Reading a byte at a place does not take it: the next step goes on at 4.
  ASSERT_NE(stepbytes(&Src, 4, 3, Got), nullptr);
  EXPECT_EQ(Bytes(Got, Got + 3), Ramp(3, 0x34));
  // The file's bytes after the data are never the merge's.
  EXPECT_EQ(sourceafter(&Src, 7, &Byte), 0);
  EXPECT_FALSE(sourcebyteat(&Src, 10, &Byte));
  // The file cut short after it was measured: the rest does not arrive.
  ASSERT_EQ(::truncate(Path("src").c_str(), 8), 0);
  EXPECT_FALSE(readsource(&Src, Got, 3));
}

TEST_F(SourceTest, TakesABufferInPlaceAndGivesTheByteAfter) {
  const Bytes Data = Ramp(5, 1);
  // Buffer length, length the merge takes, what sourceafter says, the byte it gives.
  const struct {
    int32_t Length, Size;
    int32_t After;
    uint8_t Byte;
  } Cases[] = {{5, 3, 1, 4}, {5, 4, 1, 5}, {5, 5, 0, 0xEE}, {3, 3, 0, 0xEE}};
  for (const auto& Case : Cases) {
    Source Src;
    buffersource(Data.data(), Case.Length, &Src);
    uint8_t Byte = 0xEE;
    EXPECT_EQ(stepbytes(&Src, 0, Case.Size, nullptr), Data.data())
        << Case.Length << " " << Case.Size;
    EXPECT_EQ(takesource(&Src, Case.Length - Case.Size + 1, nullptr), nullptr)
        << "past the end of " << Case.Length;
    EXPECT_EQ(sourceafter(&Src, Case.Size, &Byte), Case.After) << Case.Length << " " << Case.Size;
    EXPECT_EQ(Byte, Case.Byte) << Case.Length << " " << Case.Size;
  }
}

// A transform that gives the sum of each pair of source bytes, and 0x77 after them.
class PairSum : public SourceTransform {
 public:
  int32_t Spread() const override { return 2; }
  bool Give(Source* Src, int32_t Pos, int32_t Length, uint8_t* Out) override {
    (void)Pos;
    if (!readsource(Src, Out, 2 * Length)) return false;
    for (int32_t k = 0; k < Length; ++k) Out[k] = static_cast<uint8_t>(Out[2 * k] + Out[2 * k + 1]);
    return true;
  }
  bool After(Source* Src, int32_t Size, uint8_t* Byte) override {
    (void)Src;
    (void)Size;
    *Byte = 0x77;
    return true;
  }
};

TEST_F(SourceTest, StepsGoThroughTheTransformGiven) {
  WriteBytes(Path("src"), {1, 2, 3, 4, 5, 6});
  Source Src;
  ASSERT_EQ(opensource(Path("src").c_str(), &Src), 6);
  ASSERT_TRUE(transformsource(&Src, std::make_unique<PairSum>(), 3));
  EXPECT_EQ(sourcespread(Src), 2);
  uint8_t Scratch[6] = {};
  ASSERT_EQ(stepbytes(&Src, 0, 2, Scratch), Scratch);
  EXPECT_EQ(Bytes(Scratch, Scratch + 2), (Bytes{3, 7}));
  ASSERT_EQ(stepbytes(&Src, 2, 1, Scratch), Scratch);
  EXPECT_EQ(Scratch[0], 11);
  EXPECT_EQ(stepbytes(&Src, 3, 1, Scratch), nullptr);
  uint8_t Byte = 0;
  EXPECT_EQ(sourceafter(&Src, 3, &Byte), 1);
  EXPECT_EQ(Byte, 0x77);
}

TEST_F(SourceTest, AReadThatFailsIsNoSource) {
  SKIP_OR_FAIL_IF(!WhyNoStrace().empty()) << WhyNoStrace();
  WriteBytes(Path("src"), Ramp(8));
  // Label, the fault strace puts on the reads, whether the eight bytes arrive.
  const struct {
    const char* Label;
    const char* Fault;
    bool Arrive;
  } Cases[] = {
      {"interrupted", "inject=read:error=EINTR:when=1", true},
      {"an I/O error", "inject=read:error=EIO:when=1", false},
      {"an early end", "inject=read:retval=0:when=1", false},
  };
  for (const auto& Case : Cases) {
    const int Status = TracedHere({Case.Fault}, [this] {
      Source Src;
      uint8_t Got[8];
      return opensource(Path("src").c_str(), &Src) == 8 && readsource(&Src, Got, 8) &&
                     Bytes(Got, Got + 8) == Ramp(8)
                 ? 0
                 : 1;
    });
    EXPECT_EQ(Status, Case.Arrive ? 0 : 1) << Case.Label;
  }
}

}  // namespace

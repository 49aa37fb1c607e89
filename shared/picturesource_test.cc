#include "picturesource.h"

#include <string>

#include "convert16.h"
#include "test.h"
#include "wholefile.h"

namespace {

class PictureSourceTest : public TempDirTest {};

TEST_F(PictureSourceTest, MergesTheBytesTheConversionInMemoryLeaves) {
  // The merge takes 128 KiB of converted bytes per step; the byte after an odd converted length
  // comes from the unpaired pixel, the head's palette or the file's own byte at that offset.
  std::mt19937 Gen(20270103);
  // Label, pixel count, offset, source from a file.
  const struct {
    const char* Label;
    int32_t Pixels;
    int32_t Off;
    bool FromFile;
  } Cases[] = {
      {"even length", 4, 2, true},
      {"odd length, even pixels: byte after from the head", 2, 1, true},
      {"odd length, odd pixels: the unpaired pixel", 3, 0, false},
      {"odd length past the head: the file's own byte", 98, 3, true},
      {"odd length past the head, from a buffer", 98, 3, false},
      {"across steps, odd pixels", 2 * ((int32_t{128} << 10) + 7) + 1, 1, true},
  };
  for (const auto& Case : Cases) {
    const Bytes File =
        RandomBytes(static_cast<size_t>(kHead) + static_cast<size_t>(Case.Pixels), Gen);
    int64_t Length = 0;
    const Bytes Converted = refconvert(File, &Length);
    const Bytes Rom = RandomBytes(static_cast<size_t>(Length) + 64, Gen);
    WriteBytes(Path("rom"), Rom);
    WriteBytes(Path("pic"), File);
    Image Img;
    ASSERT_EQ(openimage(Path("rom").c_str(), &Img), static_cast<int32_t>(Rom.size())) << Case.Label;
    Source Src;
    const int32_t Size2 = static_cast<int32_t>(File.size());
    if (Case.FromFile) {
      ASSERT_EQ(opensource(Path("pic").c_str(), &Src), Size2) << Case.Label;
    } else {
      buffersource(File.data(), Size2, &Src);
    }
    std::string Error;
    const int32_t Size = convertpicture(&Src, Size2, &Error);
    ASSERT_EQ(Size, Length) << Case.Label << ": " << Error;
    const MergePlan Plan = planmerge(static_cast<int32_t>(Rom.size()), Case.Off, Size);
    ASSERT_TRUE(Plan.Fits) << Case.Label;
    Rewrite New;
    ASSERT_EQ(newcontent(Img, Plan, &Src, &New), kWriteOk) << Case.Label;
    ASSERT_EQ(finishfile(Img, &New), kWriteOk) << Case.Label;
    ASSERT_EQ(writefile(Img, &New), kWriteOk) << Case.Label;
    EXPECT_EQ(FirstDifference(ReadBytes(Path("rom")), refmerge(Rom, Converted, Case.Off, Length)),
              -1)
        << Case.Label;
  }
}

}  // namespace

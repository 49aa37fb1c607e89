#include "run.h"

#include "merge.h"
#include "offset.h"
#include "wholefile.h"

namespace {

// Prints `Line` with its leading blank and line end.
void Report(std::FILE* Out, const char* Line) { (void)std::fprintf(Out, " %s\n", Line); }

}  // namespace

int32_t plainsource(Source* Src, int32_t Size2, std::string* Error) {
  (void)Src;
  (void)Error;
  return Size2;
}

int run(int argc, char** argv, const char* Banner, SourceStep Step, std::FILE* Out) {
  startrun();
  // An offset argument that is not wholly an offset is a mistyped command line (an unset variable,
  // a doubled prefix, a stray character), never offset 0 or the digits before the mistake: it is
  // refused before anything is opened or printed, as a wrong argument count is.
  if (argc != 4 || !isoffset(argv[3])) {
    (void)std::fputs("param error\nusage: xxx src1 src2 offset", Out);
    return -1;
  }
  const char* Src1 = argv[1];
  const char* Src2 = argv[2];
  // A report appended to the image itself would change it: nothing is printed into it.
  if (isoutput(Src1, Out) != 0) return 1;
  const int32_t MergeOff = parseoff(argv[3]);
  (void)std::fprintf(Out, "\n%s %x \n\n", Banner, static_cast<unsigned>(MergeOff));

  // Both files are opened before either result is looked at. The image is held from here until
  // the run ends, so that no other run rewrites it meanwhile; the source is read block by block
  // as it is merged, after whatever its step reads first.
  Image Img;
  Source Src;
  const int32_t Size1 = openimage(Src1, &Img);
  const int32_t Size2 = opensource(Src2, &Src);
  if (Size1 < 0 || Size2 < 0) {
    Report(Out, "File Error");
    return 1;
  }
  std::string Error;
  const int32_t Size = Step(&Src, Size2, &Error);
  if (Size < 0) {
    Report(Out, Error.c_str());
    return 1;
  }
  const MergePlan Plan = planmerge(Size1, MergeOff, Size);
  if (!Plan.Fits) {
    printmerge(Out, Plan);
    return 1;
  }

  Rewrite New;
  WriteResult Result = newcontent(Img, Plan, &Src, &New);
  if (Result == kReadFailed) {
    Report(Out, "File Error");
    return 1;
  }
  printmerge(Out, Plan);
  if (Result == kWriteOk) Result = finishfile(Img, &New);
  if (Result != kWriteOk) {
    Report(Out, "Write Error");
    return 1;
  }
  // Everything is reported before the image is replaced: a run whose report could not be
  // written leaves the image as it was.
  if (std::fflush(Out) != 0 || std::ferror(Out) != 0) return 1;
  const WriteResult Written = writefile(Img, &New);
  if (Written == kWriteKept) {
    // The last line says what the image's name holds, and where the other program's change is.
    (void)std::fprintf(Out,
                       " Write Error: the new content is in place, but another program changed the"
                       " old one meanwhile; it is kept as %s\n",
                       keptname(New));
    return 1;
  }
  if (Written != kWriteOk) {
    Report(Out, "Write Error");
    return 1;
  }
  return 0;
}

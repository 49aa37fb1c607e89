#include "run.h"

#include "merge.h"
#include "offset.h"
#include "wholefile.h"

int run(int argc, char** argv, const char* Banner, SourceStep Step, std::FILE* Out) {
  if (argc != 4) {
    (void)std::fputs("param error\nusage: xxx src1 src2 offset", Out);
    return -1;
  }
  const char* Src1 = argv[1];
  const char* Src2 = argv[2];
  const int32_t MergeOff = parseoff(argv[3]);
  (void)std::fprintf(Out, "\n%s %x \n\n", Banner, static_cast<unsigned>(MergeOff));

  // Both files are read before either result is looked at.
  int32_t Size1 = 0;
  int32_t Size2 = 0;
  const Buffer Src1Adr = readfile(Src1, &Size1);
  const Buffer Src2Adr = readfile(Src2, &Size2);
  if (!Src1Adr || !Src2Adr) {
    (void)std::fputs(" File Error\n", Out);
    return 1;
  }
  // The source buffer keeps its length when a step converts it: its byte after the data may
  // complete an odd last word.
  int32_t Size = Size2;
  if (Step != nullptr) {
    std::string Error;
    Size = Step(Src2Adr.get(), Size2, &Error);
    if (Size < 0) {
      (void)std::fprintf(Out, " %s\n", Error.c_str());
      return 1;
    }
  }
  const MergePlan Plan = mergewords(Src1Adr.get(), Size1, Src2Adr.get(), Size2, MergeOff, Size);
  printmerge(Out, Plan);
  if (!Plan.Fits) return 1;
  if (writefile(Src1, Src1Adr.get(), Size1) != kWriteOk) {
    (void)std::fputs(" Write Error\n", Out);
    return 1;
  }
  return 0;
}

// lodrane: lays a file's bytes into a ROM image at a hexadecimal offset as byte-exchanged 16-bit
// words, and rewrites the ROM image in place at its own length.
#include <cstdio>

#include "merge.h"
#include "offset.h"
#include "wholefile.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("param error\nusage: xxx src1 src2 offset");
    return -1;
  }
  const char* Src1 = argv[1];
  const char* Src2 = argv[2];
  const int32_t MergeOff = parseoff(argv[3]);
  std::printf("\nMerging files at %x \n\n", static_cast<unsigned>(MergeOff));

  // Both files are read before either result is looked at.
  int32_t Size1 = 0;
  int32_t Size2 = 0;
  const Buffer Src1Adr = readfile(Src1, &Size1);
  const Buffer Src2Adr = readfile(Src2, &Size2);
  if (!Src1Adr || !Src2Adr) {
    std::printf(" File Error\n");
    return 1;
  }
  if (!merge(Src1Adr.get(), Size1, Src2Adr.get(), Size2, MergeOff, Size2)) return 1;
  if (writefile(Src1, Src1Adr.get(), Size1) != kWriteOk) {
    std::printf(" Write Error\n");
    return 1;
  }
  return 0;
}

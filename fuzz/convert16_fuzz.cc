// Fuzz target: the picture conversion on picture files of every length, in buffers of exactly that
// length, against the per-pixel rule; below the 80-byte head nothing may change.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "convert16.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > INT32_MAX) return 0;
  const Bytes Picture(Data, Data + Size);
  const std::unique_ptr<uint8_t[]> Src(new uint8_t[Size]);
  std::copy(Picture.begin(), Picture.end(), Src.get());
  const int32_t Length = convert16(Src.get(), static_cast<int32_t>(Size));
  if (Size < 80) {
    check(Length == -1, "a picture shorter than the head is refused");
    check(std::equal(Picture.begin(), Picture.end(), Src.get()), "a refused picture was changed");
    return 0;
  }
  int64_t WantLength = 0;
  const Bytes Want = refconvert(Picture, &WantLength);
  check(Length == WantLength, "the converted length");
  check(std::equal(Want.begin(), Want.end(), Src.get()), "the conversion against the pixel rule");
  return 0;
}

// Fuzz target: the word-swapped merge on buffers of exactly their lengths, with any offset and any
// length, against the byte rule and the range rule; a refusal must change nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "merge.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  const Bytes Rom = In.ConsumeBytes<uint8_t>(In.ConsumeIntegralInRange<size_t>(0, 4096));
  // Mostly offsets near the image, sometimes any 32-bit value.
  const int32_t Size1 = static_cast<int32_t>(Rom.size());
  const int32_t Off = In.ConsumeBool() ? In.ConsumeIntegralInRange<int32_t>(-4, Size1 + 4)
                                       : In.ConsumeIntegral<int32_t>();
  const bool AnySize = In.ConsumeBool();
  const int32_t WantSize = In.ConsumeIntegral<int32_t>();
  const Bytes Source = In.ConsumeRemainingBytes<uint8_t>();
  const int32_t Size2 = static_cast<int32_t>(Source.size());
  // The merge reads at most Size2 source bytes, so a longer length is only given where it is
  // refused before any byte is read; otherwise the length is one the buffer holds.
  int32_t Count = AnySize ? WantSize
                          : static_cast<int32_t>(static_cast<uint32_t>(WantSize) %
                                                 (static_cast<uint32_t>(Size2) + 1));
  if (Count > Size2 && reffits(Size1, Off, Count)) Count = Size2;

  // Heap buffers of exactly their lengths, so that AddressSanitizer sees any stray byte.
  const std::unique_ptr<uint8_t[]> S1(new uint8_t[Rom.size()]);
  const std::unique_ptr<uint8_t[]> S2(new uint8_t[Source.size()]);
  std::copy(Rom.begin(), Rom.end(), S1.get());
  std::copy(Source.begin(), Source.end(), S2.get());

  const MergePlan Plan = mergewords(S1.get(), Size1, S2.get(), Size2, Off, Count);
  if (Count >= 0) check(sameplan(Plan, refplan(Size1, Off, Count)), "the plan against the rules");
  check(Plan.Fits == reffits(Size1, Off, Count), "the refusal against the range rule");
  check(std::equal(Source.begin(), Source.end(), S2.get()), "the source buffer was changed");
  const Bytes Want = Plan.Fits && Count > 0 ? refmerge(Rom, Source, Off, Count) : Rom;
  check(std::equal(Want.begin(), Want.end(), S1.get()), "the image against the byte rule");
  return 0;
}

// Fuzz target for rompic's palette files: any bytes through readpalette and givenfile. It checks
// that at most 16 colours come back, none beside an error and at least one without; that bytes of
// no kind come back without an error only when they are not text; that the palette --palette
// gets has 1 to 16 entries; and that the colours read, written in each format, read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "palettefile.h"
#include "picture.h"
#include "pnginput.h"

namespace {

// Ends the run as a finding when `Holds` is false.
void Check(bool Holds) {
  if (!Holds) std::abort();
}

// True when the `Size` bytes `Data` hold no control character but tab, CR and LF.
bool Text(const uint8_t* Data, size_t Size) {
  for (size_t k = 0; k < Size; ++k) {
    const uint8_t C = Data[k];
    if ((C < 0x20 && C != '\t' && C != '\r' && C != '\n') || C == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 20)) return 0;
  const auto N = static_cast<int32_t>(Size);
  const PaletteRead R = readpalette(Data, N);
  Check(R.Colours.size() <= 16);
  Check(R.Error.empty() || R.Colours.empty());
  if (R.Format == PaletteFormat::kNone) Check(R.Error.empty() != Text(Data, Size));
  if (R.Format != PaletteFormat::kNone && R.Error.empty()) Check(!R.Colours.empty());
  GivenPalette P;
  PngInput In;
  In.Adr = Data;
  In.Size = N;
  if (givenfile(In, &P).empty()) Check(P.Entries >= 1 && P.Entries <= 16);
  if (R.Format == PaletteFormat::kNone || !R.Error.empty()) return 0;
  std::vector<uint32_t> Colours = R.Colours;
  Colours.resize(16, 0);
  for (const PaletteFormat F :
       {PaletteFormat::kGimp, PaletteFormat::kJasc, PaletteFormat::kAct, PaletteFormat::kHex}) {
    const std::vector<uint8_t> File = writepalette(F, Colours.data());
    const PaletteRead Back = readpalette(File.data(), static_cast<int32_t>(File.size()));
    Check(Back.Format == F && Back.Error.empty() && Back.Colours == Colours);
  }
  return 0;
}

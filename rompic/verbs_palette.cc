// rompic palette, and the palette that --palette or --palette-at gives the other verbs.
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "offset.h"
#include "palettefile.h"
#include "pnginput.h"
#include "usage.h"
#include "verbs.h"

int givenpalette(const Args& A, GivenPalette* P) {
  const std::string Name = A.Palette != nullptr ? A.Palette : A.PaletteAt;
  Input File;
  const std::string Why = openinput(Name, &File);
  if (!Why.empty()) return fail(Name, Why);
  // Only the bytes the palette takes are read: a head, 32 bytes, the chunks before a PNG's image,
  // or a palette file.
  const PngInput From = frominput(File);
  const std::string Error =
      A.Palette != nullptr ? givenfile(From, P) : paletteat(From, parseoff(A.PaletteOff), P);
  return Error.empty() ? kOk : fail(Name, Error);
}

int runpalette(const Args& A) {
  Args P;
  const int Line = checkpaletteverb(A, &P);
  if (Line != kOk) return Line;
  GivenPalette Given;
  const int Status = givenpalette(P, &Given);
  if (Status != kOk) return Status;
  const std::vector<uint32_t> Shown = showncolours(Given);
  if (A.Out.empty()) {
    (void)std::fputs(hexlines(Shown.data()).c_str(), stdout);
    return flushout();
  }
  const std::vector<uint8_t> File = writepalette(formatfor(A.Out), Shown.data());
  return writeout(A.Out, File.data(), static_cast<int32_t>(File.size()),
                  {P.Palette != nullptr ? P.Palette : P.PaletteAt});
}

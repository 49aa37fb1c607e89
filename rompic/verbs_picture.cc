// rompic make, render and convert: one file made into another, a picture file or a PNG.
#include <cstdio>
#include <string>
#include <vector>

#include "convert.h"
#include "convert16.h"
#include "files.h"
#include "pnginput.h"
#include "usage.h"
#include "verbs.h"

// The palette is settled before the PNG is opened, so trouble with the palette is reported first.
// The output is written last, after makepicture has reported no error.
int runmake(const Args& A) {
  const std::string& In = A.Operands[0];
  const bool HasGiven = A.Palette != nullptr || A.PaletteAt != nullptr;
  GivenPalette Given;
  if (HasGiven) {
    const int Status = givenpalette(A, &Given);
    if (Status != kOk) return Status;
  }
  Input Png;
  const std::string Why = openinput(In, &Png);
  if (!Why.empty()) return fail(In, Why);
  // A null palette pointer tells makepicture that none was given; `Given` is filled only when
  // HasGiven is true.
  const Made M = makepicture(frominput(Png), A.Exact, A.Dither, HasGiven ? &Given : nullptr);
  if (!M.Error.empty()) return fail(In, M.Error);
  warn(In, M.Warnings);
  // Names each file this run has read, including the palette's source when there is one.
  std::vector<std::string> Inputs{In};
  if (HasGiven) Inputs.emplace_back(A.Palette != nullptr ? A.Palette : A.PaletteAt);
  return writeout(outname(A, Verb::kMake), M.File.data(), static_cast<int32_t>(M.File.size()),
                  Inputs);
}

int runrender(const Args& A) {
  const std::string& In = A.Operands[0];
  Input File;
  Buffer Data;
  // A failure status is passed on without a further message, unlike V.Error below, which is text
  // still to be reported.
  const int Status = readpicture(In, &File, &Data);
  if (Status != kOk) return Status;
  const View V = renderview(Data.get(), File.Size, A.Width);
  if (!V.Error.empty()) return fail(In, V.Error);
  return writeview(V, A.Scale, outname(A, Verb::kRender), {In});
}

int runconvert(const Args& A) {
  const std::string& In = A.Operands[0];
  Input File;
  Buffer Data;
  const int Status = readpicture(In, &File, &Data);
  if (Status != kOk) return Status;
  // --colours is tested first, and with neither option the whole converted picture is chosen.
  const Part P = A.ColoursOnly ? Part::kColours : A.PixelsOnly ? Part::kPixels : Part::kWhole;
  int32_t From = 0;
  int32_t Length = 0;
  // The chosen part comes back as a start and a length within `Data`, so it is written straight
  // from that buffer without a copy.
  const std::string Error = convertpart(Data.get(), File.Size, P, &From, &Length);
  if (!Error.empty()) return fail(In, Error);
  return writeout(outname(A, Verb::kConvert), Data.get() + From, Length, {In});
}

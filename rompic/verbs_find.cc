// rompic find: the offsets of a ROM image where a picture, its pixels or a palette lie.
#include <cstdio>
#include <string>

#include "convert16.h"
#include "files.h"
#include "find.h"
#include "picture.h"
#include "usage.h"
#include "verbs.h"

namespace {

// The pattern of find's picture (a picture file, or a PNG made into one as make --exact makes
// it) for `Mode` into `*N`; kOk, or the failure status.
int findneedle(const std::string& Name, FindMode Mode, Needle* N) {
  Input File;
  Buffer Data;
  const std::string Why = readwhole(Name, &File, &Data);
  if (!Why.empty()) return fail(Name, Why);
  const uint8_t* Picture = Data.get();
  int32_t Size = File.Size;
  Made M;
  if (ispng(Picture, Size)) {
    PngInput From;
    From.Adr = Picture;
    From.Size = Size;
    M = makepicture(From, true, false);
    if (!M.Error.empty()) return fail(Name, M.Error);
    warn(Name, M.Warnings);
    Picture = M.File.data();
    Size = static_cast<int32_t>(M.File.size());
  }
  const std::string Error = pictureneedle(Picture, Size, Mode, N);
  return Error.empty() ? kOk : fail(Name, Error);
}

// The mode of find that `A` asks for.
FindMode findmode(const Args& A) {
  if (A.Palette != nullptr) return FindMode::kPalette;
  if (A.AnyPalette) return FindMode::kAnyPalette;
  return A.PixelsOnly ? FindMode::kPixels : FindMode::kPicture;
}

// Prints find's line for a match of `N` at `Off`, with the renumbering `Map` (or null).
void printmatch(const Needle& N, int32_t Off, const uint8_t* Map) {
  const char* Kind = N.Mode == FindMode::kPicture   ? "picture"
                     : N.Mode == FindMode::kPalette ? "palette"
                                                    : "pixels";
  if (Map == nullptr) {
    (void)std::printf("%x %s\n", static_cast<unsigned>(Off), Kind);
  } else {
    (void)std::printf("%x %s %s\n", static_cast<unsigned>(Off), Kind, renumbering(N, Map).c_str());
  }
}

}  // namespace

int runfind(const Args& A) {
  const bool Palette = A.Palette != nullptr;
  const std::string What = Palette ? A.Palette : A.Operands[0];
  const std::string& RomName = A.Operands.back();
  Needle N;
  GivenPalette P;
  const int Status = Palette ? givenpalette(A, &P) : findneedle(What, findmode(A), &N);
  if (Status != kOk) return Status;
  if (Palette) N = paletteneedle(P);
  Input Rom;
  std::string Error = openinput(RomName, &Rom);
  if (!Error.empty()) return fail(RomName, Error);
  const auto Length = static_cast<int32_t>(N.Want.size());
  if (Rom.Size < Length) {
    return fail(What, std::to_string(Length) + " bytes to look for, more than the " +
                          std::to_string(Rom.Size) + " of " + RomName);
  }
  int64_t Found = 0;
  Error = findall(
      N, Rom.Size, A.Align != 0 ? A.Align : 1,
      [&](int64_t At, uint8_t* Dst, size_t Count) { return readinput(Rom, At, Dst, Count); },
      [&](int32_t Off, const uint8_t* Map) {
        ++Found;
        printmatch(N, Off, Map);
      });
  if (flushout() != kOk) return kFail;
  if (!Error.empty()) return fail(RomName, Error);
  if (Found == 0) return fail(What, "not found in " + RomName);
  return kOk;
}

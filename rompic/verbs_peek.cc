// rompic peek: the picture merged into a ROM image at an offset, shown as a PNG or compared.
#include <algorithm>
#include <cstdio>
#include <string>

#include "convert16.h"
#include "files.h"
#include "merge.h"
#include "offset.h"
#include "pixels.h"
#include "usage.h"
#include "verbs.h"

namespace {

// peek --like: compares ROM image `Rom` at `Off` with the merge of the picture file (with
// `Palette`, of its packed pixels alone, shown in those 16 colours), and writes the PNG when -o
// asks for one. Only the picture file and the ROM image bytes it covers are read.
int peeklike(const Args& A, const std::string& RomName, const Input& Rom, int32_t Off,
             const uint8_t* Palette = nullptr) {
  Input File;
  const std::string Why = openinput(A.Like, &File);
  if (!Why.empty()) return fail(A.Like, Why);
  const int32_t Size = File.Size;
  uint8_t Head[kHead] = {};
  std::string Error = readinput(File, 0, Head, static_cast<size_t>(std::min(Size, kHead)));
  if (!Error.empty()) return fail(A.Like, Error);
  if (ispng(Head, Size)) return notpicture(A.Like);
  MergePlan Plan{};
  Error = Palette == nullptr ? likeplan(Rom.Size, Size, Off, &Plan)
                             : pixelslikeplan(Rom.Size, Size, Off, &Plan);
  if (!Error.empty()) return fail(Error.rfind("Range", 0) == 0 ? RomName : A.Like, Error);
  const int32_t Width = A.Width != 0 ? A.Width : signaturewidth(Head, Size);
  if (!A.Out.empty()) {
    if (Width == 0) return fail(A.Like, "no signature with the width in the head; give it with -w");
    Error = widtherror(Size - kHead, Width);
    if (!Error.empty()) return fail(A.Like, Error);
  }
  Buffer Laid;
  Error = readlaid(Rom, Plan, &Laid);
  if (!Error.empty()) return fail(RomName, Error);
  // The picture is read and converted a piece at a time, beside the ROM image bytes it covers.
  const auto Read = [&](int64_t At, uint8_t* Dst, size_t N) { return readinput(File, At, Dst, N); };
  const Likeness L =
      comparepieces(Laid.get(), Plan, Size, Read, 1 << 16, Palette == nullptr ? 0 : 32);
  if (!L.Error.empty()) return fail(A.Like, L.Error);
  if (!L.Same) {
    char Text[128];
    (void)std::snprintf(Text, sizeof Text, "differs from %s at %x: ROM byte %02x, expected %02x",
                        A.Like, static_cast<unsigned>(L.Offset), L.RomByte, L.Want);
    (void)fail(RomName, Text);
  }
  if (A.Out.empty()) return L.Same ? kOk : kFail;
  const View V = Palette == nullptr
                     ? laidview(Laid.get(), Plan.Bytes, Size - kHead, Width)
                     : pixelsview(Laid.get(), Plan.Bytes, Size - kHead, Width, Palette);
  const int Status = writeview(V, A.Scale, A.Out, inputs(A));
  return L.Same ? Status : kFail;
}

// peek --pixels: the packed pixels alone in ROM image `Rom` at `Off` shown as a PNG in the
// colours of the given palette, or in grey, or compared. Only the bytes they cover are read.
int peekpixels(const Args& A, const std::string& RomName, const Input& Rom, int32_t Off) {
  uint8_t Palette[48];
  greypalette(Palette);
  if (A.Palette != nullptr || A.PaletteAt != nullptr) {
    GivenPalette Given;
    const int Status = givenpalette(A, &Given);
    if (Status != kOk) return Status;
    shownpalette(Given, Palette);
  }
  if (A.Like != nullptr) return peeklike(A, RomName, Rom, Off, Palette);
  const int64_t Pixels = A.Pixels != 0 ? A.Pixels : int64_t{A.Width} * A.Height;
  MergePlan Plan{};
  std::string Error = pixelsplan(Rom.Size, Off, Pixels, A.Width, &Plan);
  if (!Error.empty()) return fail(RomName, Error);
  Buffer Laid;
  Error = readlaid(Rom, Plan, &Laid);
  if (!Error.empty()) return fail(RomName, Error);
  const View V = pixelsview(Laid.get(), Plan.Bytes, static_cast<int32_t>(Pixels), A.Width, Palette);
  return writeview(V, A.Scale, outname(A, Verb::kPeek), inputs(A));
}

}  // namespace

int runpeek(const Args& A) {
  const std::string& RomName = A.Operands[0];
  const int32_t Off = parseoff(A.Operands[1].c_str());
  Input Rom;
  std::string Error = openinput(RomName, &Rom);
  if (!Error.empty()) return fail(RomName, Error);
  if (A.PixelsOnly) return peekpixels(A, RomName, Rom, Off);
  if (A.Like != nullptr) return peeklike(A, RomName, Rom, Off);
  const int64_t Pixels = A.Pixels != 0 ? A.Pixels : int64_t{A.Width} * A.Height;
  MergePlan Plan{};
  Error = peekplan(Rom.Size, Off, Pixels, A.Width, &Plan);
  if (!Error.empty()) return fail(RomName, Error);
  Buffer Laid;
  Error = readlaid(Rom, Plan, &Laid);
  if (!Error.empty()) return fail(RomName, Error);
  const View V = laidview(Laid.get(), Plan.Bytes, static_cast<int32_t>(Pixels), A.Width);
  return writeview(V, A.Scale, outname(A, Verb::kPeek), {RomName});
}

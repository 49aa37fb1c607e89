#include "picturesource.h"

#include <cstring>
#include <memory>
#include <new>

#include "convert16.h"
#include "file/source.h"

namespace {

// The converted picture of a picture file whose head has been taken from its source.
class PictureBytes : public SourceTransform {
 public:
  explicit PictureBytes(const uint8_t* Head) { std::memcpy(Head_, Head, sizeof Head_); }

  // Two pixels are read for each byte given.
  int32_t Spread() const override { return 2; }

  // The colour words from the head, then pairs of pixels read and packed where they lie.
  bool Give(Source* Src, int32_t Pos, int32_t Length, uint8_t* Out) override {
    int32_t Done = 0;
    if (Pos < 32) {
      Done = Length < 32 - Pos ? Length : 32 - Pos;
      std::memcpy(Out, Head_ + Pos, static_cast<size_t>(Done));
    }
    const int32_t Pairs = Length - Done;
    if (Pairs == 0) return true;
    const uint8_t* Pixels = takesource(Src, 2 * Pairs, Out + Done);
    if (Pixels == nullptr) return false;
    Pack_Pairs(Pixels, Pairs, Out + Done);
    return true;
  }

  // As the conversion in memory leaves it: the unpaired last pixel in the high half, or with an
  // even pixel count the picture file's own byte at that offset. Taken after all the pairs.
  bool After(Source* Src, int32_t Size, uint8_t* Byte) override {
    if ((sourcelength(*Src) - kHead) % 2 != 0) {
      const uint8_t* Last = takesource(Src, 1, Byte);
      if (Last == nullptr) return false;
      *Byte = static_cast<uint8_t>(*Last << 4);
      return true;
    }
    if (Size < kHead) {
      *Byte = Head_[Size];
      return true;
    }
    return sourcebyteat(Src, Size, Byte);
  }

 private:
  uint8_t Head_[kHead];  // the colour words, and the palette bytes as read
};

}  // namespace

bool packsource(Source* Src, const uint8_t* Head) {
  std::unique_ptr<SourceTransform> Transform(new (std::nothrow) PictureBytes(Head));
  if (!Transform) return false;
  return transformsource(Src, std::move(Transform), 32 + (sourcelength(*Src) - kHead) / 2);
}

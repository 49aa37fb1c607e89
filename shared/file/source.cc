#include "file/source.h"

#include <cstring>

#include "file/fd.h"
#include "file/readfile.h"

struct Source::Held {
  file::Fd File{-1};                           // the source file, read in order, or none
  const uint8_t* Adr = nullptr;                // the source bytes in memory, or none
  int32_t Size2 = 0;                           // the file's or the buffer's length
  int32_t Taken = 0;                           // the bytes taken from it so far
  std::unique_ptr<SourceTransform> Transform;  // the step's transform, or none
};

Source::Source() = default;
Source::~Source() = default;

int32_t opensource(const char* name, Source* Src) {
  auto H = std::make_unique<Source::Held>();
  H->File = file::Fd(file::OpenForReading(name));
  if (!H->File) return -1;
  const int64_t Length = filesize(H->File.get());
  if (Length <= 0 || Length > INT32_MAX) return -1;
  H->Size2 = static_cast<int32_t>(Length);
  Src->H = std::move(H);
  return Src->H->Size2;
}

void buffersource(const uint8_t* Adr, int32_t Size2, Source* Src) {
  Src->H = std::make_unique<Source::Held>();
  Src->H->Adr = Adr;
  Src->H->Size2 = Size2;
}

const uint8_t* takesource(Source* Src, int32_t Length, uint8_t* Scratch) {
  Source::Held& S = *Src->H;
  if (S.Adr != nullptr) {
    if (Length > S.Size2 - S.Taken) return nullptr;
    S.Taken += Length;
    return S.Adr + (S.Taken - Length);
  }
  if (file::ReadAll(S.File.get(), Scratch, Length) != Length) return nullptr;
  S.Taken += Length;
  return Scratch;
}

bool readsource(Source* Src, uint8_t* Adr, int32_t Length) {
  const uint8_t* Data = takesource(Src, Length, Adr);
  if (Data == nullptr) return false;
  if (Data != Adr) std::memcpy(Adr, Data, static_cast<size_t>(Length));
  return true;
}

bool sourcebyteat(Source* Src, int32_t Pos, uint8_t* Byte) {
  const Source::Held& S = *Src->H;
  if (S.Adr != nullptr) {
    if (Pos < 0 || Pos >= S.Size2) return false;
    *Byte = S.Adr[Pos];
    return true;
  }
  return file::ReadAt(S.File.get(), Byte, 1, Pos);
}

int32_t sourcelength(const Source& Src) { return Src.H->Size2; }

bool transformsource(Source* Src, std::unique_ptr<SourceTransform> Transform, int32_t Length) {
  // Here the transform is given a step at a time, as the merge takes it.
  (void)Length;
  Src->H->Transform = std::move(Transform);
  return true;
}

int32_t sourcespread(const Source& Src) {
  return Src.H->Transform ? Src.H->Transform->Spread() : 1;
}

const uint8_t* stepbytes(Source* Src, int32_t Pos, int32_t Length, uint8_t* Scratch) {
  SourceTransform* const T = Src->H->Transform.get();
  if (T == nullptr) return takesource(Src, Length, Scratch);
  return T->Give(Src, Pos, Length, Scratch) ? Scratch : nullptr;
}

int32_t sourceafter(Source* Src, int32_t Size, uint8_t* Byte) {
  Source::Held& S = *Src->H;
  if (S.Transform) return S.Transform->After(Src, Size, Byte) ? 1 : -1;
  // A file's bytes after the data are not read; a buffer's lie there.
  if (S.Adr == nullptr || S.Size2 <= Size) return 0;
  *Byte = S.Adr[Size];
  return 1;
}

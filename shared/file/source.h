// The source of a merge: a file read block by block in order, or a buffer in memory, taken a step
// at a time by the rewrite; and the hook by which a source step puts a transform of its own (as
// quorvin's picture packing) between the source's bytes and the merge.
#ifndef LODRANE_SHARED_FILE_SOURCE_H_
#define LODRANE_SHARED_FILE_SOURCE_H_

#include <cstdint>
#include <memory>

#include "file/handles.h"

// A transform of a source's bytes on their way to the merge, given a step at a time.
class SourceTransform {
 public:
  virtual ~SourceTransform() = default;
  // The most source bytes the transform takes for each byte it gives.
  virtual int32_t Spread() const = 0;
  // Gives bytes [Pos, Pos + Length) of the transformed source into `Out`, which has room for
  // Spread() * Length bytes, taking the source's bytes in order through takesource. False when
  // the source ends before them or cannot be read.
  virtual bool Give(Source* Src, int32_t Pos, int32_t Length, uint8_t* Out) = 0;
  // Gives the byte after the first `Size` bytes of the transformed source, which completes the
  // last word of an odd length; called after the steps. False when it cannot be read.
  virtual bool After(Source* Src, int32_t Size, uint8_t* Byte) = 0;
};

// Opens file `name` as the source of a merge, to be read block by block. Returns its length, or
// -1 when it cannot be opened, is not a regular file, is empty or is longer than 2147483647 bytes.
int32_t opensource(const char* name, Source* Src);

// Makes the first `Size2` bytes of `Adr` the source of a merge; the buffer must outlive `Src`.
void buffersource(const uint8_t* Adr, int32_t Size2, Source* Src);

// Takes the next `Length` bytes of source `Src` into `Adr`, in order from its start; false when
// the source ends before them or cannot be read.
bool readsource(Source* Src, uint8_t* Adr, int32_t Length);

// Takes the next `Length` bytes of source `Src`: where they lie in memory, or read into `Scratch`.
// None when the source ends before them or a read fails.
const uint8_t* takesource(Source* Src, int32_t Length, uint8_t* Scratch);

// Reads byte `Pos` of source `Src` into `Byte` without taking it; false when it cannot be read.
bool sourcebyteat(Source* Src, int32_t Pos, uint8_t* Byte);

// The length of source `Src`'s own bytes, before any transform.
int32_t sourcelength(const Source& Src);

// Makes the merge take source `Src` through `Transform`, which gives `Length` bytes. False when
// the memory this needs cannot be had.
bool transformsource(Source* Src, std::unique_ptr<SourceTransform> Transform, int32_t Length);

// The most bytes of source `Src` that a step of the merge reads for each byte it gives.
int32_t sourcespread(const Source& Src);

// Gives the `Length` bytes of the merge's step at `Pos` (steps come in order): where they lie in
// memory, or in `Scratch`, which has room for sourcespread() * Length bytes. None when the source
// ends before them or a read fails.
const uint8_t* stepbytes(Source* Src, int32_t Pos, int32_t Length, uint8_t* Scratch);

// Gives the byte after the first `Size` bytes the merge takes, which completes the last word of
// an odd length: 1 when the source holds one (stored in `Byte`), 0 when it holds none (the
// image's own byte stays), -1 when it cannot be read.
int32_t sourceafter(Source* Src, int32_t Size, uint8_t* Byte);

#endif  // LODRANE_SHARED_FILE_SOURCE_H_

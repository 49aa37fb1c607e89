// quorvin's picture packing as the transform of a merge's source: the colour words converted
// from the picture file's head, then its pixels packed two to a byte a step at a time as the
// merge takes them, the same bytes convert16 leaves in memory.
#ifndef LODRANE_SHARED_PICTURESOURCE_H_
#define LODRANE_SHARED_PICTURESOURCE_H_

#include <cstdint>

#include "file/handles.h"

// Makes source `Src`, whose 80-byte picture head was just taken by readsource, give the converted
// picture: `Head` with its colour words in bytes 0..31 and the palette as read in 32..79, then the
// rest of the source packed two pixels to a byte as the merge reads it. The byte after an odd
// converted length is the one convert16 leaves there in memory. False when the memory this needs
// cannot be had.
bool packsource(Source* Src, const uint8_t* Head);

#endif  // LODRANE_SHARED_PICTURESOURCE_H_

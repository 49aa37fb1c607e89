// rompic's verbs, each over a command line that options.h has parsed and checked: make, render
// and convert (verbs_picture.cc), peek (verbs_peek.cc), find (verbs_find.cc), and palette with the
// palette that --palette or --palette-at gives (verbs_palette.cc). Each returns the exit status,
// its messages said on the way; command_test.cc and command_find_test.cc run them end to end.
#ifndef LODRANE_ROMPIC_VERBS_H_
#define LODRANE_ROMPIC_VERBS_H_

#include "options.h"
#include "picture.h"

// The palette that --palette or --palette-at gives into `*P`; kOk, or the failure status.
int givenpalette(const Args& A, GivenPalette* P);

// rompic make: the PNG named by the one operand made into a picture file, decoded from the file
// piece by piece; onto the palette that --palette or --palette-at gives, when one does.
int runmake(const Args& A);

// rompic render: the picture file named by the one operand shown as a PNG; the file is converted
// where it was read, and the PNG made from it row by row.
int runrender(const Args& A);

// rompic convert: the picture file named by the one operand converted where it was read, and
// the bytes that quorvin merges of the part asked for written for lodrane.
int runconvert(const Args& A);

// rompic peek: the picture in the ROM image at the offset shown as a PNG, or compared. Only the
// bytes the picture covers are read.
int runpeek(const Args& A);

// rompic find: every offset of the ROM image where the picture's merge, its pixels or a
// palette's colour words lie, one line each in increasing order. The image is read a block at a
// time.
int runfind(const Args& A);

// rompic palette: the 16 colours the hardware shows for the source, or for the colour words in
// the ROM image at the offset, on standard output as lines #rrggbb, or as the palette file that
// -o names.
int runpalette(const Args& A);

#endif  // LODRANE_ROMPIC_VERBS_H_

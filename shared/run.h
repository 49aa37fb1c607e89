// The whole run of a merging program, from its argument vector to its exit status: the usage
// check, the offset, the banner, the opening of both files, the source's step (quorvin's
// conversion), the merge and the rewrite of the ROM image, each reported on the output stream it
// is given.
#ifndef LODRANE_SHARED_RUN_H_
#define LODRANE_SHARED_RUN_H_

#include <cstdint>
#include <cstdio>
#include <string>

class Source;

// Makes the source file just opened as `Src`, `Size2` bytes long, the data to merge and returns
// its length, or returns -1 and sets `*Error` to the line to report (without its leading blank
// and line end).
using SourceStep = int32_t (*)(Source* Src, int32_t Size2, std::string* Error);

// lodrane's step: the source file's own bytes, all of them.
int32_t plainsource(Source* Src, int32_t Size2, std::string* Error);

// Runs a program that was given `argc` and `argv`: merges the file named second, as `Step` makes
// it, into the ROM image named first at the offset given third, and rewrites the
// image. Prints the banner "\n<Banner> <offset> \n\n" and every message on `Out`. Returns the exit
// status: 0 when the image was rewritten, 1 for a failure that left it untouched, -1 for a wrong
// command line (not three arguments, or a third that is not wholly an offset), before anything is
// opened.
int run(int argc, char** argv, const char* Banner, SourceStep Step, std::FILE* Out);

#endif  // LODRANE_SHARED_RUN_H_

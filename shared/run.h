// The whole run of a merging program, from its argument vector to its exit status: the usage
// check, the offset, the banner, both reads, an optional conversion of the source, the merge and
// the rewrite of the ROM image, each reported on the output stream it is given.
#ifndef LODRANE_SHARED_RUN_H_
#define LODRANE_SHARED_RUN_H_

#include <cstdint>
#include <cstdio>
#include <string>

// Turns the `Size`-byte source buffer `Src` in place into the data to merge and returns its
// length, or returns -1 and sets `*Error` to the line to report (without its leading blank and
// line end). The buffer keeps its length: a byte past the returned length may complete an odd
// last word.
using SourceStep = int32_t (*)(uint8_t* Src, int32_t Size, std::string* Error);

// Runs a program that was given `argc` and `argv`: merges the file named second (after `Step`,
// when there is one) into the ROM image named first at the offset given third, and rewrites the
// image. Prints the banner "\n<Banner> <offset> \n\n" and every message on `Out`. Returns the exit
// status: 0 when the image was rewritten, 1 for a failure that left it untouched, -1 for a wrong
// command line (not three arguments, or an offset with no digit), before anything is opened.
int run(int argc, char** argv, const char* Banner, SourceStep Step, std::FILE* Out);

#endif  // LODRANE_SHARED_RUN_H_

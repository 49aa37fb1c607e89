// lodrane: lays a file's bytes into a ROM image at a hexadecimal offset as byte-exchanged 16-bit
// words, and rewrites the ROM image in place at its own length.
#include <cstdio>

#include "run.h"

int main(int argc, char** argv) { return run(argc, argv, "Merging files at", plainsource, stdout); }

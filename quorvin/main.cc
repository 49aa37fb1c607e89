// quorvin: converts a 16-colour picture file into RGBA colour words and packed 4-bit pixels, lays
// that into a ROM image at a hexadecimal offset as byte-exchanged 16-bit words, and rewrites the
// ROM image in place at its own length.
#include <cstdio>

#include "convert16.h"
#include "run.h"

int main(int argc, char** argv) {
  return run(argc, argv, "Merging PICTURE to ROM at", convertpicture, stdout);
}

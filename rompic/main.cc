// rompic: makes picture files from PNG images, and shows picture files and the pictures inside ROM
// images as PNG.
#include <cstdio>
#include <new>

#include "command.h"
#include "wholefile.h"

int main(int argc, char** argv) try {
  startrun();
  return command(argc, argv);
} catch (const std::bad_alloc&) {
  (void)std::fputs("rompic: not enough memory\n", stderr);
  return 1;
}

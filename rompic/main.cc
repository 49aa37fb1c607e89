// rompic: makes picture files from PNG images, and shows picture files and the pictures inside ROM
// images as PNG.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "command.h"
#include "wholefile.h"

namespace {

// Whether the program can say that memory ran out. Before main, the C++ runtime takes from the
// heap a reserve to throw std::bad_alloc from when the heap has no more room (libstdc++: about
// 71 KiB). Where the address space leaves no room even to begin the heap, the runtime goes without
// it, and the first allocation to fail then ends the program through std::terminate instead of
// throwing (a nothrow new too, which throws inside). A heap that could be begun holds the reserve;
// one that could not cannot be begun now either, so that a single byte asked for tells which.
bool canreportmemory() {
  // Held in a volatile, so that no compiler takes the request for one that cannot fail.
  void* volatile Probe = std::malloc(1);
  const bool Had = Probe != nullptr;
  std::free(Probe);
  return Had;
}

int outofmemory() {
  (void)std::fputs("rompic: not enough memory\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) try {
  startrun();
  if (!canreportmemory()) return outofmemory();
  return command(argc, argv);
} catch (const std::bad_alloc&) {
  return outofmemory();
}

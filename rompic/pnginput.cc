/*
 * Copies an exact byte range from memory or an open file, looping over partial reads.
 */
#include "pnginput.h"

#include <errno.h>

#include <cstring>

#include "platform.h"

std::string inputbytes(const PngInput& In, int64_t At, uint8_t* Dst, size_t N,
                       const std::string& Short) {
  // With Size and At non-negative, this subtraction cannot overflow, as At + N could.
  if (At < 0 || static_cast<int64_t>(N) > In.Size - At) return Short;
  if (In.Adr != nullptr) {
    std::memcpy(Dst, In.Adr + At, N);
    return "";
  }
  while (N > 0) {
    const int64_t Got = readat(In.Fd, Dst, N, At);
    if (Got < 0) return std::string("cannot be read: ") + std::strerror(errno);
    // File shorter than In.Size: 4 bytes at 8 of 10 get 2, then 0.
    if (Got == 0) return Short;
    Dst += Got;
    At += Got;
    N -= static_cast<size_t>(Got);
  }
  return "";
}

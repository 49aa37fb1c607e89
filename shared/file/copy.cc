#include "file/copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "file/buffer.h"
#include "file/fd.h"

namespace file {

namespace {

// Where the copy of the image's bytes after the merged words may start: at multiples of 2 MiB,
// the largest page in which the file cache holds a file's data.
constexpr int64_t kCopyAlign = int64_t{2} << 20;

// Bytes moved per step when the kernel can neither copy nor clone for us: large enough that the
// calls cost nothing beside the copying, small enough that memory stays small whatever the
// image's length.
constexpr int32_t kStep = int32_t{1} << 20;

// Errors by which a clone or an in-kernel copy says that it cannot be done here, as opposed to an
// I/O error: the next slower way is tried.
bool NotSupportedHere(int Error) {
  return Error == EOPNOTSUPP || Error == ENOTSUP || Error == ENOTTY || Error == EXDEV ||
         Error == EINVAL || Error == ENOSYS || Error == EPERM || Error == EBADF;
}

// A page-aligned block for the steps of a copy.
Buffer StepBuffer() { return NewBuffer(static_cast<size_t>(kStep) + 2); }

// Copies bytes [Pos, End) of `In` to the same place in `Out` inside the kernel.
Copied CopyInKernel(int In, int Out, int64_t Pos, int64_t End) {
  loff_t From = Pos;
  loff_t To = Pos;
  while (From < End) {
    const ssize_t Moved =
        ::copy_file_range(In, &From, Out, &To, static_cast<size_t>(End - From), 0);
    if (Moved < 0 && errno == EINTR) continue;
    if (Moved < 0)
      return From == Pos && NotSupportedHere(errno) ? Copied::kNotSupported : Copied::kWriteFailed;
    if (Moved == 0) return Copied::kShort;
  }
  return Copied::kOk;
}

// Copies bytes [Pos, End) of `In` to the same place in `Out` through a buffer.
Copied CopyThrough(int In, int Out, int64_t Pos, int64_t End) {
  const Buffer Block = StepBuffer();
  if (!Block) return Copied::kWriteFailed;
  for (int64_t At = Pos; At < End; At += kStep) {
    const int64_t Length = End - At < kStep ? End - At : kStep;
    if (!ReadAt(In, Block.get(), Length, At)) return Copied::kReadFailed;
    if (!WriteAt(Out, Block.get(), Length, At)) return Copied::kWriteFailed;
  }
  return Copied::kOk;
}

// Copies the data of bytes [Pos, End) of `In` to the same place in `Out`, which has its whole
// length already, by `Copy`, passing over the holes, which stay holes there: a sparse image stays
// sparse, and only its data is moved. Where the file system cannot say where its data lies, all
// of it is copied.
Copied CopyData(int In, int Out, int64_t Pos, int64_t End,
                Copied (*Copy)(int, int, int64_t, int64_t)) {
  while (Pos < End) {
    const off_t Data = ::lseek(In, Pos, SEEK_DATA);
    // No data after Pos: the rest is a hole.
    if (Data < 0 && errno == ENXIO) return Copied::kOk;
    if (Data < 0) return Copy(In, Out, Pos, End);
    if (Data >= End) return Copied::kOk;
    off_t Hole = ::lseek(In, Data, SEEK_HOLE);
    if (Hole < 0 || Hole > End) Hole = End;
    const Copied Result = Copy(In, Out, Data, Hole);
    if (Result != Copied::kOk) return Result;
    Pos = Hole;
  }
  return Copied::kOk;
}

}  // namespace

// The copy after the words starts at a kCopyAlign boundary: one that started inside a page of the
// file cache made the copy and its flush on ext4 about a fifth slower.
Copied CopyImage(int In, int64_t Length, int Out, int64_t Off, int64_t End) {
  if (::ioctl(Out, FICLONE, In) == 0) return Copied::kOk;
  if (!NotSupportedHere(errno)) return Copied::kWriteFailed;
  // The whole length first: what is not copied stays a hole, as in the image.
  if (::ftruncate(Out, Length) != 0) return Copied::kWriteFailed;
  const int64_t After = End - End % kCopyAlign;
  const int64_t Before = Off < After ? Off : After;
  Copied Result = CopyData(In, Out, 0, Before, CopyInKernel);
  if (Result == Copied::kOk) Result = CopyData(In, Out, After, Length, CopyInKernel);
  if (Result != Copied::kNotSupported) return Result;
  Result = CopyData(In, Out, 0, Before, CopyThrough);
  if (Result == Copied::kOk) Result = CopyData(In, Out, After, Length, CopyThrough);
  return Result;
}

}  // namespace file

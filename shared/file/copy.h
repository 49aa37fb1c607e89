// The copy of an image's bytes into its new content: a clone where the file system shares
// blocks, else an in-kernel copy, else a copy through a buffer; holes stay holes, so a sparse
// image stays sparse.
#ifndef LODRANE_SHARED_FILE_COPY_H_
#define LODRANE_SHARED_FILE_COPY_H_

#include <cstdint>

namespace file {

// The outcome of copying a range of the image into the new file.
enum class Copied { kOk, kNotSupported, kReadFailed, kWriteFailed, kShort };

// Lays the `Length`-byte image `In` into the new file `Out` apart from the merged words at
// [Off, End): a clone of the whole image where the file system shares blocks, else an in-kernel
// copy, else a copy through a buffer, of the data before `Off` and from `End` on. The copy after
// the words starts at a 2 MiB boundary at or below `End` (and the copy before them ends there
// where that lies below `Off`); the words are then written over what was copied below `End`.
Copied CopyImage(int In, int64_t Length, int Out, int64_t Off, int64_t End);

}  // namespace file

#endif  // LODRANE_SHARED_FILE_COPY_H_

// The file layer's protocol, on top of its rooms (shared/file/): a ROM image is held, its new
// content made in a temporary file beside it from the image's own bytes and the merged words
// (newcontent), given the image's owner, attributes and bits and flushed (finishfile), and put in
// its place by an atomic replacement that keeps its length (writefile); a whole file is written
// the same way (createfile). This header is the one the programs include: it brings whole-file
// reading and the source of a merge with it.
#ifndef LODRANE_SHARED_WHOLEFILE_H_
#define LODRANE_SHARED_WHOLEFILE_H_

#include <cstdint>
#include <cstdio>

#include "file/buffer.h"
#include "file/handles.h"
#include "file/readfile.h"
#include "file/source.h"
#include "merge.h"

// Outcome of the rewrite's steps.
enum WriteResult : int32_t {
  kWriteOk = 0,       // the step succeeded
  kWriteFailed = 1,   // nothing was replaced: the file is exactly as it was
  kWriteChanged = 2,  // the file changed or was replaced since it was read: nothing was written
  kReadFailed = 3,    // the source could not be read whole: nothing was written
  kWriteDenied = 4,   // the user may not write the existing file: nothing was written
  kWriteKept = 5,     // the new content is in place, but the old file, changed meanwhile by
                      // another program, could not go back and is kept under keptname
};

// Prepares the process for a run: standard input, output and error are made sure to be open, a
// broken pipe becomes a failed write instead of a signal, and an interrupt, termination or hang-up
// removes the temporary file of a rewrite under way before it ends the run as usual.
void startrun();

// Opens ROM image `name` (through a symbolic link, its target) for its rewrite and waits for any
// other run that holds it. Returns its length, or -1 when it cannot be opened, is not a regular
// file, is empty or is longer than 2147483647 bytes.
int32_t openimage(const char* name, Image* Img);

// Makes the new content of image `Img` in a temporary file beside it: the image's own bytes with
// the words of `Plan` (which fits) laid over them from `Src`, as merge lays them in memory.
// kReadFailed when the source ended early or could not be read; kWriteFailed when the file could
// not be made or written, or the user may not write to the image.
WriteResult newcontent(const Image& Img, const MergePlan& Plan, Source* Src, Rewrite* New);

// Gives the new content the image's owner where permitted (else its group), its extended
// attributes and access control list, and its permission bits; flushes it to disk and closes it.
WriteResult finishfile(const Image& Img, Rewrite* New);

// Replaces the image with the finished new content: checks that its name still refers to the file
// that was read and that the file has not changed since, then trades names with it, checks the
// file that left once more (trading back when another program changed it meanwhile) and flushes
// the directory. From the check on, interrupts wait until the run ends.
WriteResult writefile(const Image& Img, Rewrite* New);

// The hidden name beside the image under which writefile kept the old image (kWriteKept), or
// none.
const char* keptname(const Rewrite& New);

// 1 when the file that `name` names (links followed as the rewrite follows them) is the file that
// `Out` writes to, as when standard output is appended to the image; otherwise 0.
int32_t isoutput(const char* name, std::FILE* Out);

// Writes the first `Size` bytes of `Adr` as file `name`, a new file or one that replaces the file
// of that name whatever its length, through the same temporary file, checks and rename as a ROM
// image's rewrite. A new file gets the permissions the umask allows; an existing one that the user
// may not write is not replaced (kWriteDenied), although the directory would let the rename
// through.
WriteResult createfile(const char* name, const uint8_t* Adr, int32_t Size);

#endif  // LODRANE_SHARED_WHOLEFILE_H_

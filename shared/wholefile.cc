#include "wholefile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "file/attributes.h"
#include "file/copy.h"
#include "file/fd.h"
#include "file/hold.h"
#include "file/tempfile.h"
#include "file/walk.h"

using file::Fd;

namespace {

// Source bytes merged per step: the source block and its swapped words both stay in the cache,
// and a run touches little fresh memory however long its source is.
constexpr int32_t kWordStep = int32_t{128} << 10;

// Gives the `Length` source bytes of the step at `Pos` and, in the last step of an odd size, the
// byte that completes its last word: the byte after the data where the source holds one, else the
// image's own byte. A source in memory is used where it lies; a file is read into `In`.
WriteResult StepBytes(const Image::Held& I, const MergePlan& Plan, Source* S, int32_t Pos,
                      int32_t Length, uint8_t* In, const uint8_t** Data) {
  *Data = stepbytes(S, Pos, Length, In);
  if (*Data == nullptr) return kReadFailed;
  if (Length % 2 == 0) return kWriteOk;
  if (*Data != In) std::memcpy(In, *Data, static_cast<size_t>(Length));
  *Data = In;
  const int32_t Found = sourceafter(S, Plan.Size, In + Length);
  if (Found != 0) return Found > 0 ? kWriteOk : kReadFailed;
  return file::ReadAt(I.File.get(), In + Length, 1, int64_t{Plan.Off} + Plan.Size - 1)
             ? kWriteOk
             : kWriteFailed;
}

// Writes the merged words of `Plan` from `S` into the new file `Out`, a step at a time. A source
// file that grew since it was measured has more bytes than are merged.
WriteResult WriteWords(const Image::Held& I, const MergePlan& Plan, Source* S, int Out) {
  const size_t Step = static_cast<size_t>(Plan.Size < kWordStep ? Plan.Size : kWordStep) + 2;
  // A transformed source's step may read more bytes than it gives.
  const size_t Read = static_cast<size_t>(sourcespread(*S)) * Step;
  const Buffer Blocks = NewBuffer(Read + Step);
  if (!Blocks) return kWriteFailed;
  uint8_t* const In = Blocks.get();
  uint8_t* const Words = Blocks.get() + Read;
  for (int32_t Pos = 0; Pos < Plan.Size; Pos += kWordStep) {
    const int32_t Length = Plan.Size - Pos < kWordStep ? Plan.Size - Pos : kWordStep;
    const uint8_t* Data = nullptr;
    const WriteResult Found = StepBytes(I, Plan, S, Pos, Length, In, &Data);
    if (Found != kWriteOk) return Found;
    const int32_t Held = Length + Length % 2;
    laywords(Words, Data, Held, planmerge(Held, 0, Length));
    if (!file::WriteAt(Out, Words, Held, int64_t{Plan.Off} + Pos)) return kWriteFailed;
  }
  return kWriteOk;
}

// Gives the written new file `T`, whose name `Img` holds no file yet, the permissions the umask
// allows, flushes it and puts it in place. A file that another program put at the name meanwhile
// is not replaced; where the file system cannot refuse that, the rename goes as it would.
WriteResult PlaceNewFile(const Image::Held& Img, Rewrite::Held* T) {
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  if (::fchmod(T->File.get(), 0666 & ~Mask) != 0 || ::fsync(T->File.get()) != 0) {
    return kWriteFailed;
  }
  file::BlockEndSignals();
  if (!file::NameTemp(T) || !T->File.Close()) return kWriteFailed;
  const int Dir = Img.Dir.get();
  const char* Base = Img.Base.c_str();
  if (::renameat2(Dir, T->Name.c_str(), Dir, Base, RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return kWriteChanged;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return kWriteFailed;
    if (::renameat(Dir, T->Name.c_str(), Dir, Base) != 0) return kWriteFailed;
  }
  file::Placed(T);
  (void)::fsync(Dir);
  return kWriteOk;
}

}  // namespace

void startrun() {
  // A descriptor left closed by the caller would be taken by the first file opened here, which
  // then would receive what is printed.
  for (int Fh = 0; Fh <= 2; ++Fh) {
    if (::fcntl(Fh, F_GETFD) < 0 && errno == EBADF) {
      const int Null = ::open("/dev/null", O_RDWR);
      if (Null >= 0 && Null != Fh) ::close(Null);
    }
  }
  (void)::signal(SIGPIPE, SIG_IGN);
  file::CatchEndSignals();
}

int32_t openimage(const char* name, Image* Img) { return file::HoldFile(name, false, Img); }

WriteResult newcontent(const Image& Img, const MergePlan& Plan, Source* Src, Rewrite* New) {
  const Image::Held& I = *Img.H;
  // A file the user may not write to is not replaced behind its back, although the directory
  // would let the rename through.
  if (::faccessat(I.Dir.get(), I.Base.c_str(), W_OK, AT_EACCESS) != 0) return kWriteFailed;
  if (file::Unchangeable(I.Dir.get()) || file::Unchangeable(I.File.get())) return kWriteFailed;
  // Another program that has the image open for writing may write it at any moment, through a
  // descriptor or a shared mapping, where no check can see it: the image is not replaced.
  if (I.Busy) return kWriteFailed;
  if (!file::CreateTemp(I.Dir.get(), I.Base, New)) return kWriteFailed;
  const int Out = New->H->File.get();
  const int64_t End = int64_t{Plan.Off} + Plan.Bytes;
  switch (file::CopyImage(I.File.get(), I.St.st_size, Out, Plan.Off, End)) {
    case file::Copied::kOk:
      break;
    case file::Copied::kShort:
      return kWriteChanged;
    case file::Copied::kReadFailed:
    case file::Copied::kNotSupported:
    case file::Copied::kWriteFailed:
      return kWriteFailed;
  }
  return WriteWords(I, Plan, Src, Out);
}

WriteResult finishfile(const Image& Img, Rewrite* New) {
  const struct stat& St = Img.H->St;
  const int Out = New->H->File.get();
  if (!file::GiveOwner(St, Out)) return kWriteFailed;
  if (!file::CopyAttributes(Img.H->File.get(), Out, &Img.H->Attrs)) return kWriteFailed;
  if (!file::GiveMode(St, Out)) return kWriteFailed;
  if (::fsync(Out) != 0) return kWriteFailed;
  return kWriteOk;
}

namespace {

// True when name `Name` in directory `Dir` holds the file of status `St`.
bool Holds(int Dir, const std::string& Name, const struct stat& St) {
  struct stat Named {};
  return ::fstatat(Dir, Name.c_str(), &Named, AT_SYMLINK_NOFOLLOW) == 0 &&
         file::SameFile(Named, St);
}

// Undoes the exchange of the new file `T` with image `I`, which another program changed (when
// `OldChanged`) or moved: the old image goes back to its name, with that program's change, and the
// new file goes. Each name is touched only while it provably holds the run's own file; another
// program's file stays where that program, or the run's exchange, put it.
WriteResult TradeBack(const Image::Held& I, Rewrite::Held* T, bool OldChanged) {
  const int Dir = I.Dir.get();
  if (!Holds(Dir, I.Base, T->St)) {
    // Another program's file took the image's name after the exchange: it stays there, and the
    // old image it replaced goes, as it would have gone without this run.
    if (Holds(Dir, T->Name, I.St)) (void)::unlinkat(Dir, T->Name.c_str(), 0);
  } else if (::renameat2(Dir, T->Name.c_str(), Dir, I.Base.c_str(), RENAME_EXCHANGE) != 0) {
    // The image's name keeps the new content; the old image, with the other program's change,
    // stays under the hidden name, and the report says so.
    T->Kept = T->Name;
    file::Placed(T);
    return kWriteKept;
  } else if (!Holds(Dir, T->Name, T->St)) {
    // Another program's file reached the image's name just before the trade back, which moved
    // it to the hidden name: it goes back to the name that program gave it.
    (void)::renameat2(Dir, T->Name.c_str(), Dir, I.Base.c_str(), RENAME_EXCHANGE);
  }
  // What the trades left under the hidden name goes only when it provably is the run's own: the
  // new file, or the old image with no other program's change in it.
  if (Holds(Dir, T->Name, T->St) || (!OldChanged && Holds(Dir, T->Name, I.St))) {
    (void)::unlinkat(Dir, T->Name.c_str(), 0);
  }
  file::Placed(T);
  (void)::fsync(Dir);
  return kWriteChanged;
}

}  // namespace

WriteResult writefile(const Image& Img, Rewrite* New) {
  const Image::Held& I = *Img.H;
  Rewrite::Held& T = *New->H;
  file::BlockEndSignals();
  // The name must still lead to the file that was read, unchanged since: a file put in its place
  // or written meanwhile by another program keeps that program's change.
  if (!Holds(I.Dir.get(), I.Base, I.St) || file::ChangedSince(I, false)) return kWriteChanged;
  if (::fstat(T.File.get(), &T.St) != 0) return kWriteFailed;
  if (!file::NameTemp(&T) || !T.File.Close()) return kWriteFailed;
  // The new file and the image trade names in one step; then the file that left the image's name
  // must be the one that was read, unchanged in content and in every attribute that was read,
  // else the two trade back. So a change that fell between the check above and the rename is kept
  // too. Where names cannot be traded, a plain rename follows the check.
  if (::renameat2(I.Dir.get(), T.Name.c_str(), I.Dir.get(), I.Base.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return kWriteFailed;
    if (::renameat(I.Dir.get(), T.Name.c_str(), I.Dir.get(), I.Base.c_str()) != 0) {
      return kWriteFailed;
    }
  } else {
    const bool OldChanged =
        file::ChangedSince(I, true) || !file::SameAttributes(I.File.get(), I.Attrs);
    if (OldChanged || !Holds(I.Dir.get(), T.Name, I.St)) return TradeBack(I, &T, OldChanged);
    (void)::unlinkat(I.Dir.get(), T.Name.c_str(), 0);  // the old image
  }
  file::Placed(&T);
  // The new content is in place; a failed directory flush no longer changes what the file holds.
  (void)::fsync(I.Dir.get());
  return kWriteOk;
}

const char* keptname(const Rewrite& New) {
  return New.H && !New.H->Kept.empty() ? New.H->Kept.c_str() : nullptr;
}

int32_t isoutput(const char* name, std::FILE* Out) {
  const int Fh = ::fileno(Out);
  struct stat Written {};
  struct stat Named {};
  Fd Dir(-1);
  std::string Base;
  if (Fh < 0 || ::fstat(Fh, &Written) != 0 || !S_ISREG(Written.st_mode) ||
      !file::FindName(name, &Dir, &Base)) {
    return 0;
  }
  return ::fstatat(Dir.get(), Base.c_str(), &Named, AT_SYMLINK_NOFOLLOW) == 0 &&
                 file::SameFile(Named, Written)
             ? 1
             : 0;
}

WriteResult createfile(const char* name, const uint8_t* Adr, int32_t Size) {
  Image Img;
  auto H = std::make_unique<Image::Held>();
  if (!file::FindName(name, &H->Dir, &H->Base)) return kWriteFailed;
  struct stat St {};
  if (::fstatat(H->Dir.get(), H->Base.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0) {
    // An existing output is replaced like an image, through a link to its target.
    if (file::HoldFile(name, true, &Img) < 0) return kWriteFailed;
    // As an image is: a file the user may not write is not replaced behind its owner's back.
    if (::faccessat(Img.H->Dir.get(), Img.H->Base.c_str(), W_OK, AT_EACCESS) != 0) {
      return errno == EACCES ? kWriteDenied : kWriteFailed;
    }
    if (Img.H->Busy) {
      errno = EBUSY;
      return kWriteFailed;
    }
  } else {
    if (errno != ENOENT) return kWriteFailed;
    H->Dir = file::ReopenDirectory(std::move(H->Dir));
    Img.H = std::move(H);
  }
  if (file::Unchangeable(Img.H->Dir.get()) ||
      (Img.H->File && file::Unchangeable(Img.H->File.get()))) {
    return kWriteFailed;
  }
  Rewrite New;
  if (!file::CreateTemp(Img.H->Dir.get(), Img.H->Base, &New)) return kWriteFailed;
  const int Out = New.H->File.get();
  if (!file::WriteAt(Out, Adr, Size, 0)) return kWriteFailed;
  if (Img.H->File) {
    const WriteResult Finished = finishfile(Img, &New);
    if (Finished != kWriteOk) return Finished;
    return writefile(Img, &New);
  }
  return PlaceNewFile(*Img.H, New.H.get());
}

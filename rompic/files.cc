/*
 * Moves bytes between files and memory for the verbs, checking a file before it is used. openinput
 * puts a descriptor and a length into an Input, and the later reads go through that descriptor,
 * not the name. Output takes the opposite path: a view becomes a PNG in memory, and writeout
 * compares the name with the inputs before createfile runs. The functions that return text leave
 * reporting to their caller; those that return an int have reported the failure themselves.
 */
#include "files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "convert16.h"
#include "platform.h"
#include "pngwrite.h"
#include "usage.h"

Fd::~Fd() {
  if (H >= 0) (void)::close(H);
}

std::string openinput(const std::string& Name, Input* In) {
  FileInfo I;
  // The descriptor is stored before the checks, so a file refused below is still closed by ~Fd.
  In->F.H = openread(Name.c_str(), &I);
  if (In->F.H < 0) return std::strerror(I.Error);
  // The length counts only for a regular file, so this comes before the test for an empty one.
  if (!I.Regular) return "not a regular file";
  if (I.Length == 0) return "empty file";
  // The largest length that the cast to int32_t keeps exact.
  if (I.Length > 0x7FFFFFFF) return "longer than 2147483647 bytes";
  In->Size = static_cast<int32_t>(I.Length);
  return "";
}

PngInput frominput(const Input& In) {
  PngInput From;
  // The descriptor is only lent: `In` still closes it, so it must outlive the result.
  From.Fd = In.F.get();
  From.Size = In.Size;
  return From;
}

std::string readinput(const Input& In, int64_t At, uint8_t* Dst, size_t N) {
  return inputbytes(frominput(In), At, Dst, N,
                    "shorter than its length: it changed while it was read");
}

std::string readwhole(const std::string& Name, Input* In, Buffer* Data) {
  std::string Why = openinput(Name, In);
  if (!Why.empty()) return Why;
  *Data = NewBuffer(static_cast<size_t>(In->Size));
  if (!*Data) return "not enough memory to read its " + std::to_string(In->Size) + " bytes";
  return readinput(*In, 0, Data->get(), static_cast<size_t>(In->Size));
}

// A plan of 0 bytes still asks for a buffer of 1, so a null one means that memory ran out.
std::string readlaid(const Input& Rom, const MergePlan& Plan, Buffer* Laid) {
  *Laid = NewBuffer(static_cast<size_t>(std::max<int64_t>(Plan.Bytes, 1)));
  if (!*Laid) return "not enough memory to read " + std::to_string(Plan.Bytes) + " bytes";
  return readinput(Rom, Plan.Off, Laid->get(), static_cast<size_t>(Plan.Bytes));
}

int notpicture(const std::string& Name) {
  return fail(Name, "is a PNG; make it into a picture first (rompic make)");
}

int readpicture(const std::string& Name, Input* In, Buffer* Data) {
  const std::string Why = readwhole(Name, In, Data);
  if (!Why.empty()) return fail(Name, Why);
  // Looks at the bytes and not at the name, so it has to follow the read.
  if (ispng(Data->get(), In->Size)) return notpicture(Name);
  return kOk;
}

int writeout(const std::string& Out, const uint8_t* Adr, int32_t Size,
             const std::vector<std::string>& Inputs) {
  // samefile needs both files to exist, so an output that is not there yet passes.
  for (const std::string& In : Inputs) {
    if (samefile(Out.c_str(), In.c_str()))
      return usage(Out + std::string(": is an input, never written"));
  }
  // Cleared so that a value found below was set during createfile and is not left from an earlier
  // call.
  errno = 0;
  switch (createfile(Out.c_str(), Adr, Size)) {
    case kWriteOk:
      return kOk;
    case kWriteChanged:
      return fail(Out, "changed while it was written; nothing was replaced");
    case kWriteDenied:
      return fail(Out, std::strerror(EACCES));
    case kWriteKept:
      // The new bytes are in place here, yet the caller still gets the failure status.
      return fail(Out,
                  "replaced, but another program changed the old file meanwhile; it is kept "
                  "beside it under a hidden name");
    default:
      // The failed call's reason; the rewrite's clean-up after it leaves errno alone. A name
      // that leads to no regular file is refused with no failed call, and where the system
      // reports its reasons otherwise (Windows), errno stays 0.
      if (errno == 0) {
        const FileInfo I = fileinfo(Out.c_str());
        std::error_code Ec;
        // A directory is not a regular file either, so it is tested first to get its own reason.
        // With `Ec` the test reports an error there instead of throwing.
        const char* Why = I.Error != 0                             ? std::strerror(I.Error)
                          : std::filesystem::is_directory(Out, Ec) ? std::strerror(EISDIR)
                          : !I.Regular ? "not a regular file, which is never replaced"
                                       : "no room, no permission or an I/O error";
        return fail(Out, std::string("could not be written: ") + Why + "; nothing was replaced");
      }
      return fail(Out, std::string("could not be written: ") + std::strerror(errno) +
                           "; nothing was replaced");
  }
}

int writeview(const View& V, int32_t Scale, const std::string& Out,
              const std::vector<std::string>& Inputs) {
  // Each side within 32 bits first, so that their product stays within 64.
  const int64_t Wide = static_cast<int64_t>(V.Width) * Scale;
  const int64_t Tall = static_cast<int64_t>(V.Height) * Scale;
  // 30000 x 20000 enlarged twice is 60000 x 40000: each side fits, but the 2400000000 pixels do
  // not.
  if (Wide > 0x7FFFFFFF || Tall > 0x7FFFFFFF || Wide * Tall > 0x7FFFFFFF) {
    return fail(Out, "enlarged " + std::to_string(Scale) + " times the picture would be " +
                         std::to_string(Wide) + " x " + std::to_string(Tall) +
                         " pixels, more than 2147483647");
  }
  PngFile Png;
  // Rows are asked for one at a time at the view's own size; the encoder gets the scale
  // separately.
  const std::string Error = encoderows(
      V.Width, V.Height, [&](int32_t y, uint8_t* Row) { viewrow(V, y, Row); }, V.Palette, Scale,
      &Png);
  if (!Error.empty()) return fail(Out, Error);
  return writeout(Out, static_cast<const uint8_t*>(Png.Data.get()), Png.Size, Inputs);
}

int flushout() {
  errno = 0;
  // A write that failed earlier leaves the stream's error mark set even when this last flush
  // succeeds; errno may then be 0, and the message goes without a reason.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return kOk;
  const int Code = errno;
  return fail("standard output", Code != 0
                                     ? std::string("cannot be written: ") + std::strerror(Code)
                                     : std::string("cannot be written"));
}

// On Windows a file is known by the serial number of its volume and its index there, which
// GetFileInformationByHandle gives (the C library's stat has no file number), and names are taken
// in the process code page (UTF-8 under the programs' manifest), as the whole-file calls take them,
// and opened through the wide-character calls. An input is a C library descriptor over a handle
// that CreateFileW opened, read at an offset through ReadFile.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform.h"

namespace {

// `Name` in UTF-16, converted from the process code page; empty when it does not convert.
std::wstring Wide(const char* Name) {
  const int Length = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, Name, -1, nullptr, 0);
  if (Length <= 1) return std::wstring();
  std::wstring Text(static_cast<size_t>(Length), L'\0');
  (void)::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, Name, -1, &Text[0], Length);
  Text.pop_back();
  return Text;
}

// The errno value closest to the system's error `Code`.
int ErrnoOf(DWORD Code) {
  switch (Code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// The facts of the file open on `File` in `*I`; false with the reason in I->Error when they cannot
// be had. A device or a pipe is no regular file and has no identity to compare.
bool Describe(HANDLE File, FileInfo* I) {
  if (::GetFileType(File) != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION Info{};
  if (!::GetFileInformationByHandle(File, &Info)) {
    I->Error = ErrnoOf(::GetLastError());
    return false;
  }
  I->Regular = (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  I->Length = static_cast<int64_t>(uint64_t{Info.nFileSizeHigh} << 32 | Info.nFileSizeLow);
  I->Device = Info.dwVolumeSerialNumber;
  I->Number = uint64_t{Info.nFileIndexHigh} << 32 | Info.nFileIndexLow;
  // In the system's 100-nanosecond steps; it keeps no time of the last change of a file's facts
  // apart from its data, so the time it was made stands in for it.
  const auto Time = [](const FILETIME& T) {
    return static_cast<int64_t>(uint64_t{T.dwHighDateTime} << 32 | T.dwLowDateTime);
  };
  I->Modified = Time(Info.ftLastWriteTime);
  I->Changed = Time(Info.ftCreationTime);
  return true;
}

}  // namespace

FileInfo fileinfo(const char* Name) {
  FileInfo I;
  const std::wstring W = Wide(Name);
  if (W.empty()) {
    I.Error = ENOENT;
    return I;
  }
  // No access asked for: the file's facts can be read even while another program holds it open;
  // backup semantics let a directory be opened too.
  const HANDLE File =
      ::CreateFileW(W.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (File == INVALID_HANDLE_VALUE) {
    I.Error = ErrnoOf(::GetLastError());
    return I;
  }
  (void)Describe(File, &I);
  (void)::CloseHandle(File);
  return I;
}

bool samefile(const char* A, const char* B) {
  const FileInfo X = fileinfo(A);
  const FileInfo Y = fileinfo(B);
  return X.Error == 0 && Y.Error == 0 && X.Number != 0 && X.Device == Y.Device &&
         X.Number == Y.Number;
}

int openread(const char* Name, FileInfo* I) {
  const std::wstring W = Wide(Name);
  if (W.empty()) {
    I->Error = ENOENT;
    return -1;
  }
  const HANDLE File =
      ::CreateFileW(W.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) {
    const DWORD Code = ::GetLastError();
    // A directory cannot be opened as a file: say so, as the other systems do.
    const DWORD Attributes = ::GetFileAttributesW(W.c_str());
    I->Error = Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? EISDIR
                   : ErrnoOf(Code);
    return -1;
  }
  if (!Describe(File, I)) {
    (void)::CloseHandle(File);
    return -1;
  }
  const int Fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(File), _O_RDONLY | _O_BINARY);
  if (Fd < 0) {
    (void)::CloseHandle(File);
    I->Error = EMFILE;
  }
  return Fd;
}

FileInfo openinfo(int Fd) {
  FileInfo I;
  const intptr_t File = ::_get_osfhandle(Fd);
  if (File == -1) {
    I.Error = EBADF;
    return I;
  }
  (void)Describe(reinterpret_cast<HANDLE>(File), &I);
  return I;
}

int64_t readat(int Fd, void* Dst, size_t N, int64_t At) {
  const intptr_t File = ::_get_osfhandle(Fd);
  if (File == -1) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED Where{};
  Where.Offset = static_cast<DWORD>(static_cast<uint64_t>(At));
  Where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(At) >> 32);
  const DWORD Want = N < (DWORD{1} << 30) ? static_cast<DWORD>(N) : DWORD{1} << 30;
  DWORD Got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(File), Dst, Want, &Got, &Where)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = ErrnoOf(::GetLastError());
    return -1;
  }
  return Got;
}

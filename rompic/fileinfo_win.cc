// On Windows a file is known by the serial number of its volume and its index there, which
// GetFileInformationByHandle gives (the C library's stat has no file number), and names are taken
// in the process code page (UTF-8 under the programs' manifest), as the whole-file calls take them,
// and opened through the wide-character calls.
#include <windows.h>

#include <cerrno>
#include <string>

#include "fileinfo.h"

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
  BY_HANDLE_FILE_INFORMATION Info{};
  const bool Disk = ::GetFileType(File) == FILE_TYPE_DISK;
  const bool Known = ::GetFileInformationByHandle(File, &Info) != 0;
  const DWORD Code = ::GetLastError();
  (void)::CloseHandle(File);
  if (!Disk) return I;  // a device or a pipe: no regular file, and no identity to compare
  if (!Known) {
    I.Error = ErrnoOf(Code);
    return I;
  }
  I.Regular = (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  I.Length = static_cast<int64_t>(uint64_t{Info.nFileSizeHigh} << 32 | Info.nFileSizeLow);
  I.Device = Info.dwVolumeSerialNumber;
  I.Number = uint64_t{Info.nFileIndexHigh} << 32 | Info.nFileIndexLow;
  return I;
}

bool samefile(const char* A, const char* B) {
  const FileInfo X = fileinfo(A);
  const FileInfo Y = fileinfo(B);
  return X.Error == 0 && Y.Error == 0 && X.Number != 0 && X.Device == Y.Device &&
         X.Number == Y.Number;
}

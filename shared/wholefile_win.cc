// Whole-file access on Windows, with the interface of wholefile.h: names are taken in the process
// code page (UTF-8 under the programs' manifest) and opened through the wide-character calls, and
// every byte is moved unchanged. The rewrite writes a temporary file beside the target, flushes it
// and moves it over the target in one step.
#include <io.h>
#include <windows.h>

#include <new>
#include <string>

#include "wholefile.h"

namespace {

// Largest request handed to one ReadFile or WriteFile.
constexpr DWORD kChunk = DWORD{1} << 30;

// Owns an open file handle and closes it when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE Value) : Value_(Value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return Value_; }
  explicit operator bool() const { return Value_ != INVALID_HANDLE_VALUE; }
  // Closes the handle now and reports whether the close succeeded.
  bool Close() {
    if (Value_ == INVALID_HANDLE_VALUE) return true;
    const BOOL Ok = ::CloseHandle(Value_);
    Value_ = INVALID_HANDLE_VALUE;
    return Ok != 0;
  }

 private:
  HANDLE Value_;
};

// A temporary file being written: closes its handle and removes it when it goes out of scope,
// unless it was moved into place.
class TempFile {
 public:
  TempFile(std::wstring Path, HANDLE Value) : Path_(std::move(Path)), File_(Value) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    File_.Close();
    if (!Path_.empty()) ::DeleteFileW(Path_.c_str());
  }
  const wchar_t* path() const { return Path_.c_str(); }
  Handle& file() { return File_; }
  // The file now has its final name; nothing is left to remove.
  void Committed() { Path_.clear(); }

 private:
  std::wstring Path_;
  Handle File_;
};

// `Name` in UTF-16, converted from the process code page; empty when it does not convert.
std::wstring Wide(const char* Name) {
  const int Length = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, Name, -1, nullptr, 0);
  if (Length <= 1) return std::wstring();
  std::wstring Text(static_cast<size_t>(Length), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, Name, -1, &Text[0], Length);
  Text.pop_back();
  return Text;
}

// Opens `Name` for reading, letting others read, write and rename it meanwhile.
HANDLE OpenForReading(const std::wstring& Name) {
  if (Name.empty()) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(Name.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// What a handle's file is, as far as the rewrite cares.
struct FileFacts {
  int64_t Length;  // its length in bytes, or -1 when it is no regular file
  DWORD Attributes;
};

// The length and attributes of the file open on `File`; Length is -1 for a directory, a device,
// a pipe or a handle that cannot be asked.
FileFacts Facts(HANDLE File) {
  BY_HANDLE_FILE_INFORMATION Info{};
  if (::GetFileType(File) != FILE_TYPE_DISK || !::GetFileInformationByHandle(File, &Info) ||
      (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {-1, 0};
  }
  return {static_cast<int64_t>(uint64_t{Info.nFileSizeHigh} << 32 | Info.nFileSizeLow),
          Info.dwFileAttributes};
}

// Reads up to `Length` bytes into `Adr` until end of file; returns how many arrived, or -1.
int64_t ReadAll(HANDLE File, uint8_t* Adr, int64_t Length) {
  int64_t Done = 0;
  while (Done < Length) {
    const DWORD Want = Length - Done < kChunk ? static_cast<DWORD>(Length - Done) : kChunk;
    DWORD Got = 0;
    if (!::ReadFile(File, Adr + Done, Want, &Got, nullptr)) return -1;
    if (Got == 0) break;
    Done += Got;
  }
  return Done;
}

// Writes all `Length` bytes of `Adr`; false when any write fails.
bool WriteAll(HANDLE File, const uint8_t* Adr, int64_t Length) {
  int64_t Done = 0;
  while (Done < Length) {
    const DWORD Want = Length - Done < kChunk ? static_cast<DWORD>(Length - Done) : kChunk;
    DWORD Put = 0;
    if (!::WriteFile(File, Adr + Done, Want, &Put, nullptr) || Put == 0) return false;
    Done += Put;
  }
  return true;
}

// The full name of the file that `Name` leads to, through any symbolic link, or `Name` itself when
// the system cannot tell.
std::wstring FinalName(const std::wstring& Name) {
  Handle Any(::CreateFileW(Name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!Any) return Name;
  const DWORD Length = ::GetFinalPathNameByHandleW(Any.get(), nullptr, 0, FILE_NAME_NORMALIZED);
  if (Length == 0) return Name;
  std::wstring Final(Length, L'\0');
  const DWORD Got = ::GetFinalPathNameByHandleW(Any.get(), &Final[0], Length, FILE_NAME_NORMALIZED);
  if (Got == 0 || Got >= Length) return Name;
  Final.resize(Got);
  return Final;
}

// Creates a new temporary file named `.BASE.XXXXXX` in the directory `Dir` (empty, or ending in a
// separator), with the attributes `Attributes`; the file is none when no name could be created.
TempFile CreateTemp(const std::wstring& Dir, const std::wstring& Base, DWORD Attributes) {
  std::wstring Stem = Base.substr(0, 200);
  if (!Stem.empty() && Stem.back() >= 0xD800 && Stem.back() <= 0xDBFF) Stem.pop_back();
  static const wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
  uint64_t Seed = ::GetTickCount64() * 0x9E3779B97F4A7C15u ^ ::GetCurrentProcessId();
  for (int Try = 0; Try < 100; ++Try) {
    std::wstring Name = Dir + L"." + Stem + L".";
    for (int k = 0; k < 6; ++k) {
      Name += kDigits[Seed % 36];
      Seed = Seed / 36 + (Seed % 36 + 1) * 0x5851F42D4C957F2Du;
    }
    const HANDLE File =
        ::CreateFileW(Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, Attributes, nullptr);
    if (File != INVALID_HANDLE_VALUE) return TempFile(Name, File);
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return TempFile(std::wstring(), INVALID_HANDLE_VALUE);
}

}  // namespace

int32_t exist_file(const char* name) {
  Handle F(OpenForReading(Wide(name)));
  return F ? 1 : 0;
}

int64_t filesize(int fh) {
  const intptr_t Os = ::_get_osfhandle(fh);
  if (Os == -1) return -1;
  return Facts(reinterpret_cast<HANDLE>(Os)).Length;
}

Buffer readfile(const char* name, int32_t* Size) {
  Handle F(OpenForReading(Wide(name)));
  if (!F) return nullptr;
  // Only a regular file has a length to read; a directory, pipe or device gives no buffer.
  const int64_t Length = Facts(F.get()).Length;
  if (Length < 0 || Length > INT32_MAX) return nullptr;
  *Size = static_cast<int32_t>(Length);
  if (Length == 0) return nullptr;
  Buffer Adr = NewBuffer(static_cast<size_t>(Length));
  if (!Adr) return nullptr;
  // A short read must not pass for the file's content, since rewriting it would replace the
  // file's own bytes.
  if (ReadAll(F.get(), Adr.get(), Length) != Length) return nullptr;
  return Adr;
}

WriteResult writefile(const char* name, const uint8_t* Adr, int32_t Size) {
  const std::wstring Name = Wide(name);
  if (Name.empty()) return kWriteFailed;
  // Replace the file a symbolic link leads to, so the link itself stays a link.
  const std::wstring Target = FinalName(Name);
  FileFacts Old{-1, 0};
  {
    Handle F(OpenForReading(Target));
    if (!F) return kWriteFailed;
    Old = Facts(F.get());
  }
  if (Old.Length < 0) return kWriteFailed;
  if (Old.Length != Size) return kWriteChanged;
  // A read-only file is not replaced behind its owner's back.
  if ((Old.Attributes & FILE_ATTRIBUTE_READONLY) != 0) return kWriteFailed;

  // The temporary file lies in the target's directory, so that the move cannot cross volumes.
  const size_t Slash = Target.find_last_of(L"\\/:");
  const std::wstring Dir =
      Slash == std::wstring::npos ? std::wstring() : Target.substr(0, Slash + 1);
  const std::wstring Base = Slash == std::wstring::npos ? Target : Target.substr(Slash + 1);
  const DWORD Keep = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD Attributes = Old.Attributes & Keep;
  TempFile Temp = CreateTemp(Dir, Base, Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL);
  if (!Temp.file()) return kWriteFailed;

  if (!WriteAll(Temp.file().get(), Adr, Size)) return kWriteFailed;
  if (!::FlushFileBuffers(Temp.file().get())) return kWriteFailed;
  if (!Temp.file().Close()) return kWriteFailed;
  // One step replaces the directory entry; write-through returns only once the move is on disk.
  if (!::MoveFileExW(Temp.path(), Target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return kWriteFailed;
  }
  Temp.Committed();
  return kWriteOk;
}

// Whole-file access on Windows, with the interface of wholefile.h: names are taken in the process
// code page (UTF-8 under the programs' manifest) and opened through the wide-character calls, and
// every byte is moved unchanged. The rewrite writes a temporary file beside the target, flushes it
// and moves it over the target in one step.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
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
  Handle& operator=(Handle&& Other) noexcept {
    if (this != &Other) {
      Close();
      Value_ = Other.release();
    }
    return *this;
  }
  // Gives up the handle without closing it.
  HANDLE release() {
    const HANDLE Value = Value_;
    Value_ = INVALID_HANDLE_VALUE;
    return Value;
  }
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

// Where a temporary file under way lies, for the console's control handler to remove it: the one
// piece of state outside the run's own variables, since the handler runs on a thread of its own.
struct PendingTemp {
  SRWLOCK Lock = SRWLOCK_INIT;
  bool Armed = false;      // a temporary file lies at Path
  bool Finishing = false;  // the last check and the move are under way: an event waits for them
  std::wstring Path;
};
PendingTemp Pending;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Sets what the handler finds, under its lock.
void SetPending(const std::wstring* Path, bool Finishing) {
  ::AcquireSRWLockExclusive(&Pending.Lock);
  Pending.Armed = Path != nullptr;
  if (Path != nullptr) Pending.Path = *Path;
  Pending.Finishing = Finishing;
  ::ReleaseSRWLockExclusive(&Pending.Lock);
}

// Ctrl-C, Ctrl-Break, a closed console, a log-off or a shut-down: removes the temporary file under
// way, if any, and ends the process with the status of a program ended by Ctrl-C, as the system's
// own handler does on Windows (Wine's ends it with status 0, which a build would take for
// success). From the last check on the event is taken as handled, so that the run ends by itself
// with the status of what it did.
BOOL WINAPI OnConsoleEvent(DWORD Event) {
  (void)Event;
  ::AcquireSRWLockExclusive(&Pending.Lock);
  const bool Finishing = Pending.Finishing;
  if (Pending.Armed && !Finishing) {
    (void)::DeleteFileW(Pending.Path.c_str());
    Pending.Armed = false;
  }
  ::ReleaseSRWLockExclusive(&Pending.Lock);
  if (!Finishing) ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

// A temporary file being written: closes its handle and removes it when it goes out of scope,
// unless it was moved into place.
class TempFile {
 public:
  TempFile(std::wstring Path, HANDLE Value) : Path_(std::move(Path)), File_(Value) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& Other) noexcept
      : Path_(std::move(Other.Path_)), File_(Other.File_.release()) {
    Other.Path_.clear();
  }
  TempFile& operator=(TempFile&& Other) noexcept {
    if (this != &Other) {
      File_.Close();
      if (!Path_.empty()) ::DeleteFileW(Path_.c_str());
      Path_ = std::move(Other.Path_);
      Other.Path_.clear();
      File_ = Handle(Other.File_.release());
    }
    return *this;
  }
  ~TempFile() {
    File_.Close();
    if (Path_.empty()) return;
    SetPending(nullptr, false);
    ::DeleteFileW(Path_.c_str());
  }
  const wchar_t* path() const { return Path_.c_str(); }
  Handle& file() { return File_; }
  // The file now has its final name; nothing is left to remove.
  void Committed() {
    Path_.clear();
    SetPending(nullptr, true);
  }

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
  int64_t Length;    // its length in bytes, or -1 when it is no regular file
  DWORD Attributes;  // its attributes
  DWORD Volume;      // the serial number of its volume
  uint64_t Index;    // its number on that volume: with Volume, which file it is
  uint64_t Written;  // the time of its last write
};

// The facts of the file open on `File`; Length is -1 for a directory, a device, a pipe or a
// handle that cannot be asked.
FileFacts Facts(HANDLE File) {
  BY_HANDLE_FILE_INFORMATION Info{};
  if (::GetFileType(File) != FILE_TYPE_DISK || !::GetFileInformationByHandle(File, &Info) ||
      (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {-1, 0, 0, 0, 0};
  }
  return {static_cast<int64_t>(uint64_t{Info.nFileSizeHigh} << 32 | Info.nFileSizeLow),
          Info.dwFileAttributes, Info.dwVolumeSerialNumber,
          uint64_t{Info.nFileIndexHigh} << 32 | Info.nFileIndexLow,
          uint64_t{Info.ftLastWriteTime.dwHighDateTime} << 32 | Info.ftLastWriteTime.dwLowDateTime};
}

// True when both describe the same file.
bool SameFile(const FileFacts& A, const FileFacts& B) {
  return A.Length >= 0 && B.Length >= 0 && A.Volume == B.Volume && A.Index == B.Index;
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

// The full name of the file open on `File`, or empty when the system cannot tell.
std::wstring HandleName(HANDLE File) {
  const DWORD Length = ::GetFinalPathNameByHandleW(File, nullptr, 0, FILE_NAME_NORMALIZED);
  if (Length == 0) return std::wstring();
  std::wstring Final(Length, L'\0');
  const DWORD Got = ::GetFinalPathNameByHandleW(File, &Final[0], Length, FILE_NAME_NORMALIZED);
  if (Got == 0 || Got >= Length) return std::wstring();
  Final.resize(Got);
  return Final;
}

// The full name of the file that `Name` leads to, through any symbolic link, or `Name` itself when
// the system cannot tell.
std::wstring FinalName(const std::wstring& Name) {
  Handle Any(::CreateFileW(Name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!Any) return Name;
  const std::wstring Final = HandleName(Any.get());
  return Final.empty() ? Name : Final;
}

// The turn of one run at a rewrite of one file: a mutex named after the file's full name, which
// the move that replaces the file does not take away, held until it goes out of scope.
class Turn {
 public:
  Turn() = default;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() {
    if (Owned_) ::ReleaseMutex(Mutex_);
    if (Mutex_ != nullptr) ::CloseHandle(Mutex_);
  }
  // Waits for the turn at `Target`; where no mutex can be made the run goes on without.
  void Take(const std::wstring& Target) {
    // Names on Windows are alike whatever their case.
    uint64_t Hash = 0xCBF29CE484222325u;
    for (const wchar_t C : Target) {
      Hash = (Hash ^ static_cast<uint16_t>(std::towlower(static_cast<wint_t>(C)))) * 0x100000001B3u;
    }
    wchar_t Name[64];
    for (const wchar_t* Space : {L"Global", L"Local"}) {
      (void)::swprintf(Name, 64, L"%ls\\lodrane-rewrite-%016llx", Space,
                       static_cast<unsigned long long>(Hash));
      Mutex_ = ::CreateMutexW(nullptr, FALSE, Name);
      if (Mutex_ != nullptr) break;
    }
    if (Mutex_ == nullptr) return;
    const DWORD Waited = ::WaitForSingleObject(Mutex_, INFINITE);
    // An abandoned mutex belonged to a run that was killed: the turn is this run's now.
    Owned_ = Waited == WAIT_OBJECT_0 || Waited == WAIT_ABANDONED;
  }

 private:
  HANDLE Mutex_ = nullptr;
  bool Owned_ = false;
};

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
    // Named for the handler before it exists, and open so that the handler can remove it.
    SetPending(&Name, false);
    const HANDLE File = ::CreateFileW(Name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, Attributes, nullptr);
    if (File != INVALID_HANDLE_VALUE) return TempFile(Name, File);
    SetPending(nullptr, false);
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

namespace {

// The file's directory (empty, or ending in a separator) and its name there.
void SplitName(const std::wstring& Target, std::wstring* Dir, std::wstring* Base) {
  const size_t Slash = Target.find_last_of(L"\\/:");
  *Dir = Slash == std::wstring::npos ? std::wstring() : Target.substr(0, Slash + 1);
  *Base = Slash == std::wstring::npos ? Target : Target.substr(Slash + 1);
}

// Attributes that the new file takes over from the old one.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Reads the regular file `Name` whole into `*Data`; its length, or -1.
int32_t ReadWhole(const std::wstring& Name, Buffer* Data, FileFacts* Found) {
  Handle F(OpenForReading(Name));
  if (!F) return -1;
  const FileFacts Facts1 = Facts(F.get());
  if (Facts1.Length <= 0 || Facts1.Length > INT32_MAX) return -1;
  *Data = NewBuffer(static_cast<size_t>(Facts1.Length));
  if (!*Data || ReadAll(F.get(), Data->get(), Facts1.Length) != Facts1.Length) return -1;
  if (Found != nullptr) *Found = Facts1;
  return static_cast<int32_t>(Facts1.Length);
}

// Moves `From` over `Target` in one step; write-through returns only once the move is on disk.
// Another program that has the target open for a moment (a run resolving its name, a scanner)
// keeps it from being replaced: the move is tried again for about a second.
bool MoveOver(const wchar_t* From, const std::wstring& Target) {
  for (int Try = 0; Try < 50; ++Try) {
    if (::MoveFileExW(From, Target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD Error = ::GetLastError();
    if (Error != ERROR_ACCESS_DENIED && Error != ERROR_SHARING_VIOLATION) return false;
    ::Sleep(20);
  }
  return false;
}

}  // namespace

// On Windows the image is read whole when it is opened and the new content is made in memory;
// the file is replaced by a move with write-through, while the run holds its turn at the file.
struct Image::Held {
  std::wstring Target;            // the file the name leads to
  Turn Held;                      // this run's turn at the image, until the run ends
  FileFacts Old{-1, 0, 0, 0, 0};  // what it was as read
  Buffer Data;                    // its content, then the new content
};

struct Source::Held {
  Buffer Data;                   // the source file's content, or none
  const uint8_t* Adr = nullptr;  // the source bytes
  int32_t Size2 = 0;             // their length
  int32_t Taken = 0;             // the bytes taken by readsource so far
};

struct Rewrite::Held {
  TempFile Temp{std::wstring(), INVALID_HANDLE_VALUE};  // the new file beside the image
};

Image::Image() = default;
Image::~Image() = default;
Source::Source() = default;
Source::~Source() = default;
Rewrite::Rewrite() = default;
Rewrite::~Rewrite() = default;

void startrun() { (void)::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int32_t isoutput(const char* name, std::FILE* Out) {
  const intptr_t Written = ::_get_osfhandle(::_fileno(Out));
  if (Written == -1) return 0;
  const Handle Named(OpenForReading(Wide(name)));
  if (!Named) return 0;
  return SameFile(Facts(reinterpret_cast<HANDLE>(Written)), Facts(Named.get())) ? 1 : 0;
}

int32_t openimage(const char* name, Image* Img) {
  const std::wstring Name = Wide(name);
  if (Name.empty()) return -1;
  // Another run may replace the file, or the link be pointed elsewhere, between the name's
  // resolution and the turn; then it is resolved anew.
  for (int Try = 0; Try < 1000; ++Try) {
    auto H = std::make_unique<Image::Held>();
    // Replace the file a symbolic link leads to, so the link itself stays a link.
    H->Target = FinalName(Name);
    H->Held.Take(H->Target);
    // The image is read and closed at once: Windows replaces no file that is open.
    Handle File(OpenForReading(Name));
    if (!File) return -1;
    const std::wstring Now = HandleName(File.get());
    if (!Now.empty() && Now != H->Target) continue;
    H->Old = Facts(File.get());
    if (H->Old.Length <= 0 || H->Old.Length > INT32_MAX) return -1;
    H->Data = NewBuffer(static_cast<size_t>(H->Old.Length));
    if (!H->Data || ReadAll(File.get(), H->Data.get(), H->Old.Length) != H->Old.Length) {
      return -1;
    }
    Img->H = std::move(H);
    return static_cast<int32_t>(Img->H->Old.Length);
  }
  return -1;
}

int32_t opensource(const char* name, Source* Src) {
  const std::wstring Name = Wide(name);
  if (Name.empty()) return -1;
  auto H = std::make_unique<Source::Held>();
  H->Size2 = ReadWhole(Name, &H->Data, nullptr);
  if (H->Size2 < 0) return -1;
  H->Adr = H->Data.get();
  Src->H = std::move(H);
  return Src->H->Size2;
}

void buffersource(const uint8_t* Adr, int32_t Size2, Source* Src) {
  Src->H = std::make_unique<Source::Held>();
  Src->H->Adr = Adr;
  Src->H->Size2 = Size2;
}

bool readsource(Source* Src, uint8_t* Adr, int32_t Length) {
  Source::Held& S = *Src->H;
  if (Length > S.Size2 - S.Taken) return false;
  std::memcpy(Adr, S.Adr + S.Taken, static_cast<size_t>(Length));
  S.Taken += Length;
  return true;
}

const uint8_t* takesource(Source* Src, int32_t Length, uint8_t* Scratch) {
  (void)Scratch;
  Source::Held& S = *Src->H;
  if (Length > S.Size2 - S.Taken) return nullptr;
  S.Taken += Length;
  return S.Adr + (S.Taken - Length);
}

bool sourcebyteat(Source* Src, int32_t Pos, uint8_t* Byte) {
  const Source::Held& S = *Src->H;
  if (Pos < 0 || Pos >= S.Size2) return false;
  *Byte = S.Adr[Pos];
  return true;
}

int32_t sourcelength(const Source& Src) { return Src.H->Size2; }

bool transformsource(Source* Src, std::unique_ptr<SourceTransform> Transform, int32_t Length) {
  // The source is whole in memory here: it is transformed there at once, into a copy of its own
  // length, so that the byte after an odd transformed length is there for the merge.
  Source::Held& S = *Src->H;
  Buffer Data = NewBuffer(static_cast<size_t>(S.Size2));
  if (!Data) return false;
  std::memcpy(Data.get(), S.Adr, static_cast<size_t>(S.Size2));
  if (!Transform->Give(Src, 0, Length, Data.get())) return false;
  if (Length < S.Size2 && !Transform->After(Src, Length, Data.get() + Length)) return false;
  S.Data = std::move(Data);
  S.Adr = S.Data.get();
  return true;
}

WriteResult newcontent(const Image& Img, const MergePlan& Plan, Source* Src, Rewrite* New) {
  Image::Held& I = *Img.H;
  // A read-only file is not replaced behind its owner's back.
  if ((I.Old.Attributes & FILE_ATTRIBUTE_READONLY) != 0) return kWriteFailed;
  laywords(I.Data.get(), Src->H->Adr, Src->H->Size2, Plan);
  std::wstring Dir;
  std::wstring Base;
  SplitName(I.Target, &Dir, &Base);
  const DWORD Attributes = I.Old.Attributes & kKeptAttributes;
  New->H = std::make_unique<Rewrite::Held>();
  New->H->Temp = CreateTemp(Dir, Base, Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL);
  if (!New->H->Temp.file()) return kWriteFailed;
  if (!WriteAll(New->H->Temp.file().get(), I.Data.get(), I.Old.Length)) return kWriteFailed;
  return kWriteOk;
}

WriteResult finishfile(const Image& Img, Rewrite* New) {
  (void)Img;
  if (!::FlushFileBuffers(New->H->Temp.file().get())) return kWriteFailed;
  if (!New->H->Temp.file().Close()) return kWriteFailed;
  return kWriteOk;
}

WriteResult writefile(const Image& Img, Rewrite* New) {
  Image::Held& I = *Img.H;
  const std::wstring Path = New->H->Temp.path();
  SetPending(&Path, true);
  // The name must still lead to the file that was read, unwritten since.
  FileFacts Now{-1, 0, 0, 0, 0};
  {
    Handle F(OpenForReading(I.Target));
    if (!F) return kWriteChanged;
    Now = Facts(F.get());
  }
  if (!SameFile(Now, I.Old) || Now.Length != I.Old.Length || Now.Written != I.Old.Written) {
    return kWriteChanged;
  }
  if (!MoveOver(New->H->Temp.path(), I.Target)) return kWriteFailed;
  New->H->Temp.Committed();
  return kWriteOk;
}

// The move either replaces the image or leaves it as it was: no old image is ever kept aside.
const char* keptname(const Rewrite& New) {
  (void)New;
  return nullptr;
}

namespace {

// Sets errno to the value nearest to the system's error `Code`, for a caller that reports why a
// write failed, and gives kWriteFailed.
WriteResult FailedWith(DWORD Code) {
  switch (Code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_FILE_TOO_LARGE:
      errno = EFBIG;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    default:
      errno = EIO;
      break;
  }
  return kWriteFailed;
}

}  // namespace

WriteResult createfile(const char* name, const uint8_t* Adr, int32_t Size) {
  const std::wstring Name = Wide(name);
  if (Name.empty()) return FailedWith(ERROR_INVALID_NAME);
  const std::wstring Target = FinalName(Name);
  // An existing file is replaced as an image is: in its turn, only while it is the file that was
  // found, and keeping its attributes; a read-only one is not replaced.
  Turn Held;
  Held.Take(Target);
  FileFacts Old{-1, 0, 0, 0, 0};
  bool Exists = false;
  {
    Handle F(OpenForReading(Target));
    if (F) {
      Exists = true;
      Old = Facts(F.get());
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
      return FailedWith(::GetLastError());
    }
  }
  if (Exists && Old.Length < 0) {
    errno = EISDIR;
    return kWriteFailed;
  }
  if (Exists && (Old.Attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return FailedWith(ERROR_ACCESS_DENIED);
  }
  const DWORD Attributes = Exists ? Old.Attributes & kKeptAttributes : 0;
  std::wstring Dir;
  std::wstring Base;
  SplitName(Target, &Dir, &Base);
  TempFile Temp = CreateTemp(Dir, Base, Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL);
  if (!Temp.file()) return FailedWith(::GetLastError());
  if (!WriteAll(Temp.file().get(), Adr, Size) || !::FlushFileBuffers(Temp.file().get()) ||
      !Temp.file().Close()) {
    return FailedWith(::GetLastError());
  }
  const std::wstring Path = Temp.path();
  SetPending(&Path, true);
  if (Exists) {
    Handle F(OpenForReading(Target));
    const FileFacts Now = F ? Facts(F.get()) : FileFacts{-1, 0, 0, 0, 0};
    if (!SameFile(Now, Old) || Now.Length != Old.Length || Now.Written != Old.Written) {
      return kWriteChanged;
    }
  }
  if (!MoveOver(Temp.path(), Target)) return FailedWith(::GetLastError());
  Temp.Committed();
  return kWriteOk;
}

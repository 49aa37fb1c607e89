// Test helper for the Windows build: holds a file open for reading, as an editor or a viewer
// would, while it runs a program to its end.
// Usage: holdopen FILE PROGRAM ARGUMENTS...; exits with the program's exit status, or 125 when the
// file cannot be opened or the program cannot be started.
#include <windows.h>

#include <string>

namespace {

// `Arg` quoted for a Windows command line, for arguments without quotes or trailing backslashes.
std::wstring Quoted(const wchar_t* Arg) { return L"\"" + std::wstring(Arg) + L"\""; }

}  // namespace

int main() {
  int Argc = 0;
  wchar_t** Argv = ::CommandLineToArgvW(::GetCommandLineW(), &Argc);
  if (Argv == nullptr || Argc < 3) return 125;
  const HANDLE Held = ::CreateFileW(Argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Held == INVALID_HANDLE_VALUE) return 125;
  std::wstring Command = Quoted(Argv[2]);
  for (int k = 3; k < Argc; ++k) Command += L" " + Quoted(Argv[k]);
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Process{};
  if (!::CreateProcessW(nullptr, &Command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup,
                        &Process)) {
    return 125;
  }
  ::WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Status = 125;
  ::GetExitCodeProcess(Process.hProcess, &Status);
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
  ::CloseHandle(Held);
  return static_cast<int>(Status);
}

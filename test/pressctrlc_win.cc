// Test helper for the Windows build: runs a program on a console of its own, one without a window,
// and presses Ctrl-C on that console once a file whose name begins with a given prefix is in a
// given folder, as a user would while the program writes that file. Once the program's main thread
// has ended after that, it removes the file SIGNAL, for a test that holds the program's output
// until then (a program that ends writes what it had buffered for its standard output).
// Usage: pressctrlc FOLDER PREFIX SIGNAL PROGRAM ARGUMENTS...; the program gets this helper's
// standard input, output and error. Exits with the program's exit status; with a message on
// standard error, 125 when the program cannot be started or ends before the file is there, or 124
// when the console takes no Ctrl-C (the program is then ended).
#include <windows.h>

#include <string>

namespace {

// `Arg` quoted for a Windows command line, for arguments without quotes or trailing backslashes.
std::wstring Quoted(const wchar_t* Arg) { return L"\"" + std::wstring(Arg) + L"\""; }

// Writes "pressctrlc: `What`" and the last error's number to `Err`; returns `Status`.
int Failed(HANDLE Err, const char* What, int Status = 125) {
  const DWORD Error = ::GetLastError();
  char Line[200];
  const int Length = ::wsprintfA(Line, "pressctrlc: %s (error %lu)\r\n", What, Error);
  DWORD Put = 0;
  (void)::WriteFile(Err, Line, static_cast<DWORD>(Length), &Put, nullptr);
  return Status;
}

// True when a file matches `Pattern`.
bool Exists(const std::wstring& Pattern) {
  WIN32_FIND_DATAW Found;
  const HANDLE Find = ::FindFirstFileW(Pattern.c_str(), &Found);
  if (Find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(Find);
  return true;
}

}  // namespace

int main() {
  int Argc = 0;
  wchar_t** Argv = ::CommandLineToArgvW(::GetCommandLineW(), &Argc);
  const HANDLE Err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (Argv == nullptr || Argc < 5) {
    return Failed(Err, "usage: pressctrlc FOLDER PREFIX SIGNAL PROGRAM ARGUMENTS...");
  }
  const std::wstring Pattern = std::wstring(Argv[1]) + L"\\" + Argv[2] + L"*";
  // Watched from before the start, so that the file's creation is not missed.
  const HANDLE Change =
      ::FindFirstChangeNotificationW(Argv[1], FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  if (Change == INVALID_HANDLE_VALUE) return Failed(Err, "cannot watch the folder");

  std::wstring Command = Quoted(Argv[4]);
  for (int k = 5; k < Argc; ++k) Command += L" " + Quoted(Argv[k]);
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  Startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  Startup.hStdError = Err;
  PROCESS_INFORMATION Process{};
  // A new console without a window: under Wine, a program started from Linux without a terminal
  // has no console that takes control events.
  if (!::CreateProcessW(nullptr, &Command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &Startup, &Process)) {
    return Failed(Err, "cannot start the program");
  }

  // The folder is looked at again on each change, and every 50 ms in case a change is not
  // reported.
  while (!Exists(Pattern)) {
    const HANDLE Waits[] = {Change, Process.hProcess};
    const DWORD Woke = ::WaitForMultipleObjects(2, Waits, FALSE, 50);
    if (Woke == WAIT_OBJECT_0 + 1)
      return Failed(Err, "the program ended before the file was there");
    if (Woke == WAIT_OBJECT_0 && !::FindNextChangeNotification(Change)) {
      return Failed(Err, "cannot watch the folder");
    }
  }

  // On the program's console, where this helper takes no notice of Ctrl-C itself; the event goes
  // to every process on that console.
  (void)::FreeConsole();
  if (!::AttachConsole(Process.dwProcessId) || !::SetConsoleCtrlHandler(nullptr, TRUE) ||
      !::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    const int Status = Failed(Err, "cannot press Ctrl-C on the program's console", 124);
    ::TerminateProcess(Process.hProcess, 124);
    return Status;
  }

  ::WaitForSingleObject(Process.hThread, INFINITE);
  if (!::DeleteFileW(Argv[3])) {
    const int Status = Failed(Err, "cannot remove the signal file");
    ::TerminateProcess(Process.hProcess, static_cast<UINT>(Status));
    return Status;
  }
  ::WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Status = 125;
  ::GetExitCodeProcess(Process.hProcess, &Status);
  return static_cast<int>(Status);
}

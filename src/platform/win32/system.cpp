// The Windows command interpreter, and native_system().
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/win32/win32.h"

namespace platform::win32 {
namespace {

// Ctrl+C and Ctrl+Break while a command runs go to the command; the program itself lives
// on. The console hands the event to every process attached to it at once, so it may reach
// the program only after the command has already ended from it: for a moment after the end
// it is still ignored. (A handler routine, unlike the "ignore" flag, is not passed on to the
// child.) At any other time the handler leaves the event to the system's default.
std::atomic<bool> g_command_running{false};
std::atomic<ULONGLONG> g_ignore_until{0};
constexpr ULONGLONG kLateBreakMs = 2000;

BOOL WINAPI ignore_break(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  return g_command_running || ::GetTickCount64() < g_ignore_until ? TRUE : FALSE;
}

std::wstring environment(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(got < size ? got : 0);
  return value;
}

// COMSPEC, or CMD.EXE found along PATH when COMSPEC is not set.
std::wstring interpreter() {
  std::wstring comspec = environment(L"COMSPEC");
  if (!comspec.empty()) return comspec;
  const std::wstring path = environment(L"PATH");
  wchar_t found[MAX_PATH];
  const DWORD n = ::SearchPathW(path.empty() ? nullptr : path.c_str(), L"CMD.EXE", nullptr,
                                MAX_PATH, found, nullptr);
  return n > 0 && n < MAX_PATH ? std::wstring(found, n) : std::wstring{};
}

class WinShell : public Shell {
 public:
  bool run(std::string_view command_line) override {
    const std::wstring program = interpreter();
    if (program.empty()) return false;
    std::wstring line = L"\"" + program + L"\" /c " + wide(command_line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = 0;
    if (!console().interactive()) {
      // No console of our own: the child writes where our output goes, without opening a
      // console of its own.
      flags = CREATE_NO_WINDOW;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = inheritable(STD_INPUT_HANDLE);
      startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
      startup.hStdError = inheritable(STD_ERROR_HANDLE);
    }
    std::fflush(stdout);
    static const bool handler_installed = ::SetConsoleCtrlHandler(ignore_break, TRUE) != FALSE;
    (void)handler_installed;
    PROCESS_INFORMATION process{};
    g_command_running = true;
    const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                                          nullptr, nullptr, &startup, &process);
    if (started) {
      ::WaitForSingleObject(process.hProcess, INFINITE);
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
    g_ignore_until = ::GetTickCount64() + kLateBreakMs;
    g_command_running = false;
    return started != FALSE;
  }

 private:
  static HANDLE inheritable(DWORD which) {
    const HANDLE h = ::GetStdHandle(which);
    if (h && h != INVALID_HANDLE_VALUE) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
  }
};

}  // namespace

Shell& shell() {
  static WinShell instance;
  return instance;
}

}  // namespace platform::win32

namespace platform {
System native_system() {
  return System{win32::files(), win32::clock(), win32::console(), win32::shell()};
}
}  // namespace platform

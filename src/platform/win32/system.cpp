// The Windows command interpreter, the guard of secret files, and native_system().
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace platform::win32 {
namespace {

// Ctrl+C and Ctrl+Break while a command runs on the console go to the command; the
// program itself lives on. (A quiet command, whose output goes into a file, is not on the
// console: Ctrl+C then ends the program and the command with it.) The console hands the event to every process attached to it at once, so it may reach
// the program only after the command has already ended from it: for a moment after the end
// it is still ignored. (A handler routine, unlike the "ignore" flag, is not passed on to the
// child.) Any other event that ends the program (Ctrl+C at another time, the console window
// closed, logoff, shutdown) first ends the command's job and deletes the guarded files;
// the system's default then ends the program.
std::atomic<bool> g_command_on_console{false};
std::atomic<ULONGLONG> g_ignore_until{0};
constexpr ULONGLONG kLateBreakMs = 2000;

// The job of the command now running, and the guarded files; the handler runs on a
// thread of its own, so both are behind a lock.
SRWLOCK g_lock = SRWLOCK_INIT;
HANDLE g_job = nullptr;
HANDLE g_process = nullptr;
std::vector<std::wstring>* g_guarded = nullptr;

void end_for_good() {
  ::AcquireSRWLockExclusive(&g_lock);
  if (g_job) ::TerminateJobObject(g_job, 1);
  if (g_process) ::WaitForSingleObject(g_process, 2000);  // its files are closed then
  if (g_guarded)
    for (const std::wstring& path : *g_guarded) ::DeleteFileW(path.c_str());
  ::ReleaseSRWLockExclusive(&g_lock);
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    if (g_command_on_console || ::GetTickCount64() < g_ignore_until) return TRUE;
  }
  end_for_good();
  return FALSE;
}

void install_handler() {
  static const bool installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != FALSE;
  (void)installed;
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

HANDLE inheritable(DWORD which) {
  const HANDLE h = ::GetStdHandle(which);
  if (h && h != INVALID_HANDLE_VALUE) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

// A job that ends every process in it when its last handle closes; null when the system
// gives none (the command then runs without one, and only the interpreter can be ended).
HANDLE new_job() {
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  (void)::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits);
  return job;
}

// The standard handles of a command that prints into a file: the file and NUL. Closed
// once the child holds its own copies.
struct FileHandles {
  HANDLE output = INVALID_HANDLE_VALUE;
  HANDLE input = INVALID_HANDLE_VALUE;
  FileHandles() = default;
  FileHandles(const FileHandles&) = delete;
  FileHandles& operator=(const FileHandles&) = delete;
  ~FileHandles() { close(); }
  void close() {
    if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    output = input = INVALID_HANDLE_VALUE;
  }
};

// The child's standard handles and creation flags as the options ask. False when the
// output file or NUL cannot be opened.
bool set_handles(const CommandOptions& options, STARTUPINFOW& startup, DWORD& flags,
                 FileHandles& files) {
  if (!options.output_file.empty()) {
    // Everything the command prints goes into the file, nothing onto the screen.
    OsError error;
    files.output = create_new(options.output_file, /*inheritable=*/true, error);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    files.input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &security, OPEN_EXISTING, 0, nullptr);
    if (files.output == INVALID_HANDLE_VALUE || files.input == INVALID_HANDLE_VALUE)
      return false;
    flags |= CREATE_NO_WINDOW;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = files.input;
    startup.hStdOutput = files.output;
    startup.hStdError = files.output;
  } else if (!console().interactive()) {
    // No console of our own: the child writes where our output goes, without opening a
    // console of its own.
    flags |= CREATE_NO_WINDOW;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
  }
  return true;
}

// Lets a command created suspended run and waits for it, at most result.limit_seconds;
// past the limit the command is ended with everything it started. Fills in how it ended
// and closes the process's handles.
void wait_for(const PROCESS_INFORMATION& process, HANDLE job, CommandResult& result) {
  const bool in_job = job && ::AssignProcessToJobObject(job, process.hProcess);
  ::AcquireSRWLockExclusive(&g_lock);
  g_job = in_job ? job : nullptr;
  g_process = process.hProcess;
  ::ReleaseSRWLockExclusive(&g_lock);
  ::ResumeThread(process.hThread);
  const DWORD limit_ms = static_cast<DWORD>(result.limit_seconds) * 1000;
  if (::WaitForSingleObject(process.hProcess, limit_ms) == WAIT_TIMEOUT) {
    // The whole tree: the job holds the interpreter and every process it started.
    if (in_job) ::TerminateJobObject(job, 1);
    else ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    result.timed_out = true;
  }
  DWORD code = 0;
  result.status_known = ::GetExitCodeProcess(process.hProcess, &code) != FALSE;
  result.exit_status = result.status_known ? static_cast<int>(code) : -1;
  ::AcquireSRWLockExclusive(&g_lock);
  g_job = nullptr;
  g_process = nullptr;
  ::ReleaseSRWLockExclusive(&g_lock);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

class WinShell : public Shell {
 public:
  CommandResult run(std::string_view command_line, const CommandOptions& options) override {
    CommandResult result;
    result.limit_seconds = command_limit_seconds(options);
    const std::wstring program = interpreter();
    if (program.empty()) return result;
    std::wstring line = L"\"" + program + L"\" /c " + wide(command_line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = CREATE_SUSPENDED;
    FileHandles files;
    if (!set_handles(options, startup, flags, files)) return result;
    std::fflush(stdout);
    install_handler();
    const HANDLE job = new_job();
    PROCESS_INFORMATION process{};
    const bool on_console = options.output_file.empty();
    g_command_on_console = on_console;
    const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                                          nullptr, nullptr, &startup, &process);
    files.close();
    if (started) wait_for(process, job, result);
    if (job) ::CloseHandle(job);  // ends what the command left running in it
    if (on_console) g_ignore_until = ::GetTickCount64() + kLateBreakMs;
    g_command_on_console = false;
    result.started = started != FALSE;
    return result;
  }
};

// Full path of a name in the current folder, for deletion from the handler's thread.
std::wstring full_path(std::string_view name) {
  const std::wstring w = wide(name);
  wchar_t buffer[MAX_PATH];
  const DWORD n = ::GetFullPathNameW(w.c_str(), MAX_PATH, buffer, nullptr);
  return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : w;
}

}  // namespace

Shell& shell() {
  static WinShell instance;
  return instance;
}

}  // namespace platform::win32

namespace platform {

void guard_secret_file(std::string_view name) {
  using namespace win32;
  const std::wstring path = full_path(name);
  install_handler();
  ::AcquireSRWLockExclusive(&g_lock);
  if (!g_guarded) g_guarded = new std::vector<std::wstring>;  // lives to the end
  bool known = false;
  for (const std::wstring& p : *g_guarded) known = known || ::lstrcmpiW(p.c_str(), path.c_str()) == 0;
  if (!known) g_guarded->push_back(path);
  ::ReleaseSRWLockExclusive(&g_lock);
}

void unguard_secret_file(std::string_view name) {
  using namespace win32;
  const std::wstring path = full_path(name);
  ::AcquireSRWLockExclusive(&g_lock);
  if (g_guarded) {
    std::erase_if(*g_guarded,
                  [&](const std::wstring& p) { return ::lstrcmpiW(p.c_str(), path.c_str()) == 0; });
  }
  ::ReleaseSRWLockExclusive(&g_lock);
}

std::string temp_folder() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return "";
  return win32::narrow(std::wstring_view(folder, length));
}

namespace {

// A file (not a folder) under the name.
bool file_there(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string find_program(std::string_view name) {
  const std::wstring file = win32::wide(name) + L".exe";
  std::vector<wchar_t> self(32768);
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length > 0 && length < self.size()) {
    std::wstring folder(self.data(), length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    if (file_there(folder + file)) return win32::narrow(folder + file);
  }
  std::vector<wchar_t> path(32768);
  const DWORD got = ::GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  std::wstring_view rest(path.data(), got < path.size() ? got : 0);
  while (!rest.empty()) {
    const auto end = rest.find(L';');
    std::wstring folder(rest.substr(0, end));
    std::erase(folder, L'"');
    if (!folder.empty()) {
      if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
      if (file_there(folder + file)) return win32::narrow(folder + file);
    }
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "";
}

System native_system() {
  return System{win32::files(), win32::clock(), win32::console(), win32::shell(),
                &native_system_log()};
}
}  // namespace platform

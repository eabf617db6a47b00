// The run lock on Windows: the file open with share mode 0 for the run's life, so every
// other open of it (another run's lock included) meets a sharing violation.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace platform {
namespace {

class WinRunLock : public RunLock {
 public:
  explicit WinRunLock(HANDLE handle) : handle_(handle) {}
  ~WinRunLock() override { ::CloseHandle(handle_); }
  WinRunLock(const WinRunLock&) = delete;
  WinRunLock& operator=(const WinRunLock&) = delete;

 private:
  HANDLE handle_;
};

}  // namespace

TakenLock take_run_lock(std::string_view name) {
  // Not inheritable: a command the run starts must not keep the lock after the run ends.
  // A reparse point under the name is opened as itself, never followed.
  const HANDLE h = ::CreateFileW(win32::wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {nullptr, {static_cast<int>(::GetLastError())}};
  return {std::make_unique<WinRunLock>(h), {}};
}

}  // namespace platform

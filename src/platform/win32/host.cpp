#include "platform/win32/win32.h"

namespace platform {

std::string computer_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return {};
  return win32::narrow(std::wstring_view(name, size));
}

}  // namespace platform

/*
 * Reads the computer's name and the local time zone's offset from UTC for a given local time, each
 * through Windows calls; a failed call gives an empty name or a zero offset.
 */
#include "platform/win32/win32.h"

namespace platform {

std::string computer_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // On success size holds the name's length without the terminating null.
  if (!GetComputerNameW(name, &size)) return {};
  return win32::narrow(std::wstring_view(name, size));
}

int utc_offset_minutes(const DateTime& local) {
  SYSTEMTIME lt{};
  lt.wYear = static_cast<WORD>(local.year);
  lt.wMonth = static_cast<WORD>(local.month);
  lt.wDay = static_cast<WORD>(local.day);
  lt.wHour = static_cast<WORD>(local.hour);
  lt.wMinute = static_cast<WORD>(local.minute);
  lt.wSecond = static_cast<WORD>(local.second);
  SYSTEMTIME ut{};
  FILETIME lf{}, uf{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &lt, &ut) || !SystemTimeToFileTime(&lt, &lf) ||
      !SystemTimeToFileTime(&ut, &uf))
    return 0;
  const auto ticks = [](const FILETIME& f) {
    return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) |
                                  f.dwLowDateTime);
  };
  constexpr long long kTicksPerMinute = 60LL * 10000000LL;  // FILETIME counts 100 ns
  // Local minus UTC, so zones east of Greenwich are positive: local 12:00 against 10:00 UTC gives
  // 120.
  return static_cast<int>((ticks(lf) - ticks(uf)) / kTicksPerMinute);
}

}  // namespace platform

/*
 * Host facts for the platform layer: the computer name, empty when gethostname fails, and the
 * local offset from UTC at a given local time, 0 when mktime cannot place it.
 */
#include <unistd.h>

#include <ctime>


#include "platform/platform.h"

namespace platform {

std::string computer_name() {
  char name[256] = {};
  // One byte is kept back, so the name stays terminated even when it is cut short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

int utc_offset_minutes(const DateTime& local) {
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;  // the system knows whether summer time held then
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return 0;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

}  // namespace platform

// Archive names of one series, one a night at 21:00, as the retention tests need them.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace testing_support {

/// The names `series`_yyyymmdd_2100.ZIP of `days` nights from a date on.
inline std::vector<std::string> nightly(const std::string& series, int year, int month, int day,
                                        int days) {
  std::vector<std::string> out;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  for (int i = 0; i < days; ++i) {
    std::tm t = tm;
    t.tm_mday += i;
    std::mktime(&t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%04d%02d%02d_2100.ZIP", series.c_str(), t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday);
    out.push_back(buf);
  }
  return out;
}

}  // namespace testing_support

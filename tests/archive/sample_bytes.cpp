/*
 * Builds test file contents: repeated text lines cut to an exact length, and pseudo-random bytes
 * from a seed. Also sets a fixed modification time on a file through utime.
 */
#include "sample_bytes.h"

#include <utime.h>

#include <ctime>

namespace sample_bytes {

std::string table_like(std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i)
    s += " FV/" + std::to_string(10000 + i) + "/11 20241103 Kowalski Sp. z o.o.  " +
         std::to_string(i * 7919 % 100000) + ".00 ";
  s.resize(n);
  return s;
}

std::string noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed;
  // Each byte is the top eight bits of a linear congruential step, so one seed always gives the
  // same bytes.
  for (char& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return s;
}

bool set_modified(const std::string& name, int second) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 10;
  tm.tm_mday = 30;
  tm.tm_hour = 17;
  tm.tm_min = 45;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  // Access and modification time get the same value; tm_mon 10 is November because months count
  // from zero.
  const utimbuf times{std::mktime(&tm), std::mktime(&tm)};
  return ::utime(name.c_str(), &times) == 0;
}

}  // namespace sample_bytes

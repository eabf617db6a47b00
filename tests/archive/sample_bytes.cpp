#include "sample_bytes.h"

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
  for (char& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return s;
}

}  // namespace sample_bytes

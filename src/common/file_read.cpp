#include "common/file_read.h"

namespace common {

platform::OsError read_up_to(platform::File& f, void* buffer, std::size_t n, std::size_t& got) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  got = 0;
  while (got < n) {
    std::size_t part = 0;
    if (const platform::OsError e = f.read(bytes + got, n - got, part)) return e;
    if (part == 0) break;
    got += part;
  }
  return {};
}

bool read_fully(platform::File& f, void* buffer, std::size_t n) {
  std::size_t got = 0;
  return !read_up_to(f, buffer, n, got) && got == n;
}

}  // namespace common

/*
 * Reads in a loop until the count asked for is reached, a read gives zero bytes (the file's end)
 * or a read fails. read_fully is read_up_to with a full count demanded.
 */
#include "common/file_read.h"

#include <algorithm>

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

platform::OsError read_text(platform::File& f, std::size_t limit, std::string& text) {
  text.clear();
  char buffer[4096];
  while (text.size() <= limit) {
    std::size_t got = 0;
    // Asking for at most limit + 1 minus what is held stops the text at limit + 1 bytes: with
    // limit 10 and 8 bytes held, only 3 more are asked for.
    const std::size_t want = std::min(sizeof buffer, limit + 1 - text.size());
    if (const platform::OsError e = f.read(buffer, want, got)) return e;
    if (got == 0) break;
    text.append(buffer, got);
  }
  return {};
}

}  // namespace common

#include "common/append.h"

#include <chrono>
#include <thread>

namespace common {

platform::Opened open_to_append(platform::Files& files, std::string_view name) {
  // A run holds a log only while it writes one line, a viewer perhaps a moment longer:
  // tries a little apart get past either, and a file held for good costs about a second.
  constexpr int kTries = 100;
  constexpr auto kPause = std::chrono::milliseconds(10);
  for (int tries = 1;; ++tries) {
    platform::Opened opened = files.open(name, platform::OpenMode::ExclusiveOrCreate);
    if (opened.file || opened.error.code != platform::kSharingViolation || tries == kTries)
      return opened;
    std::this_thread::sleep_for(kPause);
  }
}

platform::OsError write_at_end(platform::File& file, std::uint64_t end, std::string_view text) {
  if (platform::OsError e = file.seek(end)) return e;
  if (platform::OsError e = file.write(text.data(), text.size())) {
    // No half line stays behind.
    if (!file.seek(end)) (void)file.truncate();
    return e;
  }
  return {};
}

platform::OsError append_text(platform::Files& files, std::string_view name,
                              std::string_view text) {
  platform::Opened opened = open_to_append(files, name);
  if (!opened.file) return opened.error;
  std::uint64_t end = 0;
  if (platform::OsError e = opened.file->length(end)) return e;
  return write_at_end(*opened.file, end, text);
}

}  // namespace common

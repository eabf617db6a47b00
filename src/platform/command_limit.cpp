// The time limit of outside commands, the same for every backend.
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace platform {

int command_time_limit_seconds() {
  constexpr int kDefaultSeconds = 30 * 60;
  const char* text = std::getenv("ZIPKOPIA_COMMAND_SECONDS");
  if (!text || !*text) return kDefaultSeconds;
  long seconds = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return kDefaultSeconds;
    seconds = seconds * 10 + (*p - '0');
    if (seconds > 7 * 24 * 3600) return 7 * 24 * 3600;  // a week is as long as a run waits
  }
  return seconds > 0 ? static_cast<int>(seconds) : kDefaultSeconds;
}

}  // namespace platform

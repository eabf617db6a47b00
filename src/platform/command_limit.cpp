// The time limit of outside commands, the same for every backend.
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

// Set once at the start of a run, before any command runs; read by the thread that waits
// for a command.
std::atomic<int> configured_seconds{0};

}  // namespace

void set_command_time_limit_seconds(int seconds) { configured_seconds = seconds; }

int command_time_limit_seconds() {
  const int configured = configured_seconds;
  const int kDefaultSeconds = configured > 0 ? configured : 30 * 60;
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

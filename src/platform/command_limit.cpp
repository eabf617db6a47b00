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

constexpr int kDefaultSeconds = 30 * 60;
constexpr long kMostSeconds = 7 * 24 * 3600;  // a week is as long as a run waits

}  // namespace

void set_command_time_limit_seconds(int seconds) { configured_seconds = seconds; }

int command_seconds_from_environment() {
  const char* text = std::getenv("ZIPKOPIA_COMMAND_SECONDS");
  if (!text || !*text) return 0;
  long seconds = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    seconds = seconds * 10 + (*p - '0');
    if (seconds > kMostSeconds) return static_cast<int>(kMostSeconds);
  }
  return static_cast<int>(seconds);
}

int command_time_limit_seconds() {
  if (const int from_environment = command_seconds_from_environment()) return from_environment;
  const int configured = configured_seconds;
  return configured > 0 ? configured : kDefaultSeconds;
}

int command_limit_seconds(const CommandOptions& options) {
  return options.limit_seconds > 0 ? options.limit_seconds : command_time_limit_seconds();
}

std::string command_rule_from_environment() {
  const char* text = std::getenv("ZIPKOPIA_COMMAND_RULE");
  return text ? std::string(text) : std::string();
}

}  // namespace platform

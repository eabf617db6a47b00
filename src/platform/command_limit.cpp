// The time limit of outside commands, the same for every backend.
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr int kDefaultSeconds = 30 * 60;
constexpr long kMostSeconds = 7 * 24 * 3600;  // a week is as long as a run waits

}  // namespace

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

int command_time_limit_seconds(int configured) {
  if (const int from_environment = command_seconds_from_environment()) return from_environment;
  return configured > 0 ? configured : kDefaultSeconds;
}

int command_limit_seconds(const CommandOptions& options) {
  return options.limit_seconds > 0 ? options.limit_seconds : command_time_limit_seconds(0);
}

std::string command_rule_from_environment() {
  const char* text = std::getenv("ZIPKOPIA_COMMAND_RULE");
  return text ? std::string(text) : std::string();
}

}  // namespace platform

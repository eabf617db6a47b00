/*
 * Picks the worker thread count: a ZIPKOPIA_THREADS value of one to three digits within
 * 1..kMaxWorkerThreads first, then the configured count if in range, else the hardware count
 * capped, or 1 when unknown.
 */
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/platform.h"

namespace platform {

unsigned worker_threads(unsigned configured) {
  if (const char* text = std::getenv("ZIPKOPIA_THREADS")) {
    const std::string_view value(text);
    unsigned n = 0;
    bool digits = !value.empty() && value.size() <= 3;
    for (char c : value) {
      if (c < '0' || c > '9') digits = false;
      else n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits && n >= 1 && n <= kMaxWorkerThreads) return n;
  }
  if (configured >= 1 && configured <= kMaxWorkerThreads) return configured;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : std::min(cores, kMaxWorkerThreads);
}

}  // namespace platform

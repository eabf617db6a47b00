// Threads that work beside the caller, started together.
#pragma once

#include <system_error>
#include <thread>
#include <vector>

namespace archive {

/// Starts up to `count` threads, each running `work`; fewer, or none, when the system
/// refuses one, which makes the work slower and never different. Room for every thread is
/// made first: a vector growing after a thread started could throw and destroy that thread
/// while it runs.
template <typename Work>
std::vector<std::thread> start_threads(unsigned count, const Work& work) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  return threads;
}

}  // namespace archive

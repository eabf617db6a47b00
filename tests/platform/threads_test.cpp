#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/platform.h"

namespace {

TEST(WorkerThreads, ZipkopiaThreadsOrTheNumberOfCores) {
  const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(),
                                               platform::kMaxWorkerThreads));
  struct Case {
    const char* value;  // nullptr: not set
    unsigned want;
  };
  const Case cases[] = {
      {nullptr, cores}, {"1", 1},      {"7", 7},      {"64", 64},    {"065", cores},
      {"0", cores},     {"65", cores}, {"", cores},   {"abc", cores}, {"2x", cores},
      {"-2", cores},    {" 2", cores}, {"9999", cores},
  };
  const char* saved = std::getenv("ZIPKOPIA_THREADS");
  const std::string restore = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      ::setenv("ZIPKOPIA_THREADS", c.value, 1);
    else
      ::unsetenv("ZIPKOPIA_THREADS");
    EXPECT_EQ(c.want, platform::worker_threads());
  }
  if (saved)
    ::setenv("ZIPKOPIA_THREADS", restore.c_str(), 1);
  else
    ::unsetenv("ZIPKOPIA_THREADS");
}

}  // namespace

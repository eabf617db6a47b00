#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/platform.h"

namespace {

TEST(WorkerThreads, ZipkopiaThreadsThenTheSettingsFileThenTheNumberOfCores) {
  const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(),
                                               platform::kMaxWorkerThreads));
  struct Case {
    const char* value;  // nullptr: not set
    unsigned want;
    unsigned with_file;  // with 3 threads set in the settings file
  };
  const Case cases[] = {
      {nullptr, cores, 3}, {"1", 1, 1},         {"7", 7, 7},         {"64", 64, 64},
      {"065", cores, 3},   {"0", cores, 3},     {"65", cores, 3},    {"", cores, 3},
      {"abc", cores, 3},   {"2x", cores, 3},    {"-2", cores, 3},    {" 2", cores, 3},
      {"9999", cores, 3},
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
    // The variable, where it is valid, wins over the settings file's number.
    EXPECT_EQ(c.with_file, platform::worker_threads(3));
    EXPECT_EQ(c.want, platform::worker_threads(65));  // out of range: as if not set
  }
  if (saved)
    ::setenv("ZIPKOPIA_THREADS", restore.c_str(), 1);
  else
    ::unsetenv("ZIPKOPIA_THREADS");
}

}  // namespace

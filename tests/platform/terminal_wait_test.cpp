// The key wait of the real terminal console, on a pseudo-terminal: a wait with a time
// limit ends by itself when no key comes, sleeping meanwhile, and a key pressed during it
// or typed ahead answers it.
#include <gtest/gtest.h>
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/posix/posix.h"
#include "support/child_process.h"

namespace {

using testing_support::Answer;

long long now_ms(clockid_t which) {
  struct timespec t;
  ::clock_gettime(which, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// One wait of the console: the key it answered (-1 none), the time it took and the
// processor time it used, in milliseconds.
struct Waited {
  int key = -1;
  long long ms = 0, cpu_ms = 0;
};

Waited timed_wait(platform::Console& console, std::optional<int> limit_ms) {
  const long long start = now_ms(CLOCK_MONOTONIC), cpu = now_ms(CLOCK_PROCESS_CPUTIME_ID);
  const std::optional<int> k = console.wait_key(limit_ms);
  return {k.value_or(-1), now_ms(CLOCK_MONOTONIC) - start,
          now_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

TEST(TerminalWait, ATimedWaitEndsByItselfAndAKeyStillAnswersIt) {
  int master = -1, slave = -1;
  ASSERT_EQ(0, ::openpty(&master, &slave, nullptr, nullptr, nullptr));
  // The child reads keys from the terminal; it answers the number of the first check that
  // failed (0: none) and the value that failed it.
  const testing_support::ChildEnd end = testing_support::in_child([&]() -> Answer {
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    platform::Console& console = platform::posix::terminal_console();
    if (!console.interactive()) return {1, 0};
    // No key: the wait ends at its limit, asleep all along.
    const Waited quiet = timed_wait(console, 600);
    if (quiet.key != -1) return {2, quiet.key};
    if (quiet.ms < 600 || quiet.ms > 3000) return {3, static_cast<int>(quiet.ms)};
    if (quiet.cpu_ms > 30) return {4, static_cast<int>(quiet.cpu_ms)};
    // A key pressed during the wait answers it at once.
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      (void)!::write(master, "r", 1);
    });
    const Waited pressed = timed_wait(console, 20000);
    typist.join();
    if (pressed.key != 'r') return {5, pressed.key};
    if (pressed.ms > 10000) return {6, static_cast<int>(pressed.ms)};
    // A key typed ahead answers the next wait, timed or not.
    (void)!::write(master, "dq", 2);
    const Waited ahead = timed_wait(console, 600);
    if (ahead.key != 'd' || ahead.ms > 300) return {7, ahead.key};
    const Waited untimed = timed_wait(console, std::nullopt);
    if (untimed.key != 'q') return {8, untimed.key};
    return {0, 0};
  }, 30000);
  ::close(master);
  ::close(slave);
  ASSERT_TRUE(end.in_time) << "a wait did not end";
  ASSERT_TRUE(end.answer);
  EXPECT_EQ(0, (*end.answer)[0]) << "check " << (*end.answer)[0] << " failed with "
                                 << (*end.answer)[1];
}

}  // namespace

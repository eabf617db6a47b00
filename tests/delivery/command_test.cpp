// The command mechanism through the real interpreter of this build.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "delivery/mechanisms.h"
#include "support.h"
#include "support/scoped_env.h"

namespace {

// SIGINT at its default for as long as this lives, and then as it was: a suite started with
// it ignored (nohup, a `&` in a script) passes that on to every command, which then
// cannot be interrupted at all.
class DefaultInterrupt {
 public:
  DefaultInterrupt() {
    struct sigaction normal {};
    normal.sa_handler = SIG_DFL;
    ::sigemptyset(&normal.sa_mask);
    ::sigaction(SIGINT, &normal, &before_);
  }
  ~DefaultInterrupt() { ::sigaction(SIGINT, &before_, nullptr); }
  DefaultInterrupt(const DefaultInterrupt&) = delete;
  DefaultInterrupt& operator=(const DefaultInterrupt&) = delete;

 private:
  struct sigaction before_ {};
};

TEST(Command, CtrlCIsForTheCommandNotForTheProgram) {
  const DefaultInterrupt interrupt;
  delivery_test::Fixture f;
  const testing_support::ScopedEnv no_comspec("COMSPEC", std::nullopt);
  // The command sends the interrupt to the program, then to itself: the program must
  // live on, the command must end there.
  delivery::run_command(platform::native_system().shell, f.term,
                        "echo started > started.txt; kill -INT $PPID; kill -INT $$; "
                        "echo wrong > survived.txt");
  EXPECT_TRUE(f.dir.exists("started.txt"));
  EXPECT_FALSE(f.dir.exists("survived.txt"));
}

TEST(Command, RunsInTheDataDirectoryWithItFirstOnPath) {
  delivery_test::Fixture f;
  const testing_support::ScopedEnv no_comspec("COMSPEC", std::nullopt);
  f.dir.write("tool", "#!/bin/sh\necho \"$1\" > ran.txt\n");
  std::filesystem::permissions(f.dir.path() + "/tool", std::filesystem::perms::owner_all);
  delivery::run_command(platform::native_system().shell, f.term, "tool here");
  EXPECT_EQ("here\n", f.dir.read("ran.txt"));
  EXPECT_EQ(1, f.scripted.console.suspends());
}

}  // namespace

// The program among signals: children it starts report their end even when SIGCHLD came
// in ignored, an ending signal ends the command it runs too, and standard output closed
// by its reader does not end it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/posix/posix.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Answer;
using testing_support::in_child;
using testing_support::alive;
using testing_support::ScopedEnv;
using testing_support::TempDataDir;

// Points standard input at /dev/null, so the child never reads or waits on the test's terminal.
// The spare descriptor is closed once dup2 has copied it.
void no_terminal_input() {
  const int null = ::open("/dev/null", O_RDONLY);
  ::dup2(null, STDIN_FILENO);
  ::close(null);
}

TEST(Signals, ExitStatusLearnedThoughSigchldCameInIgnored) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", std::nullopt);
  // ChildEnd carries the child's wait status, whether it ended in time and an optional Answer of
  // two ints. Changing signal dispositions in the child leaves the test process untouched.
  const testing_support::ChildEnd end = in_child([] {
    ::signal(SIGCHLD, SIG_IGN);  // as a service wrapper may leave it across exec
    const platform::CommandResult r = platform::posix::shell().run("exit 3");
    return Answer{r.exit_status, r.status_known};
  });
  ASSERT_TRUE(end.answer);
  // With SIGCHLD at SIG_IGN, POSIX lets ended children vanish without a wait. Getting 3 back, with
  // the status marked known, shows the runner's own wait still saw the status.
  EXPECT_EQ(3, (*end.answer)[0]);
  EXPECT_TRUE((*end.answer)[1]);
}

// Collects every child that has ended, as a library's handler might.
extern "C" void collect_all(int) {
  // Reaps every ended child without blocking, the runner's shell included, which takes its status
  // away from the runner.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST(Signals, AStatusCollectedElsewhereIsUnknownNeverSuccess) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", std::nullopt);
  const testing_support::ChildEnd end = in_child([] {
    struct sigaction collector {};
    collector.sa_handler = collect_all;
    ::sigemptyset(&collector.sa_mask);
    ::sigaction(SIGCHLD, &collector, nullptr);
    // The 0.2 s sleep gives the handler time to reap the shell before the runner waits for it.
    const platform::CommandResult r = platform::posix::shell().run("sleep 0.2; exit 0");
    return Answer{r.exit_status, r.status_known};
  });
  ASSERT_TRUE(end.answer);
  // With its status taken elsewhere, the command is reported neither as exit 0 nor with a known
  // status.
  EXPECT_NE(0, (*end.answer)[0]);
  EXPECT_FALSE((*end.answer)[1]);
}

TEST(Signals, TheCommandGetsSigpipeWithItsDefaultMeaning) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", std::nullopt);
  const testing_support::ChildEnd end = in_child([] {
    ::signal(SIGPIPE, SIG_IGN);  // the program's own choice, not the command's
    const platform::CommandResult r = platform::posix::shell().run(
        "(yes; echo $? > yes.status) | head -c 1 > /dev/null");
    return Answer{r.exit_status, 0};
  });
  ASSERT_TRUE(end.answer);
  // A pipeline's status is head's, 0.
  EXPECT_EQ(0, (*end.answer)[0]);
  EXPECT_EQ("141\n", dir.read("yes.status")) << "yes ended by SIGPIPE, as in a shell";
}

TEST(Signals, ASignalTheProgramWasStartedToIgnoreStaysIgnoredByTheCommand) {
  // Unlike SIGPIPE above, an ignored SIGINT or SIGHUP stays ignored: the shell signals itself and
  // still writes survived.txt.
  for (int sig : {SIGINT, SIGHUP}) {  // as nohup or a shell's background job leave them
    SCOPED_TRACE(::strsignal(sig));
    TempDataDir dir;
    ScopedEnv comspec("COMSPEC", std::nullopt);
    const testing_support::ChildEnd end = in_child([&] {
      ::signal(sig, SIG_IGN);
      const platform::CommandResult r = platform::posix::shell().run(
          "kill -" + std::to_string(sig) + " $$; echo survived > survived.txt");
      return Answer{r.exit_status, 0};
    });
    ASSERT_TRUE(end.answer);
    EXPECT_EQ(0, (*end.answer)[0]);
    EXPECT_TRUE(dir.exists("survived.txt"));
  }
}

TEST(Signals, AnEndingSignalEndsTheRunningCommandWithTheProgram) {
  struct Case {
    int sig;
    bool quiet;  // the command's output goes into a file (the FTP size query)
  } cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGTERM, false}, {SIGHUP, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(::strsignal(c.sig)) + (c.quiet ? ", quiet" : ", on the console"));
    TempDataDir dir;
    ScopedEnv comspec("COMSPEC", std::nullopt);
    // The 10000 ms bound exceeds the 5 s sleep, so in_time shows the program did not linger until
    // the command ended.
    const testing_support::ChildEnd end = in_child(
        [&] {
          no_terminal_input();
          platform::CommandOptions options;
          if (c.quiet) options.output_file = "out.txt";
          // The shell records its pid and then signals its parent, the program. exec makes sleep
          // take over that same pid, so command.pid names the process that must die with the
          // program.
          platform::posix::shell().run("echo $$ > command.pid; kill -" +
                                           std::to_string(c.sig) + " $PPID; exec sleep 5",
                                       options);
          return Answer{};
        },
        10000);
    EXPECT_TRUE(end.in_time);
    // The program must end by the very signal it received, not return from run and carry on.
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "the program went on";
    EXPECT_EQ(c.sig, WTERMSIG(end.status));
    const pid_t command = std::stoi(dir.read("command.pid"));
    for (int i = 0; i < 100 && alive(command); ++i) ::usleep(20000);
    EXPECT_FALSE(alive(command)) << "the command outlived the program";
    // Clears away a sleeper left behind by a failed check, so it does not outlive the test.
    if (alive(command)) ::kill(command, SIGKILL);
  }
}

TEST(Signals, StandardOutputClosedByItsReaderDoesNotEndTheProgram) {
  const testing_support::ChildEnd end = in_child([] {
    no_terminal_input();
    int out[2];
    // An empty Answer makes the ASSERT on end.answer fail.
    if (::pipe(out) != 0) return Answer{};
    ::close(out[0]);  // the reader has gone
    ::dup2(out[1], STDOUT_FILENO);
    // With the reading end closed, a write to standard output raises SIGPIPE under the default
    // action, and the three transcript lines hit exactly that.
    platform::System sys = platform::native_system();
    for (int i = 0; i < 3; ++i) sys.console.transcript("a line nobody reads");
    // 7 reaching the parent shows the child ran past all three writes and returned normally.
    return Answer{7, 0};
  });
  // WTERMSIG is printed only as the message of a failed check, which happens only when the child
  // was signaled.
  EXPECT_FALSE(WIFSIGNALED(end.status)) << "ended by " << ::strsignal(WTERMSIG(end.status));
  ASSERT_TRUE(end.answer);
  EXPECT_EQ(7, (*end.answer)[0]);
}

}  // namespace

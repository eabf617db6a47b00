// Guarded secret files go when the program is ended by a signal; others stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

TEST(SecretGuard, AnEndingSignalDeletesTheGuardedFilesAndStillEndsTheProgram) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    testing_support::TempDataDir dir;
    dir.write("ftp1.txt", "user anna sekret");
    dir.write("ftp2.txt", "user anna sekret");
    dir.write("released.txt", "user anna sekret");
    dir.write("text.txt", "not a secret");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      platform::guard_secret_file("ftp1.txt");
      platform::guard_secret_file("FTP2.TXT");  // found as Windows would find it
      platform::guard_secret_file("released.txt");
      platform::unguard_secret_file("released.txt");
      ::raise(sig);
      ::_exit(0);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(sig, WTERMSIG(status));
    EXPECT_FALSE(dir.exists("ftp1.txt"));
    EXPECT_FALSE(dir.exists("ftp2.txt"));
    EXPECT_TRUE(dir.exists("released.txt"));
    EXPECT_TRUE(dir.exists("text.txt"));
  }
}

}  // namespace

/*
 * Checks the POSIX command runner against sh and against the interpreter named by COMSPEC. Each
 * test makes a TempDataDir, and relative names in a command line land there, so files like out.txt
 * are read back with dir.read. ScopedEnv sets a variable for the test, and nullopt unsets it. With
 * COMSPEC unset, the line goes to sh, which finds programs of the data directory first and in any
 * letter case. The tests also pin down exit statuses, the time limit and its sources, ending a
 * command past its limit with everything it started, and output sent into a new owner-only file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/posix.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using testing_support::alive;
using testing_support::ScopedEnv;
using testing_support::TempDataDir;

// Prepends a shebang and makes the file executable (0755), so sh can run it by name as a program
// of the data directory.
void write_script(const TempDataDir& dir, const std::string& name, const std::string& body) {
  dir.write(name, "#!/bin/sh\n" + body);
  ::chmod((dir.path() + "/" + name).c_str(), 0755);
}

TEST(Shell, WithoutComspecShFindsProgramsInTheDataDirectoryFirst) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", std::nullopt);
  // The script truncates out.txt with "mine", then the line's own echo appends "two words". The
  // expected "mine\ntwo words\n" shows that this ls ran instead of the system's, and that && and
  // the quoted words reached sh intact.
  write_script(dir, "ls", "echo mine > out.txt\n");  // shadows the system's ls
  EXPECT_TRUE(platform::posix::shell().run("ls -l && echo \"two words\" >> out.txt").started);
  EXPECT_EQ("mine\ntwo words\n", dir.read("out.txt"));
}

// As the Windows interpreter, sh runs a program of the data directory however the line
// spells its letter case; the spelling that stands is taken first.
TEST(Shell, WithoutComspecTheProgramIsFoundInAnyLetterCase) {
  ScopedEnv comspec("COMSPEC", std::nullopt);
  struct Case {
    std::vector<std::string> files;
    std::string runs;
  };
  // Each case lists the files present and the spelling that must run. With a single file, its own
  // case is run whatever the line says. With both BLAT.EXE and blat.exe present, the line's exact
  // spelling blat.exe wins, so out.txt reads "blat.exe text.txt -to a@b".
  const Case cases[] = {{{"BLAT.EXE"}, "BLAT.EXE"},
                        {{"Blat.Exe"}, "Blat.Exe"},
                        {{"BLAT.EXE", "blat.exe"}, "blat.exe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runs);
    TempDataDir dir;
    for (const std::string& name : c.files)
      write_script(dir, name, "echo " + name + " \"$@\" > out.txt\n");
    const platform::CommandResult r = platform::posix::shell().run("blat.exe text.txt -to a@b");
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ(c.runs + " text.txt -to a@b\n", dir.read("out.txt"));
  }
  // A first word with characters of meaning to sh (here an escape) reaches it as written.
  TempDataDir dir;
  // The C++ literal hands sh "ech\o". Quote removal turns it into echo, so "hi" in out.txt shows
  // the lookup left the word alone.
  EXPECT_EQ(0, platform::posix::shell().run("ech\\o hi > out.txt").exit_status);
  EXPECT_EQ("hi\n", dir.read("out.txt"));
}

TEST(Shell, ComspecGetsSlashCAndTheLine) {
  TempDataDir dir;
  // Prints every argument followed by '|', so args.txt shows where arguments split.
  write_script(dir, "cmd.sh", "printf '%s|' \"$@\" > args.txt\n");
  const std::string cmd = dir.path() + "/cmd.sh";
  ScopedEnv comspec("COMSPEC", cmd);
  EXPECT_TRUE(platform::posix::shell().run("blat.exe text.txt -to a@b").started);
  // Exactly two arguments reach the interpreter: "/c", and the whole line kept as one argument.
  EXPECT_EQ("/c|blat.exe text.txt -to a@b|", dir.read("args.txt"));
}

TEST(Shell, AnInterpreterThatCannotStartIsNotStarted) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", "/nonexistent/cmd.exe");
  // An interpreter path that does not exist leaves started false. A command that runs but cannot
  // be found gives started true with status 127, as the next test shows.
  EXPECT_FALSE(platform::posix::shell().run("dir").started);
}

TEST(Shell, ExitStatusOfTheCommand) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", std::nullopt);
  struct Case {
    const char* line;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"no-such-program-here", 127}, {"kill -TERM $$", 128 + 15}};
  for (const Case& c : cases) {
    const platform::CommandResult r = platform::posix::shell().run(c.line);
    EXPECT_TRUE(r.started) << c.line;
    EXPECT_FALSE(r.timed_out) << c.line;
    EXPECT_EQ(c.status, r.exit_status) << c.line;
  }
}

TEST(Shell, TimeLimitFromTheEnvironmentThenTheSettingsFile) {
  // Traced rules: an unset, empty, zero, negative or non-numeric variable falls back to the
  // settings value when it is nonzero, and otherwise to 1800. "5" beats a configured 30.
  // "99999999999" is clamped to a week, 7 * 24 * 3600 = 604800 seconds.
  struct Case {
    const char* value;
    int configured;  // the settings file's limit; 0: none
    int seconds;
  } cases[] = {{nullptr, 0, 1800}, {"", 0, 1800},    {"5", 0, 5},      {"0", 0, 1800},
               {"-3", 0, 1800},    {"12s", 0, 1800}, {"99999999999", 0, 7 * 24 * 3600},
               {nullptr, 30, 30},  {"", 30, 30},     {"5", 30, 5},     {"x", 30, 30}};
  for (const Case& c : cases) {
    ScopedEnv limit("ZIPKOPIA_COMMAND_SECONDS",
                    c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(c.seconds, platform::command_time_limit_seconds(c.configured))
        << (c.value ? c.value : "unset") << " / " << c.configured;
  }
}

// A command's own limit holds for it alone; a command without one gets the default.
TEST(Shell, ACommandsOwnLimit) {
  ScopedEnv comspec("COMSPEC", std::nullopt);
  ScopedEnv limit("ZIPKOPIA_COMMAND_SECONDS", std::nullopt);
  platform::CommandOptions options;
  // This per-call limit overrides the default of 1800 that would apply with the variable unset.
  options.limit_seconds = 1;
  const platform::CommandResult r = platform::posix::shell().run("sleep 30", options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(1, r.limit_seconds);
  // The 1-second limit did not stick to the runner: a later run with default options reports 1800.
  EXPECT_EQ(1800, platform::posix::shell().run("exit 0").limit_seconds);
}

TEST(Shell, ACommandPastTheLimitEndsWithEverythingItStarted) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", std::nullopt);
  ScopedEnv limit("ZIPKOPIA_COMMAND_SECONDS", "1");
  // The interpreter starts a second process in the background, which ignores SIGTERM,
  // and then hangs itself.
  const platform::CommandResult r = platform::posix::shell().run(
      "(trap '' TERM; exec sleep 60) & echo $! > child.pid; echo $$ > shell.pid; sleep 60; "
      "echo survived > survived.txt");
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  // The shell was cut off in its own sleep, before the last echo.
  EXPECT_FALSE(dir.exists("survived.txt"));
  for (const char* file : {"child.pid", "shell.pid"}) {
    const pid_t pid = std::stoi(dir.read(file));
    // Ended orphans may linger until reaped, so each pid is polled up to 100 times 20 ms, 2 s in
    // all, before it is judged alive.
    for (int i = 0; i < 100 && alive(pid); ++i) ::usleep(20000);  // reaped by init at leisure
    EXPECT_FALSE(alive(pid)) << file;
  }
}

TEST(Shell, OutputIntoAFileMadeNewAndOwnerOnly) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", std::nullopt);
  dir.write("target.txt", "untouched");
  // Plants out.txt as a link to target.txt. The runner must not write through it: target.txt keeps
  // "untouched", and out.txt ends as a regular file.
  ASSERT_EQ(0, ::symlink("target.txt", (dir.path() + "/out.txt").c_str()));
  // A zero umask means the 0600 mode checked below comes from the runner itself and not from the
  // process mask. The mask is restored right after the run.
  const mode_t old_mask = ::umask(0);
  platform::CommandOptions options;
  options.output_file = "out.txt";
  // Standard output and standard error both go to the file, in order. read finds no input, so
  // "read ..." never appears.
  const platform::CommandResult r = platform::posix::shell().run(
      "echo to output; echo to error >&2; read line && echo \"read $line\"", options);
  ::umask(old_mask);
  EXPECT_TRUE(r.started);
  EXPECT_EQ("to output\nto error\n", dir.read("out.txt")) << "no input reaches the command";
  EXPECT_EQ("untouched", dir.read("target.txt"));
  struct stat st;
  ASSERT_EQ(0, ::lstat((dir.path() + "/out.txt").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Only the permission bits are compared, so file type bits do not matter here.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

}  // namespace

/*
 * Exercises delivery::dispatch_mail, and once send_notice, on a Fixture that supplies the settings
 * v, the data directory dir, a terminal, and a scripted clock, console and shell. The shell
 * records each mailer command line, each time limit, and the result its action returns. Each test
 * fills in v and dir before the call, then checks the recorded commands, the files left behind,
 * logged() and run_log.incomplete(). The checks cover which archives get a mail, the gate that
 * stops mailing altogether, logging of each outcome, retries and their waits, how the text.txt
 * body file is written, and what happens when it cannot be written.
 */
#include "delivery/mail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/settings_file.h"
#include "console/error_report.h"
#include "delivery/notice.h"
#include "support.h"
#include "support/forwarding_files.h"

namespace {

using delivery_test::Fixture;

// Joins all console::kRows rows with newlines, so one find() can look for text on any row of the
// screen.
std::string screen_text(const console::Terminal& term) {
  std::string all;
  for (int row = 0; row < console::kRows; ++row) all += term.row_text(row) + "\n";
  return all;
}

class MailDispatch : public ::testing::Test, public Fixture {
 protected:
  // A regular file named blat.exe opens the mailer gate; the scripted shell never runs it, so a
  // shebang line is all it needs.
  void SetUp() override { dir.write("blat.exe", "#!/bin/sh\n"); }
};

// The action reads text.txt while each mailer runs and moves the clock 7 s, so the body times step
// 09:15:42, :49, :56, 09:16:03. This shows each body is written just before its own run, with the
// current time.
TEST_F(MailDispatch, FourMailsInOrderEachWithItsOwnBodyAndTime) {
  name_tonight(v.PLIK_ZAM, common::Series::Orders, "FV_ZAM_20241203_0915.ZIP");
  name_tonight(v.PLIK_POJ, common::Series::Containers, "POJEMNIK_20241203_0915.ZIP");
  name_tonight(v.PLIK_NOR, common::Series::SharedTables, "NORMY_20241203_0915.ZIP");
  std::vector<std::string> bodies;
  scripted.shell.action = [&](std::string_view) {
    bodies.push_back(dir.read("text.txt"));
    scripted.clock.advance_ms(7000);  // each mailer takes a while
    return delivery_test::ended();
  };

  delivery::dispatch_mail(sys, term, v);

  // Every command line shares this tail, which ends the line after the subject and attachment. The
  // shared-tables mail alone has the subject "kopia NORM" instead of "kopia danych" plus a series
  // tag.
  const std::string tail =
      " -u jan@example.com -f jan@example.com -pw tajne -port 587";
  const std::vector<std::string> want_commands = {
      "blat.exe text.txt -to anna@example.com -server smtp.example.com -subject \"kopia danych "
      "VAT\" -attach VV2411_20241203_0915.ZIP" + tail,
      "blat.exe text.txt -to anna@example.com -server smtp.example.com -subject \"kopia danych "
      "ZAM\" -attach FV_ZAM_20241203_0915.ZIP" + tail,
      "blat.exe text.txt -to anna@example.com -server smtp.example.com -subject \"kopia danych "
      "POJ\" -attach POJEMNIK_20241203_0915.ZIP" + tail,
      "blat.exe text.txt -to anna@example.com -server smtp.example.com -subject \"kopia NORM\" "
      "-attach NORMY_20241203_0915.ZIP" + tail,
  };
  EXPECT_EQ(want_commands, scripted.shell.commands);
  // Each body is the date, the time, "kopia danych" and the archive name, followed by two CRLF
  // pairs.
  const std::vector<std::string> want_bodies = {
      "03.12.2024, 09:15:42 kopia danych VV2411_20241203_0915.ZIP\r\n\r\n",
      "03.12.2024, 09:15:49 kopia danych FV_ZAM_20241203_0915.ZIP\r\n\r\n",
      "03.12.2024, 09:15:56 kopia danych POJEMNIK_20241203_0915.ZIP\r\n\r\n",
      "03.12.2024, 09:16:03 kopia danych NORMY_20241203_0915.ZIP\r\n\r\n",
  };
  EXPECT_EQ(want_bodies, bodies);
  EXPECT_EQ(want_bodies.back(), dir.read("text.txt"));  // kept after the run
  // PLIK_TXT names the body file only once a body has been written; a closed gate leaves it empty.
  EXPECT_EQ("text.txt", v.PLIK_TXT);
  EXPECT_EQ(want_commands.back(), v.mailer_command_line);
}

// The Fixture names only the main archive, so exactly one mail goes out.
TEST_F(MailDispatch, OnlyTheMainArchiveGivesOneMail) {
  delivery::dispatch_mail(sys, term, v);
  ASSERT_EQ(1u, scripted.shell.commands.size());
  EXPECT_NE(std::string::npos, scripted.shell.commands[0].find("\"kopia danych VAT\""));
}

// The password is not part of the gate: when it is empty, the flag stays on the line with nothing
// after it, so two spaces come before -port.
TEST_F(MailDispatch, EmptyPasswordStillSends) {
  v.mail.password = "";
  delivery::dispatch_mail(sys, term, v);
  ASSERT_EQ(1u, scripted.shell.commands.size());
  EXPECT_NE(std::string::npos, scripted.shell.commands[0].find(" -pw  -port 587"));
}

// Each case uses a fresh Fixture. The member pointer lets one loop blank a different MailSettings
// field, and nullptr leaves all the fields as they are. Blanks, a tab and CR LF all count as
// empty.
TEST(MailGate, ClosedGateSendsAndWritesNothing) {
  struct Case {
    bool mailer;
    std::string common::MailSettings::*field;
    std::string value;
    const char* what;
  };
  const Case cases[] = {
      {false, nullptr, "", "no mailer in the data directory"},
      {true, &common::MailSettings::recipient, "   ", "recipient of blanks"},
      {true, &common::MailSettings::sender, "\t", "sender of a tab"},
      {true, &common::MailSettings::smtp, "", "no server"},
      {true, &common::MailSettings::port, "\r\n", "port of a line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    if (c.mailer) {
      // Uppercase still opens the gate on the mailer side, so in these cases only the blanked
      // field closes it.
      f.dir.write("BLAT.EXE", "");
    } else {
      f.dir.make_dir("blat.exe");  // a folder named like the mailer does not count
    }
    if (c.field) f.v.mail.*c.field = c.value;
    delivery::dispatch_mail(f.sys, f.term, f.v);
    EXPECT_TRUE(f.scripted.shell.commands.empty());
    EXPECT_FALSE(f.dir.exists("text.txt"));
    EXPECT_EQ("", f.v.PLIK_TXT);
  }
}

// Mail settings filled in with no mailer: nothing is mailed (the gate stays), but the log
// says why. Without any mail settings there is nothing to say.
TEST(MailGate, SettingsWithoutAMailerAreAWarning) {
  // The warning is written only when the settings are filled in but no mailer is found.
  const std::string warning =
      "warning: mail settings are filled in, but there is no mailer blat.exe in the data "
      "directory; nothing is mailed";
  struct Case {
    bool settings;
    bool mailer;
    std::vector<std::string> log;
  };
  // With a mailer and the default three tries, each log line carries "try 1 of 3". No case marks
  // the run incomplete, so the warning is not a failure.
  const Case cases[] = {
      {true, false, {warning}},
      {false, false, {}},
      {true, true,
       {"mail VV2411_20241203_0915.ZIP to anna@example.com: try 1 of 3: time limit 30 minutes",
        "mail VV2411_20241203_0915.ZIP to anna@example.com: try 1 of 3: mailer exit status 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "settings " << c.settings << ", mailer " << c.mailer);
    Fixture f;
    if (c.mailer) f.dir.write("blat.exe", "");
    // Blanking all four fields makes the settings count as absent, so the log stays silent.
    if (!c.settings) f.v.mail.recipient = f.v.mail.sender = f.v.mail.smtp = f.v.mail.port = "   ";
    delivery::dispatch_mail(f.sys, f.term, f.v);
    EXPECT_EQ(c.mailer ? 1u : 0u, f.scripted.shell.commands.size());
    EXPECT_EQ(c.log, f.logged());
    EXPECT_FALSE(f.run_log.incomplete());
  }
}

// The mailer is found in the data directory in any letter case, and every mail command
// line, the notice's too, names it blat.exe: the interpreter finds it so (the Windows one
// in any case, the Linux one through the shell of this build).
TEST(MailerName, EveryMailCommandLineNamesTheMailerBlatExe) {
  // send_notice runs with NoticeWhen::Always so that a second command is recorded; its body file
  // is zknotice.txt.
  for (const char* name : {"blat.exe", "BLAT.EXE", "Blat.Exe"}) {
    SCOPED_TRACE(name);
    Fixture f;
    f.dir.write(name, "#!/bin/sh\n");
    delivery::dispatch_mail(f.sys, f.term, f.v);
    common::SettingsFile ini;
    ini.notice_when = common::NoticeWhen::Always;
    delivery::send_notice(f.sys, f.term, delivery_test::notice_of(f.v, "B", 0), ini, f.run_log);
    ASSERT_EQ(2u, f.scripted.shell.commands.size());
    EXPECT_TRUE(f.scripted.shell.commands[0].starts_with("blat.exe text.txt -to "))
        << f.scripted.shell.commands[0];
    EXPECT_TRUE(f.scripted.shell.commands[1].starts_with("blat.exe zknotice.txt -to "))
        << f.scripted.shell.commands[1];
  }
}

// The action picks the result from the -attach name. A default CommandResult counts as not
// started, and timed_out counts as a hang. With tries at 1, the log lines carry no "try k of n"
// part. Any failed mail marks the run incomplete.
TEST_F(MailDispatch, EachMailersOutcomeIsLogged) {
  struct Case {
    const char* what;
    platform::CommandResult main, nor;
    std::vector<std::string> log;
    bool incomplete;
  };
  const std::string main = "mail VV2411_20241203_0915.ZIP to anna@example.com: mailer ";
  const std::string nor = "mail NORMY_20241203_0915.ZIP to anna@example.com: mailer ";
  const std::string limit_main =
      "mail VV2411_20241203_0915.ZIP to anna@example.com: time limit 30 minutes";
  const std::string limit_nor =
      "mail NORMY_20241203_0915.ZIP to anna@example.com: time limit 30 minutes";
  const platform::CommandResult ok = delivery_test::ended();
  const Case cases[] = {
      {"both sent", ok, ok, {limit_main, main + "exit status 0", limit_nor, nor + "exit status 0"}, false},
      {"the server refused one", delivery_test::ended(1), ok,
       {limit_main, main + "exit status 1", limit_nor, nor + "exit status 0"}, true},
      {"no mailer to start", platform::CommandResult{}, ok,
       {limit_main, main + "could not be started", limit_nor, nor + "exit status 0"}, true},
      {"one hung", ok, platform::CommandResult{.started = true, .timed_out = true, .exit_status = 1},
       {limit_main, main + "exit status 0", limit_nor,
        nor + "still running at the time limit of 1800 seconds, ended"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.v.ini.tries = 1;  // each outcome as one try leaves it
    f.dir.write("blat.exe", "");
    f.name_tonight(f.v.PLIK_NOR, common::Series::SharedTables, "NORMY_20241203_0915.ZIP");
    f.scripted.shell.action = [&](std::string_view line) {
      return line.find("-attach VV2411") != std::string_view::npos ? c.main : c.nor;
    };
    delivery::dispatch_mail(f.sys, f.term, f.v);
    EXPECT_EQ(2u, f.scripted.shell.commands.size());  // a failed mail stops no other
    EXPECT_EQ(c.log, f.logged());
    EXPECT_EQ(c.incomplete, f.run_log.incomplete());
  }
}

// A mail the mailer reports as failed is tried again after the first wait, with its body
// written anew; each try runs under the limit of the mailed bytes, and the try that went
// through decides: no problem, the mail recorded as sent.
TEST_F(MailDispatch, AFailedMailIsTriedAgain) {
  // The body is read at each run. The first run reports exit status 1 and the second reports 0.
  dir.write(v.PLIK_ZIP, std::string(100'000, 'z'));  // Base64 with line ends: 136,844 bytes
  std::vector<std::string> bodies;
  scripted.shell.action = [&](std::string_view) {
    bodies.push_back(dir.read("text.txt"));
    return delivery_test::ended(bodies.size() == 1 ? 1 : 0);
  };
  delivery::dispatch_mail(sys, term, v);
  EXPECT_EQ(2u, scripted.shell.commands.size());
  EXPECT_EQ(scripted.shell.commands[0], scripted.shell.commands[1]);
  // The 100,000-byte archive raises the logged limit to 31 minutes, against 30 minutes for the
  // small default archive.
  EXPECT_EQ((std::vector<int>{1860, 1860}), scripted.shell.limits);  // 1800 s and 3 s, in minutes
  ASSERT_EQ(2u, bodies.size());
  EXPECT_TRUE(bodies[0].starts_with("03.12.2024, 09:15:42 kopia danych VV2411")) << bodies[0];
  // The one-minute wait shows in the body time, 60 s after the first.
  EXPECT_TRUE(bodies[1].starts_with("03.12.2024, 09:16:42 kopia danych VV2411")) << bodies[1];
  const std::string mail = "mail VV2411_20241203_0915.ZIP to anna@example.com: ";
  EXPECT_EQ((std::vector<std::string>{mail + "try 1 of 3: time limit 31 minutes",
                                      mail + "try 1 of 3: mailer exit status 1",
                                      mail + "waiting 1 minute before try 2 of 3",
                                      mail + "try 2 of 3: time limit 31 minutes",
                                      mail + "try 2 of 3: mailer exit status 0"}),
            logged());
  EXPECT_FALSE(run_log.incomplete());
  // The run record holds an optional mail entry for each archive; it is set, with done true, once
  // a try succeeds.
  const auto& sent = v.run.record()->archive(v.PLIK_ZIP).mail;
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->done);
}

// A night whose mail server refuses every mail: the first mail has its tries, each later
// one a single try, so four archives cost 3 + 1 + 1 + 1 mailer runs and two waits. A
// mailer ended at its time limit may have met a slow line: it is no refusal, and each
// mail keeps its tries.
TEST(MailTries, AServerThatRefusedEveryTryGetsOneTryForEachLaterMail) {
  // A refusal and a failed start cost the same: after the first mail's three tries, each later
  // mail gets one run, so 6 runs and 2 sleeps. Timeouts give 4 mails × 3 tries, so 12 runs and 4 ×
  // 2 = 8 sleeps.
  struct Case {
    const char* what;
    platform::CommandResult each;
    std::size_t runs;
  };
  const Case cases[] = {
      {"refused", delivery_test::ended(1), 3 + 1 + 1 + 1},
      {"could not start", platform::CommandResult{.started = false}, 3 + 1 + 1 + 1},
      {"at its time limit",
       platform::CommandResult{.started = true, .timed_out = true, .exit_status = 1}, 4 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.dir.write("blat.exe", "#!/bin/sh\n");
    // Without a terminal no prompt can stop the loop.
    f.scripted.console.set_interactive(false);
    f.name_tonight(f.v.PLIK_ZAM, common::Series::Orders, "FV_ZAM_20241203_0915.ZIP");
    f.name_tonight(f.v.PLIK_POJ, common::Series::Containers, "POJEMNIK_20241203_0915.ZIP");
    f.name_tonight(f.v.PLIK_NOR, common::Series::SharedTables, "NORMY_20241203_0915.ZIP");
    f.scripted.shell.action = [&](std::string_view) { return c.each; };
    delivery::dispatch_mail(f.sys, f.term, f.v);
    EXPECT_EQ(c.runs, f.scripted.shell.commands.size());
    EXPECT_EQ(c.runs == 6 ? 2u : 8u, f.scripted.clock.sleeps().size());
    EXPECT_TRUE(f.run_log.incomplete());
  }
}

// The link is replaced by a regular body file; the file it pointed at keeps its content.
TEST_F(MailDispatch, BodyFileTakenByALinkIsNotWrittenThrough) {
  dir.write("elsewhere.txt", "stays");
  std::filesystem::create_symlink("elsewhere.txt", dir.path() + "/text.txt");
  delivery::dispatch_mail(sys, term, v);
  EXPECT_EQ("stays", dir.read("elsewhere.txt"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() + "/text.txt"));
  EXPECT_TRUE(dir.read("text.txt").starts_with("03.12.2024, 09:15:42 kopia danych VV2411"));
}

// The cursor starts at row 3 and each run begins two rows lower: row 5. The mailer leaves it at
// row 8, the next run begins at row 10, and the run ends at 13. The console is suspended once for
// each run. The body text never reaches the screen or the transcript.
TEST_F(MailDispatch, BodyIsNeverShownAndTheMailerOutputIsFollowed) {
  name_tonight(v.PLIK_NOR, common::Series::SharedTables, "NORMY_20241203_0915.ZIP");
  term.set_cursor(3, 0);
  std::vector<std::pair<int, int>> cursor_at_run;
  scripted.shell.action = [&](std::string_view) {
    cursor_at_run.push_back(term.cursor());
    // The mailer prints three lines and leaves its cursor after them.
    scripted.console.set_resume_cursor(std::pair{term.cursor().first + 3, 0});
    return delivery_test::ended();
  };

  delivery::dispatch_mail(sys, term, v);

  ASSERT_EQ(2u, cursor_at_run.size());
  EXPECT_EQ(std::pair(5, 0), cursor_at_run[0]);      // two rows down
  EXPECT_EQ(std::pair(5 + 3 + 2, 0), cursor_at_run[1]);  // after the mailer's lines
  EXPECT_EQ(std::pair(13, 0), term.cursor());
  EXPECT_EQ(2, scripted.console.suspends());
  EXPECT_EQ(std::string::npos, screen_text(term).find("kopia"));
  for (const std::string& line : scripted.console.transcript_lines())
    EXPECT_EQ(std::string::npos, line.find("kopia"));
  EXPECT_TRUE(term.output_on());
}

// A folder named text.txt makes the create fail. on_wait reads the alert from row 10, and for 'R'
// it removes the folder before the answer, so the retry can succeed. body_at_run checks that a
// real body file exists at the moment the mailer runs.
TEST_F(MailDispatch, BodyFileThatCannotBeCreated) {
  struct Case {
    int answer;
    bool removes_obstacle;
    bool body_written;
    const char* what;
  };
  const Case cases[] = {
      {'D', false, false, "Default: no body, so no mail"},
      {'R', true, true, "Retry after the obstacle is gone writes the body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.dir.write("BLAT.EXE", "");
    f.dir.make_dir("text.txt");  // a folder in the way
    std::string alert;
    f.scripted.console.on_wait = [&](const platform::ScreenImage&) {
      alert = f.term.row_text(10);
      if (c.removes_obstacle) std::filesystem::remove(f.dir.path() + "/text.txt");
    };
    f.scripted.console.type(c.answer);
    bool body_at_run = false;
    f.scripted.shell.action = [&](std::string_view) {
      body_at_run = !std::filesystem::is_directory(f.dir.path() + "/text.txt") &&
                    f.dir.read("text.txt").starts_with("03.12.2024");
      return delivery_test::ended();
    };
    delivery::dispatch_mail(f.sys, f.term, f.v);
    EXPECT_NE(std::string::npos, alert.find("Error BASE/2014  Create error: text.txt")) << alert;
    EXPECT_EQ(c.body_written ? 1u : 0u, f.scripted.shell.commands.size());
    EXPECT_EQ(c.body_written, body_at_run);
    EXPECT_TRUE(f.term.output_on());
  }
}

// Files whose first few creates of one name fail as on a full disk.
class FullDiskFor : public testing_support::ForwardingFiles {
 public:
  // The exact name fails with kDiskFull and a null handle on each of its first `failures` opens.
  // Every other open, and later opens of that name, go to real().
  FullDiskFor(std::string name, int failures) : name_(std::move(name)), failures_(failures) {}
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    if (name == name_ && failures_ > 0) {
      --failures_;
      return {nullptr, {platform::kDiskFull}};
    }
    return real().open(name, mode);
  }

 private:
  std::string name_;
  int failures_;
};

// Without a terminal a body that cannot be written costs that one mail: the alert is
// answered Default, the mail is not sent, the next one is, and the run ends with status 2.
TEST_F(MailDispatch, WithoutATerminalABodyThatCannotBeWrittenCostsThatMailOnly) {
  // Only the first create fails, so the main archive loses its mail and the shared-tables mail
  // still goes out. The alert carries DOS Error 112 and is answered Default because there is no
  // terminal. No error.log is written, and the run is marked incomplete.
  FullDiskFor full("text.txt", 1);
  platform::System on_full_disk{full, scripted.clock, scripted.console, scripted.shell};
  scripted.console.set_interactive(false);
  name_tonight(v.PLIK_NOR, common::Series::SharedTables, "NORMY_20241203_0915.ZIP");
  delivery::dispatch_mail(on_full_disk, term, v);
  ASSERT_EQ(1u, scripted.shell.commands.size());
  EXPECT_NE(std::string::npos, scripted.shell.commands[0].find("-attach NORMY_20241203_0915.ZIP"));
  EXPECT_FALSE(dir.exists("error.log"));
  const std::vector<std::string> expected = {
      "mail VV2411_20241203_0915.ZIP to anna@example.com: try 1 of 3: time limit 30 minutes",
      "alert Error BASE/2014  Create error: text.txt (DOS Error 112): answered Default (no "
      "terminal)",
      "mail of VV2411_20241203_0915.ZIP NOT sent: text.txt could not be written",
      "mail NORMY_20241203_0915.ZIP to anna@example.com: try 1 of 3: time limit 30 minutes",
      "mail NORMY_20241203_0915.ZIP to anna@example.com: try 1 of 3: mailer exit status 0"};
  EXPECT_EQ(expected, logged());
  EXPECT_TRUE(run_log.incomplete());
}

TEST_F(MailDispatch, BodyFileQuitEndsTheRunWithTheLog) {
  dir.make_dir("text.txt");
  scripted.console.type('Q');
  EXPECT_THROW(delivery::dispatch_mail(sys, term, v), console::QuitRun);
  EXPECT_TRUE(scripted.shell.commands.empty());
  const std::string log = dir.read("error.log");
  EXPECT_NE(std::string::npos, log.find("Error BASE/2014  Create error: text.txt")) << log;
  EXPECT_NE(std::string::npos, log.find("dispatch_mail")) << log;
}

}  // namespace

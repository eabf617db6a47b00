/*
 * Tests the FTP upload step. COP_FTP_ZIP writes an upload script, ftp1.txt, and runs the
 * command-line client on it through the scripted shell. It then writes a second script, ftp2.txt,
 * that asks the server for the file's size; the client's output goes to ftp2out.txt and is read to
 * decide whether the upload is confirmed. After a refusal, a missing-file reply or an unclear one,
 * a further session asks for MLST facts and a dir listing. Fixture supplies the data directory,
 * terminal, scripted console, shell and clock, and the run log; each test sets shell.action to
 * stand in for the client.
 */
#include "delivery/ftp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support.h"
#include "support/forwarding_files.h"
#include "support/scoped_env.h"

namespace {

using delivery_test::Fixture;

// Each TEST_F starts from the Fixture defaults; table tests build a fresh Fixture for every row so
// rows cannot share state.
class FtpUpload : public ::testing::Test, public Fixture {};

// Expected upload script: the user and password keep their padding on one line, lines end in CR
// LF, and the last line has no line end.
const std::string kScript =
    "user anna                           sekret    \r\n"
    "binary\r\n"
    "put \"VV2411_20241203_0915.ZIP\"\r\n"
    "quit\r\n"
    "cls";

TEST_F(FtpUpload, ScriptIsByteExact) {
  const std::string script = delivery::ftp_script(v.ftp, v.PLIK_ZIP);
  EXPECT_EQ(kScript, script);
  // 46 is the length of the first line: "user " (5), the 30-wide user field, a blank, and the
  // 10-wide password field.
  EXPECT_EQ(46u, script.find("\r\n"));
}

TEST_F(FtpUpload, LineBreakInAValueCannotAddAClientCommand) {
  // The value carries CR LF followed by a shell-escape line, padded to the 30-wide field.
  v.ftp.user = common::pad("anna\r\n!rm -rf x", 30);
  const std::string script = delivery::ftp_script(v.ftp, v.PLIK_ZIP);
  // The first line break is still at 46, so the embedded break did not end the line early, and no
  // line of the script begins with '!'.
  EXPECT_EQ(46u, script.find("\r\n"));
  EXPECT_EQ(std::string::npos, script.find("\r\n!"));
}

// The mode of a file of the data directory, or -1 when it is not there.
int mode_of(const testing_support::TempDataDir& dir, const std::string& name) {
  // lstat reports on a link itself rather than its target, and only the permission bits are kept,
  // so 0600 means owner read and write only.
  struct stat st;
  if (::lstat((dir.path() + "/" + name).c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

TEST_F(FtpUpload, RunsTheClientOnTheScriptThenAsksForTheSizeQuietly) {
  dir.write(v.PLIK_ZIP, "twelve bytes");
  std::vector<std::string> scripts;
  std::vector<int> modes;
  std::vector<bool> output_on;
  scripted.shell.action = [&](std::string_view line) {
    // Only the upload's command starts with the ftp1.txt switch; any other call is taken as the
    // size query.
    const std::string script = line.starts_with("ftp -n -s:ftp1.txt") ? "ftp1.txt" : "ftp2.txt";
    scripts.push_back(dir.read(script));
    modes.push_back(mode_of(dir, script));
    output_on.push_back(term.output_on());
    // The query's output is written as the client would print it: a login reply, a size of 12 that
    // matches the 12-byte archive, and a goodbye.
    if (script == "ftp2.txt") dir.write("ftp2out.txt", "230 Logged on\r\n213 12\r\n221 Bye\r\n");
    return delivery_test::ended();
  };
  term.set_cursor(4, 0);

  delivery::COP_FTP_ZIP(sys, term, v);

  // The address keeps its padding to a 30-character field in the command line.
  const std::string address = "ftp.example.com" + std::string(15, ' ');
  const std::vector<std::string> want_lines = {"ftp -n -s:ftp1.txt " + address,
                                               "ftp -n -s:ftp2.txt " + address};
  ASSERT_EQ(want_lines, scripted.shell.commands);
  // The upload's command line is also stored in v.
  EXPECT_EQ(want_lines[0], v.ftp_client_command_line);
  // The upload shares the console; the size query's output goes into a file.
  EXPECT_EQ((std::vector<std::string>{"", "ftp2out.txt"}), scripted.shell.output_files);
  EXPECT_EQ(1, scripted.console.suspends());
  ASSERT_EQ(2u, scripts.size());
  EXPECT_EQ(kScript, scripts[0]);
  EXPECT_EQ("user anna                           sekret    \r\n"
            "binary\r\n"
            "literal SIZE VV2411_20241203_0915.ZIP\r\n"
            "quit\r\n",
            scripts[1]);
  // Both scripts hold the password, so each is created owner-only.
  EXPECT_EQ((std::vector<int>{0600, 0600}), modes);
  // Terminal output is off while the upload runs; it must be on again after the call (checked
  // below).
  EXPECT_FALSE(output_on[0]);
  for (const char* name : {"ftp1.txt", "ftp2.txt", "ftp2out.txt"}) EXPECT_FALSE(dir.exists(name)) << name;
  EXPECT_TRUE(term.output_on());
  EXPECT_EQ(std::pair(4, 0), term.cursor());  // nothing of the scripts reached the screen
  EXPECT_TRUE(scripted.console.transcript_lines().empty());
  // The upload's limit grows with its 12 bytes (to the next minute); the query sends none.
  EXPECT_EQ((std::vector<int>{1860, 1800}), scripted.shell.limits);
  // 31 minutes is the upload's 1860 seconds. No line is logged for the size query's own limit.
  const std::string ftp = "ftp VV2411_20241203_0915.ZIP to ftp.example.com: try 1 of 3: ";
  EXPECT_EQ((std::vector<std::string>{ftp + "time limit 31 minutes",
                                      ftp + "client exit status 0",
                                      ftp + "uploaded, confirmed 12 bytes"}),
            logged());
  // A confirmed upload leaves the run log complete.
  EXPECT_FALSE(run_log.incomplete());
}

TEST_F(FtpUpload, UploadNotConfirmed) {
  struct Case {
    const char* what;
    platform::CommandResult upload;
    platform::CommandResult query;
    std::string printed;  // by the client in the size query
    std::vector<std::string> log;
  };
  const std::string ftp = "ftp VV2411_20241203_0915.ZIP to ftp.example.com: ";
  const std::string limit = ftp + "time limit 31 minutes";
  const platform::CommandResult ok = delivery_test::ended();
  // started together with timed_out: the client ran but was ended at its limit.
  const platform::CommandResult timed_out{.started = true, .timed_out = true, .exit_status = 1};
  // Each row is how one try can end. A short size is reported with both byte counts. With a
  // missing file, status 2 is logged but the 550 line is the reason. Output with no reply code is
  // quoted as the reason, and empty output reads "no reply". The password is masked as ****. A
  // timed-out upload logs no exit status. A default CommandResult, never started, gives "client
  // could not be started".
  const Case cases[] = {
      {"stored short", ok, ok, "213 5\r\n",
       {ftp + "client exit status 0",
        ftp + "upload NOT confirmed: the server has 5 bytes, the archive 12"}},
      {"no such file", delivery_test::ended(2), ok,
       "ftp> literal SIZE VV2411_20241203_0915.ZIP\r\n550 No such file.\r\n221 Bye\r\n",
       {ftp + "client exit status 2", ftp + "upload NOT confirmed: 550 No such file."}},
      {"server down", ok, ok, "> ftp: connect :Connection refused\r\n",
       {ftp + "client exit status 0",
        ftp + "upload NOT confirmed: > ftp: connect :Connection refused"}},
      {"nothing printed", ok, ok, "", {ftp + "client exit status 0", ftp + "upload NOT confirmed: no reply"}},
      {"the password echoed", ok, ok, "user anna sekret\r\nConnection closed sekret\r\n",
       {ftp + "client exit status 0", ftp + "upload NOT confirmed: Connection closed ****"}},
      {"upload past the time limit", timed_out, ok, "213 12\r\n",
       {ftp + "upload NOT confirmed: client still running at the time limit of 1860 seconds, "
              "ended"}},
      {"size query past the time limit", ok, timed_out, "",
       {ftp + "client exit status 0",
        ftp + "upload NOT confirmed: the size query still running at the time limit of 1800 "
              "seconds, ended"}},
      {"no client", platform::CommandResult{}, ok, "",
       {ftp + "upload NOT confirmed: client could not be started"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.v.ini.tries = 1;  // each outcome as one try leaves it
    f.dir.write(f.v.PLIK_ZIP, "twelve bytes");
    // The first call is the upload. Every other call writes the row's output before returning, so
    // even a timed-out query leaves output behind.
    f.scripted.shell.action = [&](std::string_view line) {
      if (line.starts_with("ftp -n -s:ftp1.txt")) return c.upload;
      f.dir.write("ftp2out.txt", c.printed);
      return c.query;
    };
    delivery::COP_FTP_ZIP(f.sys, f.term, f.v);
    std::vector<std::string> log = c.log;
    // Every row's log begins with the time limit line, which is logged before the client runs.
    log.insert(log.begin(), limit);
    EXPECT_EQ(log, f.logged());
    // Each of these ends marks the run incomplete and still removes every script and output file.
    EXPECT_TRUE(f.run_log.incomplete());
    for (const char* name : {"ftp1.txt", "ftp2.txt", "ftp2out.txt"})
      EXPECT_FALSE(f.dir.exists(name)) << name;
  }
}

// An upload the server does not show is made again, by the same script under the same
// name, after the first wait; the try confirmed decides, and the run has no problem.
TEST_F(FtpUpload, AnUploadNotConfirmedIsMadeAgain) {
  dir.write(v.PLIK_ZIP, "twelve bytes");
  // A single retry wait of 5 seconds, which the clock records as a 5000 ms sleep.
  v.ini.retry_seconds = {5};
  std::vector<std::string> uploads;
  int queries = 0;
  // Each upload call records its script, to show that the second try sends the same one. The first
  // query reports 5 bytes and the second the full 12.
  scripted.shell.action = [&](std::string_view line) {
    if (line.starts_with("ftp -n -s:ftp1.txt")) {
      uploads.push_back(dir.read("ftp1.txt"));
    } else {
      dir.write("ftp2out.txt", ++queries == 1 ? "213 5\r\n" : "213 12\r\n");
    }
    return delivery_test::ended();
  };
  scripted.console.set_interactive(false);
  delivery::COP_FTP_ZIP(sys, term, v);
  EXPECT_EQ((std::vector<std::string>{kScript, kScript}), uploads);
  // Each try runs the upload under its 1860-second limit and the query under 1800.
  EXPECT_EQ((std::vector<int>{1860, 1800, 1860, 1800}), scripted.shell.limits);
  EXPECT_EQ(std::vector<long long>{5000}, scripted.clock.sleeps());
  const std::string ftp = "ftp VV2411_20241203_0915.ZIP to ftp.example.com: ";
  EXPECT_EQ((std::vector<std::string>{ftp + "try 1 of 3: time limit 31 minutes",
                                      ftp + "try 1 of 3: client exit status 0",
                                      ftp + "try 1 of 3: upload NOT confirmed: the server has 5 bytes, the archive 12",
                                      ftp + "waiting 5 seconds before try 2 of 3",
                                      ftp + "try 2 of 3: time limit 31 minutes",
                                      ftp + "try 2 of 3: client exit status 0",
                                      ftp + "try 2 of 3: uploaded, confirmed 12 bytes"}),
            logged());
  // The unconfirmed first try leaves no problem once the second try confirms.
  EXPECT_FALSE(run_log.incomplete());
  for (const char* name : {"ftp1.txt", "ftp2.txt", "ftp2out.txt"}) EXPECT_FALSE(dir.exists(name));
}

TEST_F(FtpUpload, AScriptNameTakenByALinkIsNotWrittenThrough) {
  dir.write(v.PLIK_ZIP, "twelve bytes");
  dir.write("target.txt", "stays");
  for (const char* name : {"ftp1.txt", "ftp2.txt", "ftp2out.txt"})
    std::filesystem::create_symlink("target.txt", dir.path() + "/" + name);
  std::string script;
  scripted.shell.action = [&](std::string_view line) {
    if (line.starts_with("ftp -n -s:ftp1.txt")) script = dir.read("ftp1.txt");
    return delivery_test::ended();
  };
  delivery::COP_FTP_ZIP(sys, term, v);
  // The script read during the call is the full upload script, while target.txt keeps its text, so
  // the link was not written through.
  EXPECT_EQ(kScript, script);
  EXPECT_EQ("stays", dir.read("target.txt"));
  // None of the names is a link after the run.
  for (const char* name : {"ftp1.txt", "ftp2.txt", "ftp2out.txt"})
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() + "/" + name)) << name;
}

TEST_F(FtpUpload, LeftOversOfAKilledRunAreRemoved) {
  for (const char* name : {"ftp1.txt", "ftp2.txt", "ftp2out.txt"}) dir.write(name, "user x pw");
  dir.write("ftp3.txt", "not ours");
  // Only the three names the upload uses are deleted, each with its own log line; ftp3.txt is not
  // one of them and stays.
  delivery::remove_left_secrets(sys.files, v.run);
  for (const char* name : {"ftp1.txt", "ftp2.txt", "ftp2out.txt"}) EXPECT_FALSE(dir.exists(name));
  EXPECT_TRUE(dir.exists("ftp3.txt"));
  EXPECT_EQ((std::vector<std::string>{"removed ftp1.txt, left by an earlier run that did not end",
                                      "removed ftp2.txt, left by an earlier run that did not end",
                                      "removed ftp2out.txt, left by an earlier run that did not end"}),
            logged());
}

TEST_F(FtpUpload, EmptyAddressDoesNothing) {
  // An empty address, one of 30 blanks, and one of blanks and a tab all count as no address: no
  // client is run and no script is written.
  for (const char* address : {"", "                              ", " \t "}) {
    v.ftp.address = address;
    delivery::COP_FTP_ZIP(sys, term, v);
    EXPECT_TRUE(scripted.shell.commands.empty());
    EXPECT_FALSE(dir.exists("ftp1.txt"));
  }
}

// A script the data directory cannot take, its error report answered Default, is written
// in the system's temporary folder instead, and the client is named its full path there;
// with no temporary folder to go to, there is no upload.
TEST_F(FtpUpload, ScriptThatCannotBeCreatedAnsweredDefault) {
  dir.write(v.PLIK_ZIP, "twelve bytes");
  v.ini.tries = 1;  // one alert answered for one try
  // A folder named ftp1.txt makes the upload script impossible to create in the data directory.
  // ftp2.txt is not blocked, so the query's script stays there.
  dir.make_dir("ftp1.txt");
  dir.make_dir("sys temp");
  const std::string address = "ftp.example.com" + std::string(15, ' ');
  struct Case {
    std::string temp_folder;
    std::vector<std::string> commands;
  };
  // With a blank in the temporary path, the switch and the path are wrapped in caret-escaped
  // quotes so the interpreter reads them as one word. A temporary folder that does not exist gives
  // no client run at all.
  const Case cases[] = {
      {dir.path() + "/sys temp",  // a blank in the path: quoted for the interpreter
       {"ftp -n ^\"-s:" + dir.path() + "/sys temp/zipkopia-ftp1.txt^\" " + address,
        "ftp -n -s:ftp2.txt " + address}},
      {dir.path() + "/none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp_folder);
    // TMPDIR names this row's temporary folder.
    testing_support::ScopedEnv tmpdir("TMPDIR", c.temp_folder);
    scripted.shell.commands.clear();
    std::string alert, script;
    // When the console waits for an answer, the alert on row 10 is captured; the queued 'D' then
    // answers Default.
    scripted.console.on_wait = [&](const platform::ScreenImage&) { alert = term.row_text(10); };
    scripted.console.type('D');
    scripted.shell.action = [&](std::string_view line) {
      if (line.find("zipkopia-ftp1.txt") != std::string_view::npos)
        script = dir.read("sys temp/zipkopia-ftp1.txt");
      return delivery_test::ended();
    };
    delivery::COP_FTP_ZIP(sys, term, v);
    // The alert names the create error and the script that could not be created.
    EXPECT_NE(std::string::npos, alert.find("Error BASE/2014  Create error: ftp1.txt")) << alert;
    EXPECT_EQ(c.commands, scripted.shell.commands);
    EXPECT_EQ(c.commands.empty() ? "" : kScript, script);
    // The script written in the temporary folder is removed after the client ran, and terminal
    // output is on again.
    EXPECT_FALSE(dir.exists("sys temp/zipkopia-ftp1.txt"));
    EXPECT_TRUE(term.output_on());
  }
}

// Without a terminal a script that cannot be written (a full data disk) is answered
// Default and written in the system's temporary folder, owner-only, with the size query's
// script and output beside it: the upload is made and confirmed, the log says where the
// scripts went, and nothing of them is left. With no temporary folder either, there is no
// upload and the run ends with status 2 instead of 1.
TEST_F(FtpUpload, WithoutATerminalScriptsTheDataDirectoryCannotTakeGoToTheTemporaryFolder) {
  // open fails with kDiskFull for any write or create of the three script and output names. Reads
  // and all other names pass through to the real files.
  struct FullDisk : testing_support::ForwardingFiles {
    platform::Opened open(std::string_view name, platform::OpenMode mode) override {
      for (const char* ours : {"ftp1.txt", "ftp2.txt", "ftp2out.txt"})
        if (name == ours && mode != platform::OpenMode::Read) return {nullptr, {platform::kDiskFull}};
      return real().open(name, mode);
    }
  } full;
  // A System made from the failing files together with the fixture's clock, console and shell.
  platform::System on_full_disk{full, scripted.clock, scripted.console, scripted.shell};
  dir.write(v.PLIK_ZIP, "twelve bytes");
  dir.make_dir("tmp");
  const std::string tmp = dir.path() + "/tmp/";
  const std::string address = "ftp.example.com" + std::string(15, ' ');
  const std::string ftp = "ftp VV2411_20241203_0915.ZIP to ftp.example.com: try 1 of 3: ";
  const std::string alert = "alert Error BASE/2014  Create error: ";
  const std::string no_terminal = " (DOS Error 112): answered Default (no terminal)";
  struct Case {
    std::string temp_folder;
    std::vector<std::string> commands;
    std::vector<std::string> output_files;
    std::vector<std::string> log;
  };
  // In the first row both scripts and the output go to the temporary folder under prefixed names.
  // Each move is logged after its alert, and the query is run with its output file there. In the
  // second row the first failed create ends the try before any client runs.
  const Case cases[] = {
      {tmp,
       {"ftp -n -s:" + tmp + "zipkopia-ftp1.txt " + address,
        "ftp -n -s:" + tmp + "zipkopia-ftp2.txt " + address},
       {"", tmp + "zipkopia-ftp2out.txt"},
       {ftp + "time limit 31 minutes", alert + "ftp1.txt" + no_terminal,
        ftp + "the script ftp1.txt could not be written in the data directory, written as " +
            tmp + "zipkopia-ftp1.txt",
        ftp + "client exit status 0", alert + "ftp2.txt" + no_terminal,
        ftp + "the script ftp2.txt could not be written in the data directory, written as " +
            tmp + "zipkopia-ftp2.txt",
        ftp + "uploaded, confirmed 12 bytes"}},
      {dir.path() + "/none",
       {},
       {},
       {ftp + "time limit 31 minutes", alert + "ftp1.txt" + no_terminal,
        ftp + "upload NOT confirmed: the script ftp1.txt could not be written"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp_folder);
    testing_support::ScopedEnv tmpdir("TMPDIR", c.temp_folder);
    // Without a terminal the alert is answered Default by itself, and the log says so.
    scripted.console.set_interactive(false);
    scripted.shell.commands.clear();
    scripted.shell.output_files.clear();
    std::vector<std::string> scripts;
    std::vector<int> modes;
    scripted.shell.action = [&](std::string_view line) {
      // Upload and query are told apart by the script name in the command line.
      const std::string name = line.find("ftp1.txt") != std::string_view::npos
                                   ? "tmp/zipkopia-ftp1.txt"
                                   : "tmp/zipkopia-ftp2.txt";
      scripts.push_back(dir.read(name));
      modes.push_back(mode_of(dir, name));
      // Only the query call names an output file, so only then is the size reply written beside
      // the scripts.
      if (!scripted.shell.output_files.back().empty())
        dir.write("tmp/zipkopia-ftp2out.txt", "213 12\r\n");
      return delivery_test::ended();
    };
    // Lines logged by earlier rows are skipped, so only this row's lines are compared.
    const std::size_t earlier = logged().size();
    delivery::COP_FTP_ZIP(on_full_disk, term, v);
    EXPECT_EQ(c.commands, scripted.shell.commands);
    EXPECT_EQ(c.output_files, scripted.shell.output_files);
    if (!c.commands.empty()) {
      ASSERT_EQ(2u, scripts.size());
      EXPECT_EQ(kScript, scripts[0]);
      EXPECT_TRUE(scripts[1].find("literal SIZE VV2411_20241203_0915.ZIP") != std::string::npos);
      // The moved scripts are still owner-only.
      EXPECT_EQ((std::vector<int>{0600, 0600}), modes);
    }
    const std::vector<std::string> log = logged();
    EXPECT_EQ(c.log, std::vector<std::string>(log.begin() + static_cast<long>(earlier), log.end()));
    // Nothing is left in the temporary folder after either row.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/tmp"));
    // The failed creates write no error.log into the data directory.
    EXPECT_FALSE(dir.exists("error.log"));
    // The run is incomplete in both rows, even when the upload was confirmed from the temporary
    // folder.
    EXPECT_TRUE(run_log.incomplete());
  }
}

// The session that asks for the size, and the one that asks for a listing when the size
// is not told: what each printed decides the outcome, and the outcome what a retry does.
TEST_F(FtpUpload, WhatTheServerTellsDecidesBetweenFailedAndCannotTell) {
  using common::UploadResult;
  using delivery::TryOutcome;
  struct Case {
    const char* what;
    std::string size_printed;
    // Any call whose script lacks literal SIZE is given listing_printed; "-" marks rows where that
    // call must not happen.
    std::string listing_printed;  // "-": no listing session is expected
    UploadResult result;
    TryOutcome retry;
    std::string words;
  };
  // The hint that follows every not-confirmable line.
  const std::string hint =
      " (for a server that never tells, set upload_check = off in [delivery] of ZIPKOPIA.INI)";
  const std::string line12 = "-rw-r--r-- 1 anna anna 12 Dec 03 09:15 VV2411_20241203_0915.ZIP";
  const std::string line5 = "-rw-r--r-- 1 anna anna 5 Dec 03 09:15 VV2411_20241203_0915.ZIP";
  // The rows set the rules. A size reply decides at once. A refusal or an unclear reply leads to
  // the listing session: a matching line there confirms the upload or shows it short, and nothing
  // useful leaves it NotConfirmable and given up. A missing-file reply stays NotConfirmed and is
  // tried again, unless the listing names the file. A login refusal or no server reached ends as
  // Refused with no listing. A transient 4xx is tried again without one.
  const Case cases[] = {
      {"size told", "213 12\r\n", "-", UploadResult::Confirmed, TryOutcome::Done,
       "uploaded, confirmed 12 bytes"},
      {"write-only account", "550 Not enough privileges.\r\n",
       "550 Not enough privileges.\r\n550 Not enough privileges.\r\n",
       UploadResult::NotConfirmable, TryOutcome::GiveUp,
       "upload not confirmable: 550 Not enough privileges." + hint},
      {"no SIZE, MLST facts", "500 Command \"SIZE\" not understood.\r\n",
       "250-Listing\r\n type=file;size=12; /VV2411_20241203_0915.ZIP\r\n250 End.\r\n",
       UploadResult::Confirmed, TryOutcome::Done, "uploaded, confirmed 12 bytes by the listing"},
      {"no SIZE, a listing", "502 Command not implemented.\r\n",
       "500 Unknown command.\r\n150 Here.\r\n" + line12 + "\r\n226 Done.\r\n",
       UploadResult::Confirmed, TryOutcome::Done, "uploaded, confirmed 12 bytes by the listing"},
      {"no SIZE, the listing shows it short", "502 Command not implemented.\r\n",
       line5 + "\r\n226 Done.\r\n", UploadResult::NotConfirmed, TryOutcome::Again,
       "upload NOT confirmed: the listing shows 5 bytes, the archive 12"},
      {"no SIZE, the listing has no such file", "502 Command not implemented.\r\n",
       "500 Unknown command.\r\n550 No such file or directory.\r\n",
       UploadResult::NotConfirmed, TryOutcome::Again,
       "upload NOT confirmed: 550 No such file or directory."},
      {"no such file, nothing listed", "550 No such file or directory.\r\n",
       "550 No such file or directory.\r\n226 Done.\r\n", UploadResult::NotConfirmed,
       TryOutcome::Again, "upload NOT confirmed: 550 No such file or directory."},
      {"no such file, the listing refused", "550 The system cannot find the file specified.\r\n",
       "550 Access is denied.\r\n550 Access is denied.\r\n", UploadResult::NotConfirmed,
       TryOutcome::Again, "upload NOT confirmed: 550 The system cannot find the file specified."},
      {"SIZE says missing but the listing names it", "550 File not found\r\n",
       line12 + "\r\n", UploadResult::Confirmed, TryOutcome::Done,
       "uploaded, confirmed 12 bytes by the listing"},
      {"unclear refusal, empty listing", "550 Requested action not taken.\r\n",
       "150 Here.\r\n226 Done.\r\n", UploadResult::NotConfirmable, TryOutcome::GiveUp,
       "upload not confirmable: 550 Requested action not taken." + hint},
      {"login refused", "530 Login incorrect.\r\nLogin failed.\r\n", "-",
       UploadResult::NotConfirmed, TryOutcome::Refused,
       "upload NOT confirmed: 530 Login incorrect."},
      {"no server reached", "ftp: connect :Connection refused\r\n", "-",
       UploadResult::NotConfirmed, TryOutcome::Refused,
       "upload NOT confirmed: ftp: connect :Connection refused"},
      {"server going away", "421 Service not available.\r\n", "-", UploadResult::NotConfirmed,
       TryOutcome::Again, "upload NOT confirmed: 421 Service not available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.dir.write(f.v.PLIK_ZIP, "twelve bytes");
    std::vector<std::string> scripts;
    f.scripted.shell.action = [&](std::string_view line) {
      // The upload call succeeds without touching files; each later call is told apart by the
      // literal SIZE line in the script it was given.
      if (line.starts_with("ftp -n -s:ftp1.txt")) return delivery_test::ended();
      scripts.push_back(f.dir.read("ftp2.txt"));
      const bool size = scripts.back().find("literal SIZE") != std::string::npos;
      f.dir.write("ftp2out.txt", size ? c.size_printed : c.listing_printed);
      return delivery_test::ended();
    };
    // upload_once runs a single try. try_outcome turns its result into the retry decision, and
    // upload_words turns it into the logged words.
    const delivery::UploadOutcome outcome = delivery::upload_once(f.sys, f.term, f.v, "");
    EXPECT_EQ(c.result, outcome.result);
    EXPECT_EQ(c.retry, delivery::try_outcome(outcome));
    EXPECT_EQ(c.words, delivery::upload_words(outcome));
    // One script read means only the size query ran; two means the listing session followed.
    ASSERT_EQ(c.listing_printed == "-" ? 1u : 2u, scripts.size());
    if (scripts.size() == 2) {
      // The listing script has no binary line and asks MLST before dir, so the facts are read
      // first.
      EXPECT_EQ("user anna                           sekret    \r\n"
                "literal MLST VV2411_20241203_0915.ZIP\r\n"
                "dir VV2411_20241203_0915.ZIP\r\n"
                "quit\r\n",
                scripts[1]);
    }
    for (const char* name : {"ftp1.txt", "ftp2.txt", "ftp2out.txt"})
      EXPECT_FALSE(f.dir.exists(name)) << name;
  }
}

// The log and the summary's record tell the outcomes apart; only a confirmed or unchecked
// upload leaves the run complete. With the check off there is no second session.
TEST_F(FtpUpload, EachOutcomeIsLoggedAndRecorded) {
  using common::UploadResult;
  struct Case {
    const char* what;
    common::UploadCheck check;
    int client_status;
    std::string printed;
    std::size_t commands;
    UploadResult result;
    std::string detail;
    bool problem;
    std::string last_line;
  };
  const std::string ftp = "ftp VV2411_20241203_0915.ZIP to ftp.example.com: ";
  // Shell commands per row: the upload and the size query (2), plus the listing session after a
  // refusal (3), or the upload alone with the check off (1). With the check off, only the client's
  // exit status decides, and a status of 1 makes the upload NotConfirmed.
  const Case cases[] = {
      {"confirmed", common::UploadCheck::Size, 0, "213 12\r\n", 2, UploadResult::Confirmed, "",
       false, ftp + "uploaded, confirmed 12 bytes"},
      {"short", common::UploadCheck::Size, 0, "213 5\r\n", 2, UploadResult::NotConfirmed,
       "the server has 5 bytes, the archive 12", true,
       ftp + "upload NOT confirmed: the server has 5 bytes, the archive 12"},
      {"refused", common::UploadCheck::Size, 0, "502 Command not implemented.\r\n", 3,
       UploadResult::NotConfirmable, "502 Command not implemented.", true,
       ftp + "upload not confirmable: 502 Command not implemented. (for a server that never "
             "tells, set upload_check = off in [delivery] of ZIPKOPIA.INI)"},
      {"check off", common::UploadCheck::Off, 0, "", 1, UploadResult::NotChecked, "", false,
       ftp + "uploaded, not checked"},
      {"check off, client failed", common::UploadCheck::Off, 1, "", 1, UploadResult::NotConfirmed,
       "client exit status 1", true, ftp + "upload NOT confirmed: client exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.v.ini.upload_check = c.check;
    f.v.ini.tries = 1;  // the outcome of one try; tries again are tested above
    f.dir.write(f.v.PLIK_ZIP, "twelve bytes");
    f.scripted.shell.action = [&](std::string_view line) {
      if (line.starts_with("ftp -n -s:ftp1.txt")) return delivery_test::ended(c.client_status);
      // Every call but the upload writes the row's output; with the check off, no such call is
      // made.
      f.dir.write("ftp2out.txt", c.printed);
      return delivery_test::ended();
    };
    delivery::COP_FTP_ZIP(f.sys, f.term, f.v);
    EXPECT_EQ(c.commands, f.scripted.shell.commands.size());
    ASSERT_FALSE(f.logged().empty());
    EXPECT_EQ(c.last_line, f.logged().back());
    EXPECT_EQ(c.problem, f.run_log.incomplete());
    // The run record must hold an upload entry for the archive, whatever the outcome.
    const auto& upload = f.v.run.record()->archive(f.v.PLIK_ZIP).upload;
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(c.result, upload->check);
    EXPECT_EQ(c.detail, upload->detail);
    // confirmed_bytes is the archive's 12 bytes only when confirmed, and 0 otherwise.
    EXPECT_EQ(c.result == UploadResult::Confirmed ? 12u : 0u, upload->confirmed_bytes);
  }
}

}  // namespace

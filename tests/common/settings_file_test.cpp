/*
 * Tests for the settings reader. parse_settings turns INI-style text into a SettingsFile plus
 * line-numbered warnings, and read_settings_file finds the settings file in the data folder,
 * parses it and sends each warning to the run log. Sections and keys match in any case; blanks,
 * tabs, trailing comments, a byte order mark and CR LF are accepted, and a later line overrides an
 * earlier one. A value that cannot be used leaves that setting at its default with one warning,
 * except in retention, where a bad key turns retention off for both folders. Folders, FIFOs,
 * symbolic links not leading to a file and files over 64 KB are refused whole.
 */
#include "common/settings_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/run_log.h"
#include "platform/cp852.h"
#include "platform/scripted/scripted.h"
#include "support/temp_dir.h"

namespace {

using common::NoticeWhen;
using common::SettingsFile;
using common::SettingsWarning;

// Runs the parser and returns only its warnings, copying the parsed settings out when asked, so
// each case can check both.
std::vector<SettingsWarning> warnings_of(std::string_view text, SettingsFile* out = nullptr) {
  std::vector<SettingsWarning> w;
  SettingsFile s = common::parse_settings(text, w);
  if (out) *out = s;
  return w;
}

TEST(SettingsFile, EveryKeyTakesItsValue) {
  struct Case {
    std::string_view text, what;
    std::function<bool(const SettingsFile&)> holds;
  };
  // Minute values accept a point or a comma and become whole seconds. 0.5 is 30, 1,25 is 75, and
  // 10080 minutes, a week, is 604800, the largest accepted. An alert_minutes of 0.05 is 3 seconds.
  const Case cases[] = {
      {"[run]\noffice = BIURO-1\n", "office", [](auto& s) { return s.office == "BIURO-1"; }},
      {"[run]\noffice = Łódź 2\n", "office in UTF-8 becomes code page 852",
       [](auto& s) { return s.office == platform::cp852("Łódź 2"); }},
      {"[run]\nthreads = 1\n", "threads, least", [](auto& s) { return s.threads == 1u; }},
      {"[run]\nthreads = 64\n", "threads, most", [](auto& s) { return s.threads == 64u; }},
      {"[run]\ncommand_minutes = 30\n", "whole minutes",
       [](auto& s) { return s.command_seconds == 1800; }},
      {"[run]\ncommand_minutes = 0.5\n", "a fraction",
       [](auto& s) { return s.command_seconds == 30; }},
      {"[run]\ncommand_minutes = 1,25\n", "a decimal comma",
       [](auto& s) { return s.command_seconds == 75; }},
      {"[run]\ncommand_minutes = 10080\n", "a week",
       [](auto& s) { return s.command_seconds == 604800; }},
      {"[run]\nalert_minutes = 0.05\n", "alert limit, a few seconds",
       [](auto& s) { return s.alert_seconds == 3; }},
      {"[delivery]\ntries = 1\nretry_minutes = 0.5, 2 ,10\nupload_check = OFF\n",
       "delivery keys",
       [](auto& s) {
         // retry_minutes is a comma list with blanks allowed around each item, each turned into
         // seconds: 0.5, 2, 10 gives 30, 120, 600.
         return s.tries == 1 && s.retry_seconds == std::vector<int>{30, 120, 600} &&
                s.upload_check == common::UploadCheck::Off;
       }},
      {"[delivery]\nretry_minutes = 0\n", "no wait between tries",
       [](auto& s) { return s.retry_seconds == std::vector<int>{0}; }},
      {"[retention]\ndata_keep = 7\nbackup_keep = 5\nbackup_months = 12\ndry_run = yes\n",
       "retention keys",
       [](auto& s) {
         // A Retention pairs a keep count with months. data_months is not given, so 24 is used,
         // while backup_months sets 12; keep_days is not given either and comes out as 14.
         return s.data_retention == common::Retention{7, 24} &&
                s.backup_retention == common::Retention{5, 12} && s.retention_dry_run &&
                s.retention_keep_days == 14;
       }},
      {"[retention]\nkeep_days = 0\n", "no days kept whatever the keys",
       [](auto& s) { return s.retention_keep_days == 0; }},
      {"[retention]\nkeep_days = 60\n", "two months of days kept",
       [](auto& s) { return s.retention_keep_days == 60; }},
      {"[recheck]\nbudget_mb = off\n", "no re-check",
       [](auto& s) { return s.recheck == common::RecheckBudget::Off; }},
      {"[recheck]\nbudget_mb = 300\n", "a re-check budget",
       [](auto& s) {
         // budget_mb counts units of 2^20 bytes: 300 shifted left by 20 is 314572800 bytes.
         return s.recheck == common::RecheckBudget::Bytes && s.recheck_bytes == 300ll << 20;
       }},
      {"[rclone]\nremote = biuro:backup/biuro-1\nconfig = C:\\ZIP\\rclone.conf\n"
       "archives = all\ncheck = download\n",
       "rclone keys",
       [](auto& s) {
         return s.rclone_remote == "biuro:backup/biuro-1" &&
                s.rclone_config == "C:\\ZIP\\rclone.conf" &&
                s.rclone_archives == common::RcloneArchives::All &&
                s.rclone_check == common::RcloneCheck::Download;
       }},
      {"[notice]\nwhen = always\n", "always",
       [](auto& s) { return s.notice_when == NoticeWhen::Always; }},
      {"[notice]\nwhen = NEVER\n", "a value in capitals",
       [](auto& s) { return s.notice_when == NoticeWhen::Never; }},
      {"[notice]\nwhen = failures\n", "failures",
       [](auto& s) { return s.notice_when == NoticeWhen::Failures; }},
      {"[notice]\nto = admin@example.com\n", "to",
       [](auto& s) { return s.notice_to == "admin@example.com"; }},
      {"[notice]\nping = https://hc.example/ping/0f3c/\n", "ping, trailing slash dropped",
       [](auto& s) { return s.ping == "https://hc.example/ping/0f3c"; }},
      {"[notice]\nping = HTTP://127.0.0.1:8080/x\n", "ping, scheme in capitals",
       [](auto& s) { return s.ping == "HTTP://127.0.0.1:8080/x"; }},
      {"[notice]\nping_style = Kuma\n", "kuma pings",
       [](auto& s) { return s.ping_style == common::PingStyle::Kuma; }},
      {"[monitor]\nevent_log = no\ntextfile = C:\\Program Files\\exp\\zipkopia.PROM\n",
       "monitor keys",
       [](auto& s) {
         // Paths keep their spaces and backslashes, and a .PROM ending in capitals is accepted.
         return !s.event_log && s.textfile == "C:\\Program Files\\exp\\zipkopia.PROM";
       }},
      {"", "empty file: defaults",
       [](auto& s) {
         // These are the defaults the other tests compare against. There are no threads or command
         // limit, a 600-second alert, and notices on failures. Deliveries get 3 tries, waiting 60
         // then 300 seconds, with uploads checked by size. Retention is off, the re-check uses
         // tonight's budget, and the event log is on.
         return s.ping_style == common::PingStyle::Healthchecks && s.event_log &&
                s.textfile.empty() && s.office.empty() && s.threads == 0 && s.command_seconds == 0 &&
                s.alert_seconds == 600 && s.notice_when == NoticeWhen::Failures &&
                s.notice_to.empty() && s.ping.empty() && s.tries == 3 &&
                s.retry_seconds == std::vector<int>{60, 300} &&
                s.upload_check == common::UploadCheck::Size && s.data_retention.keep == 0 &&
                s.backup_retention.keep == 0 && !s.retention_dry_run &&
                s.recheck == common::RecheckBudget::Tonight && s.rclone_remote.empty();
       }},
      {"[RUN]\nThreads = 3\n", "section and key in any case",
       [](auto& s) { return s.threads == 3u; }},
      {"  [ run ]  \n\tthreads\t=\t4   ; four cores\n", "blanks, tabs, comment after the value",
       [](auto& s) { return s.threads == 4u; }},
      {"\xEF\xBB\xBF[run]\nthreads = 5\n", "byte order mark",
       [](auto& s) { return s.threads == 5u; }},
      {"[run]\r\nthreads = 6\r\noffice = A\r\n", "CR LF",
       [](auto& s) { return s.threads == 6u && s.office == "A"; }},
      {"[run]\nthreads = 7", "no line break at the end", [](auto& s) { return s.threads == 7u; }},
      {"[run]\nthreads = 2\nthreads = 9\n", "the later line counts",
       [](auto& s) { return s.threads == 9u; }},
      {"[run]\noffice =\n", "an empty value keeps the default",
       [](auto& s) { return s.office.empty(); }},
      {"; threads = 3\n[run]\n;threads = 3\n", "commented out",
       [](auto& s) { return s.threads == 0u; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFile s;
    // Each valid case must also parse with no warning at all.
    EXPECT_EQ(std::vector<SettingsWarning>{}, warnings_of(c.text, &s));
    EXPECT_TRUE(c.holds(s));
  }
}

TEST(SettingsFile, BadLinesWarnWithTheirNumberAndKeepTheDefault) {
  struct Case {
    std::string_view text;
    SettingsWarning want;
  };
  const Case cases[] = {
      {"[run]\nthreads = 0\n",
       {2, "bad value \"0\" for threads in [run] (wanted: a whole number from 1 to 64), the "
           "default kept"}},
      {"[run]\nthreads = 65\n", {2, ""}},
      {"[run]\nthreads = two\n", {2, ""}},
      {"[run]\nthreads = -2\n", {2, ""}},
      {"[run]\nthreads = 1000\n", {2, ""}},
      {"[run]\ncommand_minutes = 0\n", {2, ""}},
      {"[run]\ncommand_minutes = 0.001\n", {2, ""}},  // under half a second
      {"[run]\ncommand_minutes = 10081\n", {2, ""}},
      {"[run]\ncommand_minutes = 1.2.3\n", {2, ""}},
      {"[run]\ncommand_minutes = 30m\n", {2, ""}},
      {"[run]\ncommand_minutes = .\n", {2, ""}},
      {"[run]\ncommand_minutes = 99999999999999999999\n", {2, ""}},
      {"[notice]\nwhen = sometimes\n", {2, ""}},
      {"[notice]\nto = admin example.com\n", {2, ""}},
      {"[notice]\nto = nobody\n", {2, ""}},
      {"[notice]\nping = ftp://hc.example/x\n", {2, ""}},
      {"[notice]\nping = https://hc.example/a b\n", {2, ""}},
      {"[notice]\nping = https://hc.example/\"x\n", {2, ""}},
      {"[run]\nalert_minutes = 0\n", {2, ""}},
      {"[notice]\nping_style = uptime\n", {2, ""}},
      {"[monitor]\nevent_log = maybe\n", {2, ""}},
      {"[monitor]\ntextfile = C:\\exp\\zipkopia.txt\n", {2, ""}},
      {"[monitor]\ntextfile = C:\\exp\\\"zipkopia.prom\n", {2, ""}},
      {"[delivery]\ntries = 0\n", {2, ""}},
      {"[delivery]\ntries = 11\n", {2, ""}},
      {"[delivery]\nretry_minutes = 1, x\n", {2, ""}},
      {"[delivery]\nretry_minutes = ,\n", {2, ""}},
      {"[delivery]\nretry_minutes = 1441\n", {2, ""}},
      {"[delivery]\nupload_check = list\n", {2, ""}},
      {"[recheck]\nbudget_mb = -1\n", {2, ""}},
      {"[rclone]\nremote = --config=/tmp/x\n", {2, ""}},
      {"[rclone]\nremote = a:\"b\n", {2, ""}},
      {"[rclone]\nconfig = -x\n", {2, ""}},
      {"[rclone]\narchives = some\n", {2, ""}},
      {"[rclone]\ncheck = size\n", {2, ""}},
      {"\n\n[run]\ncolour = blue\n", {4, "unknown key colour in [run], ignored"}},
      {"[notice]\nthreads = 2\n", {2, "unknown key threads in [notice], ignored"}},
      {"[Backup]\nthreads = 2\n", {1, "unknown section [backup], its keys ignored"}},
      {"threads = 2\n", {1, "key threads before any [section], ignored"}},
      {"[run\n", {1, "a section header without its closing ]"}},
      {"[run]\nthreads 2\n", {2, "not a key = value line, ignored"}},
      {"\xEF\xBB\xBF\r\n[run]\r\nthreads = x\r\n", {3, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SettingsFile s;
    const std::vector<SettingsWarning> got = warnings_of(c.text, &s);
    // Exactly one warning per case, on the line of the bad key.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.want.line, got[0].line);
    // An empty expected text checks only the line number.
    if (!c.want.text.empty()) {
      EXPECT_EQ(c.want.text, got[0].text);
    }
    // A default-built SettingsFile is the reference: every field listed must be unchanged after
    // the one bad line.
    const SettingsFile defaults;
    EXPECT_EQ(defaults.threads, s.threads);
    EXPECT_EQ(defaults.command_seconds, s.command_seconds);
    EXPECT_EQ(defaults.notice_when, s.notice_when);
    EXPECT_EQ(defaults.notice_to, s.notice_to);
    EXPECT_EQ(defaults.ping, s.ping);
    EXPECT_EQ(defaults.alert_seconds, s.alert_seconds);
    EXPECT_EQ(defaults.tries, s.tries);
    EXPECT_EQ(defaults.retry_seconds, s.retry_seconds);
    EXPECT_EQ(defaults.upload_check, s.upload_check);
    EXPECT_EQ(defaults.recheck, s.recheck);
    EXPECT_EQ(defaults.rclone_remote, s.rclone_remote);
    EXPECT_EQ(defaults.rclone_config, s.rclone_config);
    EXPECT_EQ(defaults.rclone_archives, s.rclone_archives);
    EXPECT_EQ(defaults.rclone_check, s.rclone_check);
    EXPECT_EQ(defaults.ping_style, s.ping_style);
    EXPECT_EQ(defaults.event_log, s.event_log);
    EXPECT_EQ(defaults.textfile, s.textfile);
  }
}

// A retention key the reader cannot use must never make the program delete more: it turns
// retention off for both folders, and a mistyped dry-run key does the same.
TEST(SettingsFile, ABadRetentionKeyTurnsRetentionOff) {
  // Each case has valid keep counts of 7, yet one bad, unknown or misspelled key in the section
  // must zero both keeps. An unknown key here is not merely ignored, as it is in other sections.
  const std::string_view cases[] = {
      "[retention]\ndata_keep = 7\nbackup_keep = 7\nbackup_months = -1\n",
      "[retention]\ndata_keep = 7\nbackup_keep = 7\ndata_months = lots\n",
      "[retention]\ndata_keep = 7\nbackup_keep = 7\ndry_run = maybe\n",
      "[retention]\ndata_keep = 7\nbackup_keep = 7\ndryrun = yes\n",
      "[retention]\ndata_keep = seven\nbackup_keep = 7\n",
      "[retention]\ndata_keep = 7\nbackup_keep = 7\nkeep_days = -1\n",
      "[retention]\ndata_keep = 7\nbackup_keep = 7\nkeep_days = two weeks\n",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    SettingsFile s;
    const std::vector<SettingsWarning> got = warnings_of(text, &s);
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(got[0].text.ends_with("retention off tonight")) << got[0].text;
    EXPECT_EQ(0, s.data_retention.keep);
    EXPECT_EQ(0, s.backup_retention.keep);
  }
}

TEST(SettingsFile, AWarningLeavesTheOtherKeysAlone) {
  SettingsFile s;
  // Two warnings arise: threads 99 is out of range, and [x] is an unknown section whose when line
  // is dropped without a warning of its own. Office B and the later [notice] when still take
  // effect.
  const auto w = warnings_of("[run]\nthreads = 99\noffice = B\n[x]\nwhen = never\n[notice]\n"
                             "when = never\n",
                             &s);
  EXPECT_EQ(2u, w.size());
  EXPECT_EQ("B", s.office);
  EXPECT_EQ(0u, s.threads);
  EXPECT_EQ(NoticeWhen::Never, s.notice_when);  // [x]'s when was not taken for [notice]'s
}

TEST(SettingsFile, ABadPingAddressIsNotRepeatedInTheWarning) {
  // The rejected value is left out of the warning, so a token in the address does not reach the
  // log.
  const auto w = warnings_of("[notice]\nping = ftp://secret-token-0f3c\n");
  ASSERT_EQ(1u, w.size());
  EXPECT_EQ(std::string::npos, w[0].text.find("secret-token")) << w[0].text;
}

// Members are built in declaration order, so the folder and clock exist before the log that uses
// the clock, and the log before the run context that points to it.
struct ReadFixture {
  testing_support::TempDataDir dir;
  platform::scripted::ScriptedClock clock;
  common::RunLog log{platform::native_files(), clock};
  common::RunContext run{&log, {}};
};

TEST(SettingsFile, NoFileGivesTheDefaultsAndLogsNothing) {
  ReadFixture f;
  // No settings file is no error: the defaults are used, the log block stays empty and no log file
  // is created.
  const SettingsFile s = common::read_settings_file(platform::native_files(), f.run);
  EXPECT_EQ(0u, s.threads);
  EXPECT_TRUE(f.log.block().empty());
  EXPECT_FALSE(f.dir.exists("ZIPKOPIA.LOG"));
}

TEST(SettingsFile, WarningsGoToTheRunLogWithTheirLineNumbers) {
  ReadFixture f;
  f.dir.write("zipkopia.ini", "[run]\r\nthreads = 3\r\noffice = Łódź\r\nsize = 7\r\n");
  const SettingsFile s = common::read_settings_file(platform::native_files(), f.run);
  EXPECT_EQ(3u, s.threads);
  EXPECT_EQ(platform::cp852("Łódź"), s.office);
  ASSERT_EQ(1u, f.log.warnings().size());
  // The run log keeps the warning with the file name and line number in front, and also writes it
  // to ZIPKOPIA.LOG.
  EXPECT_EQ("ZIPKOPIA.INI line 4: unknown key size in [run], ignored", f.log.warnings()[0]);
  EXPECT_NE(std::string::npos,
            f.dir.read("ZIPKOPIA.LOG").find(" ZIPKOPIA.INI line 4: unknown key size"));
  EXPECT_FALSE(f.log.incomplete());  // a warning spoils nothing
}

// Something other than a file under the name was meant as the settings file: it is not
// read (a FIFO would hang the run), every setting keeps its default, and one warning says
// what stands there. A link to a file is read as the file.
TEST(SettingsFile, SomethingElseInPlaceOfTheFileIsOneWarning) {
  struct Case {
    std::function<void(testing_support::TempDataDir&)> plant;
    std::string warning;  // empty: the file is read, no warning
  };
  const std::string defaults = "; every setting at its default";
  // Cases are a vector so the POSIX-only ones can be appended below. The folder holds a settings
  // file inside, which must not be read.
  std::vector<Case> cases = {
      {[](auto& dir) {
         dir.make_dir("ZIPKOPIA.INI");
         dir.write("ZIPKOPIA.INI/x", "[run]\nthreads = 3\n");
       },
       "ZIPKOPIA.INI: a folder, not a file" + defaults}};
#ifndef _WIN32
  const auto link_to = [](std::string target) {
    return [target](auto& dir) {
      std::filesystem::create_symlink(target, dir.path() + "/ZIPKOPIA.INI");
    };
  };
  // The FIFO is planted under the lower-case name and is still reported as ZIPKOPIA.INI.
  cases.push_back({[](auto& dir) {
                     ASSERT_EQ(0, ::mkfifo((dir.path() + "/zipkopia.ini").c_str(), 0644));
                   },
                   "ZIPKOPIA.INI: a FIFO, not a file" + defaults});
  // A link is refused whether its target is a device or does not exist at all.
  cases.push_back({link_to("/dev/null"), "ZIPKOPIA.INI: a symbolic link, not followed" + defaults});
  cases.push_back({link_to("/nowhere/ZIPKOPIA.INI"),
                   "ZIPKOPIA.INI: a symbolic link, not followed" + defaults});
  // A relative link to a regular file is followed and read, so threads is 3 with no warning.
  cases.push_back({[](auto& dir) {
                     dir.write("settings.ini", "[run]\nthreads = 3\n");
                     std::filesystem::create_symlink("settings.ini", dir.path() + "/ZIPKOPIA.INI");
                   },
                   ""});
#endif
  // Each case gets a fresh fixture, so nothing planted or logged carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    ReadFixture f;
    c.plant(f.dir);
    const SettingsFile s = common::read_settings_file(platform::native_files(), f.run);
    if (c.warning.empty()) {
      EXPECT_EQ(3u, s.threads);
      EXPECT_TRUE(f.log.warnings().empty());
      continue;
    }
    EXPECT_EQ(0u, s.threads);
    EXPECT_EQ(std::vector<std::string>{c.warning}, f.log.warnings());
  }
}

// A warning shows a name or value of the file whole up to 60 characters, and a longer
// one cut there and marked, between two characters of UTF-8.
TEST(SettingsFile, AWarningCutsALongValueOrName) {
  const std::string polish = "\xC5\x82";  // one character of two bytes
  // sixty is 59 ASCII characters plus one two-byte character: 60 characters in 61 bytes, so
  // lengths are counted in characters.
  const std::string sixty = std::string(59, 'x') + polish;
  struct Case {
    std::string text;
    std::string want;
  };
  // The exact 60-character value is shown whole. A value of 60 + 1 + 60000 = 60061 characters is
  // cut after the 60th and its length stated. A key of 62 characters and a section of 61 are cut
  // the same way, never inside the two-byte character.
  const Case cases[] = {
      {"[run]\nthreads = " + sixty + "\n",
       "bad value \"" + sixty + "\" for threads in [run] (wanted: a whole number from 1 to 64), "
       "the default kept"},
      {"[run]\nthreads = " + sixty + polish + std::string(60000, '9') + "\n",
       "bad value \"" + sixty + "...\" (cut, 60061 characters) for threads in [run] (wanted: a "
       "whole number from 1 to 64), the default kept"},
      {"[run]\n" + sixty + "yz = 1\n",
       "unknown key " + sixty + "... (cut, 62 characters) in [run], ignored"},
      {"[" + sixty + polish + "]\n",
       "unknown section [" + sixty + "... (cut, 61 characters)], its keys ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.substr(0, 20));
    const std::vector<SettingsWarning> got = warnings_of(c.text);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.want, got[0].text);
  }
}

TEST(SettingsFile, AHugeFileIsNotTakenForSettings) {
  ReadFixture f;
  // Valid settings followed by 70000 comment characters exceed 64 KB, so the whole file is refused
  // and even threads = 3 is not taken.
  f.dir.write("ZIPKOPIA.INI", "[run]\nthreads = 3\n" + std::string(70000, ';'));
  const SettingsFile s = common::read_settings_file(platform::native_files(), f.run);
  EXPECT_EQ(0u, s.threads);
  ASSERT_EQ(1u, f.log.warnings().size());
  EXPECT_NE(std::string::npos, f.log.warnings()[0].find("larger than 64 KB"));
}

}  // namespace

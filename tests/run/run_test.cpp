#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/run_log.h"
#include "platform/scripted/scripted.h"
#include "settings/settings_table.h"
#include "settings/table_store.h"
#include "support/drive_root.h"
#include "support/forwarding_files.h"
#include "support/scoped_env.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace {

namespace key = platform::key;
using testing_support::TempDataDir;

// The real files, with every existence test written down; a listing may be given a fault.
class ProbeLog : public testing_support::ForwardingFiles {
 public:
  std::function<void()> on_list;
  std::vector<std::string> list(std::string_view pattern) override {
    if (on_list) on_list();
    return real().list(pattern);
  }
  bool exists_file(std::string_view name) override {
    probes.emplace_back(name);
    return real().exists_file(name);
  }
  /// The month folders probed, in order, one per FILE_X call: FILE_X asks for a name in
  /// capitals, then in small letters, then (as the name has no blanks) in capitals again.
  std::vector<std::string> folders() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const std::string& p = probes[i];
      const auto at = p.find("\\SLOW.DBF");
      if (at == std::string::npos) continue;
      if (i >= 2 && probes[i - 2] == p && probes[i - 1].find("\\slow.dbf") != std::string::npos)
        continue;  // the third spelling of the same call
      out.push_back(p.substr(0, at));
    }
    return out;
  }
  std::vector<std::string> probes;
};

struct RunFixture {
  TempDataDir dir;
  testing_support::DriveRoot drives{dir.path() + "/drives"};  // C:\ZIP inside it
  platform::scripted::ScriptedSystem scripted;
  ProbeLog files;
  platform::System sys{files, scripted.clock, scripted.console, scripted.shell,
                       &scripted.system_log};
  console::Terminal term{scripted.console};
  common::RunVars v;
  platform::scripted::ScriptedConsole& keys = scripted.console;

  explicit RunFixture(platform::DateTime today = {2024, 12, 3, 9, 15, 0}) { scripted.clock.set(today); }
  /// A month folder with its table and one more, so that its archive is written.
  void month(const std::string& yy_mm) const {
    dir.write(yy_mm + "/slow.dbf", "x");
    dir.write(yy_mm + "/kasa.dbf", "y");
  }
  int main(std::vector<std::string> args = {}) { return run::MAIN(sys, term, v, args); }
  /// Row 17, where the message window writes, as shown last.
  std::string shown_row(int row) const {
    return testing_support::row_chars(keys.shown(), row);
  }
  /// The events of ZIPKOPIA.LOG, without their date and time.
  std::vector<std::string> log() const {
    std::vector<std::string> events;
    std::istringstream in(dir.exists("ZIPKOPIA.LOG") ? dir.read("ZIPKOPIA.LOG") : "");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      events.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return events;
  }
  std::string message() const {
    const std::string row = shown_row(17);
    const auto first = row.find_first_not_of(" \xBA");
    const auto last = row.find_last_not_of(" \xBA");
    return first == std::string::npos ? "" : row.substr(first, last - first + 1);
  }
};

TEST(MonthSearch, CalendarCases) {
  struct Case {
    platform::DateTime today;
    std::vector<std::string> months;
    const char* want;  // folder taken, or the message shown
    std::vector<std::string> first_probes;
    const char* what;
  };
  const Case cases[] = {
      {{2024, 12, 3}, {"24/11", "24/10"}, "24\\11", {"24\\12", "24\\12", "24\\11"},
       "this month missing: last month"},
      {{2025, 1, 2}, {"24/11", "24/12"}, "24\\12", {"25\\01", "25\\01", "24\\12"},
       "across the turn of the year"},
      {{2024, 11, 30}, {"24/11", "24/10"}, "24\\11", {"24\\11"}, "this month at once"},
      {{2025, 1, 2}, {"23/05"}, "23\\05", {}, "a year and more back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture r(c.today);
    for (const std::string& m : c.months) r.month(m);
    EXPECT_EQ(0, r.main());
    EXPECT_EQ(c.want, r.v.HH);
    const auto folders = r.files.folders();
    ASSERT_GE(folders.size(), c.first_probes.size());
    for (std::size_t i = 0; i < c.first_probes.size(); ++i) EXPECT_EQ(c.first_probes[i], folders[i]);
    EXPECT_EQ("", r.message());
  }
}

TEST(MonthSearch, NothingFoundShowsBrakBaz0101) {
  RunFixture r({2024, 12, 3});
  r.dir.make_dir("24/11/slow.dbf");  // a folder named like the table does not count
  EXPECT_EQ(0, r.main());
  EXPECT_EQ("BRAK BAZ 01\\01", r.message());
  EXPECT_EQ("01\\01", r.v.CC);
  EXPECT_EQ("", r.v.HH);
  EXPECT_EQ(289u + 1, r.files.folders().size()) << "289 probes, then the folder check";
  EXPECT_TRUE(r.keys.waits().empty()) << "a status window does not wait";
}

TEST(MonthSearch, YearZeroProbesOnlyTodaysFolder) {
  RunFixture r({2000, 3, 5});
  r.month("99/12");
  EXPECT_EQ(0, r.main());
  EXPECT_EQ("BRAK BAZ 00\\03", r.message());
  EXPECT_EQ((std::vector<std::string>{"00\\03", "00\\03"}), r.files.folders());
}

TEST(MonthSearch, TableInCapitalsIsFound) {
  RunFixture r({2024, 12, 3});
  r.dir.write("24/12/SLOW.DBF", "x");
  r.dir.write("24/12/KASA.DBF", "y");
  r.main();
  EXPECT_EQ("24\\12", r.v.HH);
}

TEST(Modes, ArgumentForms) {
  struct Case {
    const char* arg;
    const char* hh;       // the accepted folder; empty when none
    const char* message;  // status window text; empty when none
    const char* what;
  };
  const Case cases[] = {
      {"instal", "", "", "settings, small letters"},
      {"INSTAL", "", "", "settings"},
      {"INSTALL", "", "", "settings, longer word"},
      {"Install", "", "", "settings, mixed case"},
      {"11.24", "24\\11", "", "month argument"},
      {"11-24", "24\\11", "", "the separator is not examined"},
      {"11.24 extra", "24\\11", "", "only characters 1-5 count"},
      {"10.24", "", "BRAK BAZ 24\\10", "a month without its folder"},
      {"1.24", "", "BRAK BAZ 4\\1.", "a short argument is cut as it stands"},
      {"INSTA", "", "BRAK BAZ TA\\IN", "not quite INSTAL: a month"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture r;
    r.month("24/11");
    EXPECT_EQ(0, r.main({c.arg, "ignored"}));
    EXPECT_EQ(c.hh, r.v.HH);
    EXPECT_EQ(c.message, r.message());
    EXPECT_EQ(c.arg, r.v.MM_RR);
    if (*c.hh) {
      // No prompt; an accepted month gets the backup run's one-second notice.
      EXPECT_EQ(1u, r.keys.waits().size()) << "no prompt";
    } else if (*c.message) {
      EXPECT_TRUE(r.keys.waits().empty()) << "no prompt";
    } else {
      // The settings screen: its access window waited in vain, so no table was made.
      EXPECT_FALSE(r.keys.waits().empty());
      EXPECT_FALSE(r.dir.exists("blat.dbf"));
    }
  }
}

TEST(Modes, SettingsModeShowsTheScreen) {
  RunFixture r({2024, 12, 5, 14, 20, 0});
  r.keys.type_text("wrot0514");
  r.keys.type(key::kEnter);
  r.keys.type_text("E:\\KOPIE");
  for (int i = 0; i < 6 + 1 + 3; ++i) r.keys.type(key::kEnter);
  EXPECT_EQ(0, r.main({"INSTAL"}));
  EXPECT_EQ(0u, r.keys.keys_left());
  EXPECT_NE(r.dir.read("blat.dbf").find("E:\\KOPIE"), std::string::npos);
}

TEST(Modes, SettingsModeChecksNoFolder) {
  RunFixture r;
  EXPECT_EQ(0, r.main({"instal"}));
  EXPECT_TRUE(r.files.folders().empty());
}

TEST(StartValues, MarkersAndBlanks) {
  {
    RunFixture r;
    r.month("24/12");
    r.main();
    EXPECT_EQ("", r.v.ZIP_HASLO);
    EXPECT_EQ("VV", r.v.VV);
    EXPECT_EQ(std::string(20, ' '), r.v.ftp.password);
    EXPECT_EQ(std::string(30, ' '), r.v.ftp.address);
    EXPECT_EQ(std::string(30, ' '), r.v.ftp.user);
    EXPECT_EQ("VV2412_20241203_0915.ZIP", r.v.PLIK_ZIP) << "set by the backup run";
    EXPECT_EQ("", r.v.PLIK_ZAM + r.v.PLIK_POJ + r.v.PLIK_NOR);
  }
  {
    RunFixture r;
    r.month("24/12");
    r.dir.write("ziphaslo.txt", "");  // present, even empty, and in small letters
    r.dir.write("FF.TXT", "");
    r.v.PLIK_ZAM = "left over";
    common::name_archive(r.v.run, common::Series::Orders, "left over");
    r.main();
    EXPECT_EQ(0, std::count_if(r.v.run.record()->archives.begin(),
                               r.v.run.record()->archives.end(),
                               [](const auto& a) { return a.name == "left over"; }))
        << "every run keeps a record of its own";
    EXPECT_EQ("Tremol", r.v.ZIP_HASLO);
    EXPECT_EQ("FF", r.v.VV);
    EXPECT_EQ("", r.v.PLIK_ZAM);
  }
}

// The settings file is read at the start; its threads and command limit reach the run,
// and a variable of the environment wins over either.
TEST(StartValues, TheSettingsFileAndTheEnvironment) {
  struct Case {
    std::optional<std::string> threads_env, seconds_env;
    unsigned threads;
    int seconds;
  };
  const Case cases[] = {{std::nullopt, std::nullopt, 3, 90}, {"5", "7", 5, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads);
    const testing_support::ScopedEnv t("ZIPKOPIA_THREADS", c.threads_env);
    const testing_support::ScopedEnv l("ZIPKOPIA_COMMAND_SECONDS", c.seconds_env);
    RunFixture r;
    r.month("24/12");
    r.dir.write("ZIPKOPIA.INI", "[run]\r\nthreads = 3\r\ncommand_minutes = 1.5\r\nx = 1\r\n");
    EXPECT_EQ(0, r.main());
    EXPECT_EQ(c.threads, r.v.threads);
    EXPECT_EQ(c.seconds, platform::command_time_limit_seconds(r.v.ini.command_seconds));
    const std::vector<std::string> events = r.log();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ("ZIPKOPIA.INI line 4: unknown key x in [run], ignored", events[1]);
    EXPECT_EQ("end status 0", events.back()) << "a warning changes no status";
  }
}

// The prompt: what the screen shows while the operator types.
TEST(Prompt, TypingTheLastPositionAcceptsWithoutEnter) {
  RunFixture r;
  r.month("24/10");
  std::vector<std::string> rows;
  std::vector<std::uint8_t> field_attrs;
  r.keys.on_wait = [&](const platform::ScreenImage& img) {
    rows.push_back(testing_support::row_chars(img, 24, 0, 45));
    field_attrs.push_back(img.at(24, 31).attr);
  };
  r.keys.type('7', 500);  // during the pause: dropped
  r.keys.type_text("1024");
  r.keys.type(key::kEnter);  // left over: it ends the backup run's notice early
  EXPECT_EQ(0, r.main({"?"}));
  EXPECT_EQ("10.24", r.v.MM_RR);
  EXPECT_EQ("24\\10", r.v.HH);
  EXPECT_EQ(0u, r.keys.keys_left());
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ("Wybierz miesiac.rok  [mm.rr] : .....         ", rows[0]);
  EXPECT_EQ("Wybierz miesiac.rok  [mm.rr] : 12.24    Enter", rows[1]) << "preset: this month";
  EXPECT_EQ(2000, r.keys.waits()[0].limit_ms);
  EXPECT_EQ(0x70, field_attrs[1]) << "the field in the default field colours";
  EXPECT_TRUE(r.keys.shown().cursor_visible);
}

TEST(Prompt, EnterOnThePresetAndAnyPromptArgument) {
  for (const char* arg : {"?", "?x"}) {
    SCOPED_TRACE(arg);
    RunFixture r;
    r.month("24/12");
    r.keys.type(key::kEnter, 2500);  // after the pause
    EXPECT_EQ(0, r.main({arg}));
    EXPECT_EQ("12.24", r.v.MM_RR);
    EXPECT_EQ("24\\12", r.v.HH);
  }
}

TEST(Prompt, EscEndsSilently) {
  RunFixture r;
  r.month("24/12");
  r.keys.type(key::kEsc, 2500);
  EXPECT_EQ(0, r.main({"?"}));
  EXPECT_EQ("", r.v.HH);
  EXPECT_EQ("", r.message());
  EXPECT_EQ("Wybierz miesiac.rok  [mm.rr] : 12.24    Enter", r.shown_row(24).substr(0, 45));
  EXPECT_EQ(2u, r.keys.waits().size()) << "the pause and the read, nothing after";
}

TEST(Prompt, MissingMonthShowsTheMessageTwiceInCapitals) {
  RunFixture r;
  r.month("24/12");
  std::vector<std::string> messages;
  r.keys.on_wait = [&](const platform::ScreenImage& img) {
    messages.push_back(testing_support::row_chars(img, 17, 31, 72 - 31));
  };
  r.keys.type(key::kEnd, 2500);
  r.keys.type('a');  // the last position, in capitals: 12.2A
  EXPECT_EQ(0, r.main({"?"}));
  EXPECT_EQ("12.2A", r.v.MM_RR);
  EXPECT_EQ("", r.v.HH);
  const auto& waits = r.keys.waits();
  ASSERT_EQ(5u, waits.size());
  EXPECT_EQ(1000, waits[3].limit_ms);
  EXPECT_EQ(1000, waits[4].limit_ms);
  EXPECT_EQ("       12.2A - to jakas pomylka!!!       ", messages[3]);
  EXPECT_EQ(messages[3], messages[4]);
  EXPECT_EQ("", r.message()) << "notices remove themselves";
}

TEST(Prompt, WithoutATerminalTheRunEndsQuietly) {
  RunFixture r;
  r.month("24/12");
  r.keys.set_interactive(false);
  EXPECT_EQ(0, r.main({"?"}));
  EXPECT_EQ("", r.v.HH);
}

TEST(RunLogOfMain, EveryRunLogsItsModeMonthAndEndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> first_events;
    const char* what;
  };
  const Case cases[] = {
      {{}, {"start, unattended", "month 24\\11"}, "unattended"},
      {{"11.24"}, {"start, month given as 11.24", "month 24\\11"}, "month argument"},
      {{"10.24"}, {"start, month given as 10.24", "no tables: BRAK BAZ 24\\10"}, "no folder"},
      {{"INSTAL"}, {"start, settings screen"}, "settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture r;
    r.month("24/11");
    EXPECT_EQ(0, r.main(c.args));
    const std::vector<std::string> events = r.log();
    ASSERT_GT(events.size(), c.first_events.size());
    for (std::size_t i = 0; i < c.first_events.size(); ++i) EXPECT_EQ(c.first_events[i], events[i]);
    EXPECT_EQ("end status 0", events.back());
  }
}

TEST(RunLogOfMain, TemporaryFilesOfAKilledRunAreRemovedAtTheStart) {
  RunFixture r;
  r.dir.write("VV2411_20241203_0915.ZIP.ZKTMP", "half an archive");
  r.dir.write("norMY_20241203_0915.zip.zktmp", "half an archive");
  r.dir.write("NOTES.ZKTMP.TXT", "not ours");
  r.dir.write("24/11/KASA.ZKTMP", "not in the data directory itself");
  EXPECT_EQ(0, r.main({"10.24"}));
  EXPECT_FALSE(r.dir.exists("VV2411_20241203_0915.ZIP.ZKTMP"));
  EXPECT_FALSE(r.dir.exists("norMY_20241203_0915.zip.zktmp"));
  EXPECT_TRUE(r.dir.exists("NOTES.ZKTMP.TXT"));
  EXPECT_TRUE(r.dir.exists("24/11/KASA.ZKTMP"));
  const std::vector<std::string> events = r.log();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "removed VV2411_20241203_0915.ZIP.ZKTMP, left by an earlier run that did not end"),
            events.end());
}

TEST(RunLogOfMain, AFailedCopyWithoutATerminalEndsTheRunWithStatusTwo) {
  RunFixture r;
  r.month("24/11");
  r.dir.write("TORVANK.TXT", "");  // asks for the side archives; their folders are missing
  r.keys.set_interactive(false);
  EXPECT_EQ(2, r.main());
  EXPECT_TRUE(platform::native_files().exists_file("C:\\ZIP\\VV2411_20241203_0915.ZIP"));
  EXPECT_FALSE(r.dir.exists("error.log"));
  const std::vector<std::string> events = r.log();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "copy C:\\ZIP\\VV2411_20241203_0915.ZIP verified"),
            events.end());
  EXPECT_EQ("end status 2", events.back());
}

// A fault the run has no answer for, met while the archive is built, ends the run as
// Quit does: the fault on the console and in error.log, the run log's last line, status 1.
TEST(RunLogOfMain, AnyFaultEndsTheRunLikeQuit) {
  struct Case {
    std::function<void()> fault;
    std::string line, what;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "Error: the run stopped on a fault: std::bad_alloc",
       "memory exhausted"},
      {[] { throw std::logic_error("a defect"); }, "Error: the run stopped on a fault: a defect",
       "a standard exception"},
      {[] { throw 7; }, "Error: the run stopped on a fault: unknown", "anything else thrown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture r;
    r.month("24/11");
    r.files.on_list = c.fault;
    EXPECT_EQ(1, r.main());
    EXPECT_EQ(c.line + "\r\nCalled from MAIN\r\n", r.dir.read("error.log"));
    const std::vector<std::string> events = r.log();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(c.line, events[events.size() - 3]);
    EXPECT_EQ("notice NOT mailed: the run ended before it loaded the mail settings",
              events[events.size() - 2]);
    EXPECT_EQ("end status 1", events.back());
    bool on_console = false;
    for (int row = 0; row < platform::kRows; ++row)
      on_console |= r.term.row_text(row).find(c.line) != std::string::npos;
    EXPECT_TRUE(on_console);
  }
}

}  // namespace

namespace {

// A backup start while another run holds the data directory's lock touches nothing: no
// leftovers or client scripts removed, no archive, no settings table. It says so on the
// screen and in one line of the log, written after it tried the lock and set apart from
// the running night's block (no empty line before it, no "start" or "end status" line of
// its own), and it never sets the log's older part aside, even when its line takes the
// log past its limit. It ends with status 3.
TEST(OneRunPerDataDirectory, ASecondStartTouchesNothingAndWritesOneLineApart) {
  struct Case {
    std::vector<std::string> args;
    bool interactive;
    const char* mode;
  };
  const Case cases[] = {
      {{}, false, "unattended"},          {{}, true, "unattended"},
      {{"11.24"}, false, "month given as 11.24"}, {{"11.24"}, true, "month given as 11.24"},
      {{"?"}, true, "month asked for"},
  };
  // The running night's block so far, with the log just under its limit.
  std::string night = "2024-12-03 09:14:00 start, unattended\r\n";
  night += "2024-12-03 09:14:00 month 24\\11\r\n";
  night += std::string(common::RunLog::kLimit - night.size() - 20, '.') + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.args.empty() ? "unattended" : c.args.front())
                                    << (c.interactive ? " on a terminal" : " unattended"));
    RunFixture r;
    r.month("24/11");
    r.dir.write("VV2411_20241203_0914.ZIP.ZKTMP", "the first run's archive, half made");
    r.dir.write("ftp1.txt", "the first run's FTP script");
    r.dir.write("ZIPKOPIA.LOG", night);
    r.keys.set_interactive(c.interactive);
    r.keys.type_text("11.24");  // the month prompt, should it come
    r.keys.type(key::kEnter);
    std::string window;
    r.keys.on_wait = [&](const platform::ScreenImage&) { window = r.message(); };
    {
      const platform::TakenLock first = platform::take_run_lock("ZIPKOPIA.LCK");
      ASSERT_TRUE(first.lock);
      EXPECT_EQ(3, r.main(c.args));
    }
    EXPECT_EQ("the first run's archive, half made", r.dir.read("VV2411_20241203_0914.ZIP.ZKTMP"));
    EXPECT_EQ("the first run's FTP script", r.dir.read("ftp1.txt"));
    EXPECT_FALSE(r.dir.exists("VV2411_20241203_0915.ZIP"));
    EXPECT_FALSE(r.dir.exists("BLAT.DBF"));
    EXPECT_FALSE(r.dir.exists("ZIPKOPIA.LAST"));
    EXPECT_FALSE(r.dir.exists("ZIPKOPIA.LOG.1"));
    EXPECT_EQ(0u, r.scripted.shell.commands.size());
    if (c.interactive) {
      EXPECT_EQ("ZIPKOPIA JU\xBD PRACUJE W TYM KATALOGU", window);  // "JUŻ" in code page 852
    }
    const std::string log = r.dir.read("ZIPKOPIA.LOG");
    ASSERT_TRUE(log.starts_with(night));
    EXPECT_EQ("2024-12-03 09:15:00 (a second start, " + std::string(c.mode) +
                  ", refused: another run holds ZIPKOPIA.LCK, nothing done, status 3)\r\n",
              log.substr(night.size()));
  }
}

// The settings screen takes no run lock: it opens while a backup run holds the data
// directory, and it clears nothing that run may be using (its temporary archive, its FTP
// script), nor replaces the summary of the last backup run.
TEST(OneRunPerDataDirectory, TheSettingsScreenOpensBesideARunAndClearsNothing) {
  RunFixture r({2024, 12, 5, 14, 20, 0});
  r.dir.write("VV2411_20241205_1419.ZIP.ZKTMP", "the night's archive, half made");
  r.dir.write("ftp1.txt", "the night's FTP script");
  r.dir.write("ZIPKOPIA.LAST", "the last night's summary, status 2");
  r.keys.type_text("wrot0514");
  r.keys.type(key::kEnter);
  r.keys.type_text("E:\\KOPIE");
  for (int i = 0; i < 6 + 1 + 3; ++i) r.keys.type(key::kEnter);
  {
    const platform::TakenLock night = platform::take_run_lock("ZIPKOPIA.LCK");
    ASSERT_TRUE(night.lock);
    EXPECT_EQ(0, r.main({"INSTAL"}));
  }
  EXPECT_NE(r.dir.read("blat.dbf").find("E:\\KOPIE"), std::string::npos);
  EXPECT_EQ("the night's archive, half made", r.dir.read("VV2411_20241205_1419.ZIP.ZKTMP"));
  EXPECT_EQ("the night's FTP script", r.dir.read("ftp1.txt"));
  // Nor does it stand in for a backup run in the summary monitoring reads.
  EXPECT_EQ("the last night's summary, status 2", r.dir.read("ZIPKOPIA.LAST"));
  EXPECT_EQ("end status 0", r.log().back());
}

// The lock lives as long as the run: a run ends and lets go of it, so the next one runs;
// and what an earlier killed run left is removed only by the run that holds it.
TEST(OneRunPerDataDirectory, TheLockGoesWithTheRunAndTheLockFileStays) {
  RunFixture r;
  r.month("24/11");
  r.keys.set_interactive(false);
  r.dir.write("VV2411_20241203_0914.ZIP.ZKTMP", "left by a killed run");
  EXPECT_EQ(0, r.main({"11.24"}));
  EXPECT_FALSE(r.dir.exists("VV2411_20241203_0914.ZIP.ZKTMP"));
  EXPECT_TRUE(r.dir.exists("ZIPKOPIA.LCK"));
  EXPECT_TRUE(platform::take_run_lock("ZIPKOPIA.LCK").lock);
  EXPECT_EQ(0, r.main({"11.24"}));
  EXPECT_EQ("end status 0", r.log().back());
}

// BLAT.DBF with a backup folder and mail settings, and a mailer beside it.
void write_mail_settings(RunFixture& r) {
  settings::TableStore store(r.sys, r.term, r.v.run);
  settings::OTWORZ_BLAT(r.sys, r.term, store);
  store.write(settings::KOPIE_DO, "C:\\KOPIE");
  store.write(settings::E_MAIL_DO, "anna@example.com");
  store.write(settings::E_MAIL_Z, "jan@example.com");
  store.write(settings::SMTP, "smtp.example.com");
  store.write(settings::PORT, "587");
  store.close();
  r.dir.write("blat.exe", "");
}

bool has_line(const std::vector<std::string>& lines, std::string_view text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A lock that cannot be taken for a reason other than another run holding it (a folder,
// a FIFO or a link standing under its name) is no licence to run without it, and the
// night is lost: nothing is done, and the run tells it as a failed night does, with the
// notice mailed, the ping with status 3 and the summary.
TEST(OneRunPerDataDirectory, ALockThatCannotBeTakenLosesTheNightAndSaysSo) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"a folder", [](const std::string& at) { std::filesystem::create_directory(at); }},
#ifndef _WIN32  // Wine makes neither
      {"a link", [](const std::string& at) { std::filesystem::create_symlink("elsewhere", at); }},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(0, ::mkfifo(at.c_str(), 0600)); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture r;
    r.month("24/11");
    write_mail_settings(r);
    r.dir.write("ZIPKOPIA.INI", "[notice]\r\nping = https://ping.example/abc\r\n");
    r.keys.set_interactive(false);
    c.plant(r.dir.path() + "/ZIPKOPIA.LCK");
    EXPECT_EQ(3, r.main());
    EXPECT_FALSE(r.dir.exists("VV2411_20241203_0915.ZIP"));
    const std::vector<std::string> events = r.log();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ("start, unattended", events[0]);
    EXPECT_TRUE(events[1].starts_with("the run lock ZIPKOPIA.LCK cannot be taken")) << events[1];
    EXPECT_TRUE(has_line(events, "notice mailed to anna@example.com"));
    EXPECT_EQ("end status 3", events.back());
    const auto& commands = r.scripted.shell.commands;
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const auto& line) {
      return line.starts_with("blat.exe zknotice.txt -to anna@example.com");
    }));
    EXPECT_EQ(1, std::count_if(commands.begin(), commands.end(), [](const auto& line) {
                return line.starts_with("curl ");
              })) << "the ping of the end, none of a start";
    EXPECT_NE(r.dir.read("ZIPKOPIA.LAST").find("\"status\": 3"), std::string::npos);
  }
}

// An open settings screen holds the settings table. A night that meets it makes, verifies
// and copies its archives (to C:\ZIP, as without settings); only what needs the settings
// waits: an alert that takes Default after alert_minutes, then no mail and no upload,
// status 2, a warning in the log and the summary, and the notice, which tries the
// settings once more at the end.
TEST(SettingsScreenOpen, TheNightLosesOnlyWhatNeedsTheSettings) {
  struct Case {
    const char* what;
    bool interactive;
    bool closed_during_alert;  // the screen ends while the night's alert waits
  };
  const Case cases[] = {
      {"open all night, on a console", true, false},
      {"open all night, no terminal", false, false},
      {"closed while the alert waits", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture r;
    r.month("24/11");
    write_mail_settings(r);
    r.dir.write("ZIPKOPIA.INI", "[run]\r\nalert_minutes = 0.05\r\n");
    (void)platform::native_files().remove("C:\\ZIP\\VV2411_20241203_0915.ZIP");
    r.keys.set_interactive(c.interactive);
    platform::Opened screen = platform::native_files().open("BLAT.DBF", platform::OpenMode::Exclusive);
    ASSERT_TRUE(screen.file);
    std::vector<std::size_t> at_alert;  // the waits with the alert on the screen
    r.keys.on_wait = [&](const platform::ScreenImage& img) {
      if (testing_support::row_chars(img, 10).find("Error BASE/1001") == std::string::npos) return;
      at_alert.push_back(r.keys.waits().size());
      if (c.closed_during_alert) screen.file.reset();
    };
    EXPECT_EQ(2, r.main());
    EXPECT_TRUE(r.dir.exists("VV2411_20241203_0915.ZIP"));
    EXPECT_TRUE(platform::native_files().exists_file("C:\\ZIP\\VV2411_20241203_0915.ZIP"));
    EXPECT_FALSE(r.dir.exists("error.log"));
    const std::vector<std::string> events = r.log();
    const std::string alert = "alert Error BASE/1001  Open error: blat.dbf (DOS Error 32): "
                              "answered Default";
    EXPECT_TRUE(has_line(events, alert + (c.interactive ? " (no answer within 0.05 minutes)"
                                                        : " (no terminal)")));
    if (c.interactive) {
      ASSERT_EQ(1u, at_alert.size());
      EXPECT_EQ(3000, r.keys.waits().at(at_alert[0]).limit_ms);
    }
    const std::string why = "the settings table BLAT.DBF is held by another program (a settings "
                            "screen open?): copies go to C:\\ZIP, nothing mailed or uploaded";
    EXPECT_TRUE(has_line(events, "warning: " + why) || has_line(events, why));
    EXPECT_NE(r.dir.read("ZIPKOPIA.LAST").find("held by another program (a settings screen open?)"),
              std::string::npos);
    EXPECT_NE(r.dir.read("ZIPKOPIA.LAST").find("\"status\": 2"), std::string::npos);
    const auto& commands = r.scripted.shell.commands;
    const auto mails = std::count_if(commands.begin(), commands.end(), [](const auto& line) {
      return line.starts_with("blat.exe ");
    });
    if (c.closed_during_alert) {
      EXPECT_EQ(1, mails) << "the notice alone";
      EXPECT_TRUE(has_line(events, "notice mailed to anna@example.com"));
    } else {
      EXPECT_EQ(0, mails);
      EXPECT_TRUE(has_line(events, "the notice has no mail settings: BLAT.DBF is still held by "
                                   "another program"));
    }
    EXPECT_EQ("end status 2", events.back());
  }
}

}  // namespace

namespace {

// Nobody may be watching an unattended run: each of its alerts waits alert_minutes of
// ZIPKOPIA.INI (10 by default) for a key, then takes the answer it takes without a
// terminal, and the log says so. A run started with a month waits for the person.
TEST(AlertTimeLimit, OnlyTheUnattendedModeStopsWaiting) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string ini;             // ZIPKOPIA.INI; empty: none
    bool bad_settings_table;     // BLAT.DBF is no table: an alert answered Quit unattended
    std::vector<int> key_after;  // 'D' typed after these pauses
    int limit_ms;                // every wait of an alert; -1: none
    int status;
    const char* answered;        // the end of each alert's log line
  };
  const std::string ini = "[run]\r\nalert_minutes = 0.05\r\n";
  const Case cases[] = {
      {"unattended, 3 s", {}, ini, false, {}, 3000, 2,
       "answered Default (no answer within 0.05 minutes)"},
      {"unattended, the default", {}, "", false, {}, 600000, 2,
       "answered Default (no answer within 10 minutes)"},
      {"unattended, answered in time", {}, ini, false, {2999 + 1000, 2999}, 3000, 2,
       "answered Default"},
      {"unattended, a failure that ends the run", {}, ini, true, {}, 3000, 1,
       "answered Quit (no answer within 0.05 minutes)"},
      {"month given: a day's wait", {"11.24"}, ini, false, {86400000, 86400000}, -1, 2,
       "answered Default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture r;
    r.month("24/11");
    r.dir.write("TORVANK.TXT", "");  // asks for the side archives; their folders are missing
    // On Windows C:\ZIP is the machine's own, where an earlier case left its copy.
    (void)platform::native_files().remove("C:\\ZIP\\VV2411_20241203_0915.ZIP");
    if (!c.ini.empty()) r.dir.write("ZIPKOPIA.INI", c.ini);
    if (c.bad_settings_table) r.dir.write("BLAT.DBF", "not a table");
    for (int after : c.key_after) r.keys.type('D', after);
    std::vector<bool> at_alert;  // one per wait: the alert was on the screen
    r.keys.on_wait = [&](const platform::ScreenImage& img) {
      at_alert.push_back(testing_support::row_chars(img, 10).find("Error BASE/") !=
                         std::string::npos);
    };
    EXPECT_EQ(c.status, r.main(c.args));
    const auto& waits = r.keys.waits();
    ASSERT_EQ(at_alert.size(), waits.size());
    int alert_waits = 0;
    for (std::size_t i = 0; i < waits.size(); ++i) {
      if (!at_alert[i]) continue;
      ++alert_waits;
      EXPECT_EQ(c.limit_ms, waits[i].limit_ms) << "wait " << i;
    }
    EXPECT_GE(alert_waits, 1);
    int alerts = 0;
    for (const std::string& e : r.log()) {
      if (!e.starts_with("alert ")) continue;
      ++alerts;
      EXPECT_TRUE(e.ends_with(c.answered)) << e;
    }
    EXPECT_EQ(c.status == 1 ? 1 : 2, alerts);
    EXPECT_EQ(c.status == 1, r.dir.exists("error.log"));
    // The month's archive was made before any alert; answered Default, they let the run
    // go on to deliver it.
    EXPECT_TRUE(r.dir.exists("VV2411_20241203_0915.ZIP"));
    EXPECT_EQ(c.status == 2,
              platform::native_files().exists_file("C:\\ZIP\\VV2411_20241203_0915.ZIP"));
  }
}

}  // namespace

#include "console/error_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/run_log.h"
#include "platform/scripted/scripted.h"
#include "support/screen.h"
#include "support/temp_dir.h"

namespace {

using console::Choice;
using console::ErrorCode;
using console::Failure;
using testing_support::TempDataDir;

struct Report : testing_support::Screen {
  TempDataDir dir;
  platform::Files& files = platform::native_files();
  std::vector<std::string> alert;  // the screen rows 8-15 at the first wait
  common::RunContext run;           // the run the report belongs to: its log and trail

  Report() {
    keys.on_wait = [this](const platform::ScreenImage& img) {
      if (!alert.empty()) return;
      for (int r = 8; r <= 15; ++r) alert.push_back(testing_support::row_chars(img, r));
    };
  }
  bool shows(std::string_view text) const {
    for (const std::string& row : alert)
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  // Copies a file under the report, as a copy to the backup folder does.
  bool copy(const std::string& from, const std::string& to) {
    return console::attempt(term, files, run, Failure(ErrorCode::CopyOpen, from),
                            [&] { return files.copy(from, to).error; });
  }
};

TEST(ErrorReport, RetryRepeatsTheOperation) {
  Report r;
  r.keys.type('R');
  r.keys.on_wait = [&, first = r.keys.on_wait](const platform::ScreenImage& img) {
    first(img);
    r.dir.write("ARCH.ZIP", "data");  // the operator fixes the cause meanwhile
  };
  EXPECT_TRUE(r.copy("ARCH.ZIP", "COPY.ZIP"));
  EXPECT_EQ("data", r.dir.read("COPY.ZIP"));
  EXPECT_TRUE(r.shows("Error BASE/2012  Open error: ARCH.ZIP"));
  EXPECT_TRUE(r.shows("(DOS Error 2)"));
  EXPECT_TRUE(r.shows("Quit") && r.shows("Retry") && r.shows("Default"));
  EXPECT_FALSE(r.dir.exists("error.log"));
}

TEST(ErrorReport, LongPathIsShownInFull) {
  Report r;
  const std::string deep =
      "KOPIE\\ARCHIWUM\\BIURO_RACHUNKOWE\\2024\\GRUDZIEN\\VV2412_20241203_0915.ZIP";
  r.keys.type('D');
  EXPECT_FALSE(r.copy(deep, "COPY.ZIP"));
  const std::string line = "Error BASE/2012  Open error: " + deep;
  ASSERT_GT(line.size(), 60u);
  EXPECT_TRUE(r.shows(line.substr(0, 60)));
  EXPECT_TRUE(r.shows(line.substr(60))) << "the rest follows in the next row";
  EXPECT_TRUE(r.shows("(DOS Error 3)"));
}

// A first line too long for one row goes on in the next, broken between words, so the
// "(DOS Error n)" line keeps its row; a deep path without room to break at a blank is
// broken where the row ends. error.log keeps the whole line.
TEST(ErrorReport, AlertLinesBreakBetweenWords) {
  struct Case {
    std::string subject;
    std::string row1, row2, what;
  };
  const Case cases[] = {
      {"24\\11\\ks.dbf - 4 GiB or larger",
       "Error BASE/2020  Table left out: 24\\11\\ks.dbf - 4 GiB or", "larger",
       "the last word goes down whole"},
      {"short.dbf", "Error BASE/2020  Table left out: short.dbf", "",
       "a line that fits stays one row"},
      {"KOPIE\\ARCHIWUM\\BIURO_RACHUNKOWE\\2024\\GRUDZIEN\\VV2412_20241203_0915",
       "Error BASE/2020  Table left out: KOPIE\\ARCHIWUM\\BIURO_RACHUN",
       "KOWE\\2024\\GRUDZIEN\\VV2412_20241203_0915", "no blank that leaves room: cut at the edge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Report r;
    r.keys.type('q');
    (void)testing_support::quit_report([&] {
      console::report_error(r.term, r.files, r.run, Failure(ErrorCode::TableLeftOut, c.subject, 5));
    });
    ASSERT_EQ(8u, r.alert.size());
    const auto cells = [&](std::size_t row) {  // the inside of the frame, right-trimmed
      std::string text = r.alert[row].substr(10, 60);
      return text.erase(text.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(c.row1, cells(2));
    if (c.row2.empty()) {
      EXPECT_EQ("(DOS Error 5)", cells(3));
    } else {
      EXPECT_EQ(c.row2, cells(3));
      EXPECT_EQ("(DOS Error 5)", cells(4));
    }
    EXPECT_NE(std::string::npos,
              r.dir.read("error.log").find("Error BASE/2020  Table left out: " + c.subject +
                                           "\r\n(DOS Error 5)\r\n"));
  }
}

TEST(ErrorReport, DefaultLetsTheOperationFailWithoutEffect) {
  Report r;
  r.term.say(9, 10, "under the alert");
  const auto before = r.term.image();
  r.keys.type('d');
  EXPECT_FALSE(r.copy("ARCH.ZIP", "COPY.ZIP"));
  EXPECT_FALSE(r.dir.exists("COPY.ZIP"));
  EXPECT_FALSE(r.dir.exists("error.log"));
  EXPECT_EQ(before.cells, r.term.image().cells) << "the alert is taken away again";
}

TEST(ErrorReport, ChoicesComeBackUntilOneIsMade) {
  Report r;
  r.keys.type('x');
  r.keys.type(platform::key::kRight);  // Quit -> Retry
  r.keys.type(platform::key::kRight);  // -> Default
  r.keys.type(platform::key::kEnter);
  EXPECT_FALSE(r.copy("ARCH.ZIP", "COPY.ZIP"));
  EXPECT_EQ(4u, r.keys.waits().size());
}

TEST(ErrorReport, QuitWritesTheErrorAndTheTrailAndEndsTheRun) {
  Report r;
  r.dir.write("error.log", "earlier\r\n");
  r.keys.type('q');
  const console::Called outer(r.run, "MAIN");
  const console::Called inner(r.run, "KOPIUJ");
  const std::string report =
      testing_support::quit_report([&] { r.copy("ARCH.ZIP", "COPY.ZIP"); });
  EXPECT_NE(std::string::npos, report.find("Error BASE/2012  Open error: ARCH.ZIP"))
      << "Quit ends the run";
  const std::string log = r.dir.read("error.log");
  EXPECT_EQ(0u, log.find("earlier\r\n")) << "the log grows";
  const auto error = log.find("Error BASE/2012  Open error: ARCH.ZIP\r\n(DOS Error 2)\r\n");
  ASSERT_NE(std::string::npos, error);
  const auto kopiuj = log.find("KOPIUJ", error);
  const auto main = log.find("MAIN", error);
  EXPECT_TRUE(kopiuj != std::string::npos && main != std::string::npos && kopiuj < main)
      << "innermost call first:\n" << log;
  bool on_console = false;
  for (int row = 0; row < platform::kRows; ++row)
    on_console |= r.term.row_text(row).find("(DOS Error 2)") != std::string::npos;
  EXPECT_TRUE(on_console);
}

// The trail is the run's own: routines of another run (another context) are not on it.
TEST(ErrorReport, TheTrailIsTheRunsOwn) {
  Report r;
  common::RunContext other;
  const console::Called main(r.run, "MAIN");
  const console::Called elsewhere(other, "TWORZ");
  {
    const console::Called inner(r.run, "KOPIUJ");
    EXPECT_EQ("Called from KOPIUJ\r\nCalled from MAIN\r\n", console::trail_text(r.run));
  }
  EXPECT_EQ("Called from MAIN\r\n", console::trail_text(r.run)) << "a routine that ended is off";
  EXPECT_EQ("Called from TWORZ\r\n", console::trail_text(other));
}

// The report of a run that ends goes to the console line by line and to the end of
// error.log, a last line without its line end included.
TEST(ErrorReport, WriteReportShowsEveryLineAndAddsToErrorLog) {
  Report r;
  r.dir.write("error.log", "earlier\r\n");
  console::write_report(r.term, r.files, "first\r\nlast without a line end");
  EXPECT_EQ("earlier\r\nfirst\r\nlast without a line end", r.dir.read("error.log"));
  int shown = 0;
  for (int row = 0; row < platform::kRows; ++row) {
    const std::string text = r.term.row_text(row);
    shown += text.starts_with("first ") || text.starts_with("last without a line end");
  }
  EXPECT_EQ(2, shown);
}

TEST(ErrorReport, WithoutRetryOrDefaultOnlyTheAllowedChoicesWork) {
  Report r;
  r.keys.type('r');  // not offered: ignored
  r.keys.type('d');
  Failure failure(ErrorCode::TextCreate, "text.txt", 5);
  failure.can_retry = false;
  EXPECT_EQ(Choice::Default, console::report_error(r.term, r.files, r.run, failure));
  EXPECT_FALSE(r.shows("Retry"));
  EXPECT_TRUE(r.shows("Error BASE/2014  Create error: text.txt"));
  EXPECT_EQ(2u, r.keys.waits().size());
}

TEST(ErrorReport, ASharingViolationIsDefaultAtOnce) {
  Report r;
  r.dir.write("BLAT.DBF", "table");
  platform::Opened held = r.files.open("BLAT.DBF", platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.file);
  const bool ok =
      console::attempt(r.term, r.files, r.run, Failure(ErrorCode::CopyOpen, "BLAT.DBF"), [&] {
        return r.files.open("blat.dbf", platform::OpenMode::Exclusive).error;
      });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(r.keys.waits().empty()) << "no alert";
}

TEST(ErrorReport, WithoutATerminalTheAlertAnswersQuit) {
  Report r;
  r.keys.set_interactive(false);
  EXPECT_THROW(console::attempt(r.term, r.files, r.run, Failure(ErrorCode::TableOpen, "BLAT.DBF"),
                                [&] {
                                  return r.files.open("BLAT.DBF", platform::OpenMode::Exclusive)
                                      .error;
                                }),
               console::QuitRun);
  EXPECT_NE(std::string::npos, r.dir.read("error.log").find("(DOS Error 2)"));
}

TEST(ErrorReport, WithoutATerminalAFailedCopyIsSkipped) {
  Report r;
  r.keys.set_interactive(false);
  EXPECT_FALSE(r.copy("ARCH.ZIP", "COPY.ZIP"));
  EXPECT_TRUE(r.keys.waits().empty());
  EXPECT_FALSE(r.dir.exists("error.log"));
}

// Each alert goes into the run log with its answer; an answer that lets the operation
// fail (Default) marks the run incomplete.
TEST(ErrorReport, EachAlertIsLoggedWithItsAnswer) {
  struct Case {
    bool interactive;
    int key;
    bool held;  // the source is held by another open
    const char* line;
    bool incomplete;
  };
  const Case cases[] = {
      {true, 'd', false,
       "alert Error BASE/2012  Open error: ARCH.ZIP (DOS Error 2): answered Default", true},
      {true, 'r', false,
       "alert Error BASE/2012  Open error: ARCH.ZIP (DOS Error 2): answered Retry", false},
      {false, 0, false,
       "alert Error BASE/2012  Open error: ARCH.ZIP (DOS Error 2): answered Default (no terminal)",
       true},
      {true, 0, true,
       "alert Error BASE/2012  Open error: ARCH.ZIP (DOS Error 32): answered Default (held by "
       "another program, no alert)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Report r;
    common::RunLog log(r.files, r.clock);
    r.run.log = &log;
    r.keys.set_interactive(c.interactive);
    if (c.key) r.keys.type(c.key);
    if (c.key == 'r')
      r.keys.on_wait = [&](const platform::ScreenImage&) { r.dir.write("ARCH.ZIP", "data"); };
    std::optional<platform::Opened> holder;
    if (c.held) {
      r.dir.write("ARCH.ZIP", "data");
      holder = r.files.open("ARCH.ZIP", platform::OpenMode::Exclusive);
    }
    (void)r.copy("ARCH.ZIP", "COPY.ZIP");
    const std::string text = r.dir.read("ZIPKOPIA.LOG");
    EXPECT_NE(std::string::npos, text.find(std::string(c.line) + "\r\n")) << text;
    EXPECT_EQ(c.incomplete, log.incomplete());
  }
}

// What a run without a terminal answers, by the failure's table row: Quit (the report is
// written and the run ends) unless the failure is marked to be answered with Default.
TEST(ErrorReport, WithoutATerminalAFailureMarkedUnattendedDefaultAnswersDefault) {
  struct Case {
    bool unattended_default;
    bool can_default;
    bool interactive;
    std::optional<Choice> answer;  // nothing: Quit
  };
  const Case cases[] = {
      {true, true, false, Choice::Default},
      {true, false, false, std::nullopt},   // no Default offered: still Quit
      {false, true, false, std::nullopt},   // an ordinary failure: Quit
      {true, true, true, Choice::Retry},    // with a terminal the operator answers
  };
  for (const Case& c : cases) {
    Report r;
    r.keys.set_interactive(c.interactive);
    r.keys.type('r');
    Failure failure(ErrorCode::CopyWrite, "C:\\ZIP\\ARCH.ZIP", 112);
    failure.unattended_default = c.unattended_default;
    failure.can_default = c.can_default;
    std::optional<Choice> answer;
    try {
      answer = console::report_error(r.term, r.files, r.run, failure);
    } catch (const console::QuitRun&) {
    }
    SCOPED_TRACE(testing::Message() << "unattended_default " << c.unattended_default
                                    << ", can_default " << c.can_default << ", interactive "
                                    << c.interactive);
    EXPECT_EQ(c.answer, answer);
    EXPECT_EQ(!answer, r.dir.exists("error.log"));
  }
}

// An alert of a run with a time limit for its alerts (the unattended mode) waits that long
// for each key; when none comes it takes the answer it takes without a terminal and the
// log says so. A key pressed in time still answers, and starts the time afresh. Without a
// limit the alert waits for the person, however long.
TEST(ErrorReport, AnAlertNobodyAnswersTakesItsUnattendedAnswerAfterTheLimit) {
  struct Key {
    int key;
    int after_ms;
  };
  struct Case {
    const char* what;
    ErrorCode code;
    bool can_default;
    std::optional<int> limit_s;
    std::vector<Key> keys;
    Choice answer;
    long long waited_ms;  // by the scripted clock
    const char* log_end;  // the log line's end
  };
  const char* const within3 = " (no answer within 0.05 minutes)";
  const Case cases[] = {
      {"left out, no key", ErrorCode::TableLeftOut, true, 3, {}, Choice::Default, 3000, within3},
      {"not verified, no key", ErrorCode::ArchiveNotVerified, true, 3, {}, Choice::Default, 3000,
       within3},
      {"table open, no key: Quit", ErrorCode::TableOpen, true, 3, {}, Choice::Quit, 3000, within3},
      {"Default not offered: Quit", ErrorCode::CopyOpen, false, 3, {}, Choice::Quit, 3000,
       within3},
      {"a key too late", ErrorCode::TableLeftOut, true, 3, {{'r', 3001}}, Choice::Default, 3000,
       within3},
      {"a key in time", ErrorCode::TableLeftOut, true, 3, {{'r', 2999}}, Choice::Retry, 2999, ""},
      {"Enter in time on the first choice", ErrorCode::TableLeftOut, true, 3,
       {{platform::key::kEnter, 1000}}, Choice::Quit, 1000, ""},
      // An arrow moves the selection; the limit then counts again from that key.
      {"an arrow, then nothing", ErrorCode::TableLeftOut, true, 3, {{platform::key::kRight, 2000}},
       Choice::Default, 5000, within3},
      {"an arrow, then Enter in time", ErrorCode::TableLeftOut, true, 3,
       {{platform::key::kRight, 2000}, {platform::key::kEnter, 2999}}, Choice::Retry, 4999, ""},
      {"ten minutes", ErrorCode::TableLeftOut, true, 600, {}, Choice::Default, 600000,
       " (no answer within 10 minutes)"},
      {"no limit: a key after a day", ErrorCode::TableLeftOut, true, std::nullopt,
       {{'d', 86400000}}, Choice::Default, 86400000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Report r;
    common::RunLog log(r.files, r.clock);
    r.run.log = &log;
    r.run.alert_seconds = c.limit_s;
    for (const Key& k : c.keys) r.keys.type(k.key, k.after_ms);
    Failure failure(c.code, "24\\11\\kasa.dbf", 5);
    failure.can_default = c.can_default;
    std::optional<Choice> answer;
    try {
      answer = console::report_error(r.term, r.files, r.run, failure);
    } catch (const console::QuitRun&) {
      answer = Choice::Quit;
    }
    EXPECT_EQ(c.answer, answer);
    EXPECT_EQ(c.waited_ms, r.clock.steady_ms());
    EXPECT_EQ(c.answer == Choice::Quit, r.dir.exists("error.log"));
    EXPECT_TRUE(r.shows("Error BASE/")) << "the alert was shown while it waited";
    const int limit_ms = c.limit_s ? *c.limit_s * 1000 : -1;
    for (const auto& w : r.keys.waits()) EXPECT_EQ(limit_ms, w.limit_ms);
    const std::string text = r.dir.read("ZIPKOPIA.LOG");
    const std::string names[] = {"Quit", "Retry", "Default"};
    const std::string end = ": answered " + names[static_cast<int>(c.answer)] + c.log_end + "\r\n";
    EXPECT_NE(std::string::npos, text.find(end)) << text;
  }
}

// The minutes of the log line, as the settings file's key would give them.
TEST(ErrorReport, MinutesAsTheLogWritesThem) {
  const std::pair<int, const char*> cases[] = {
      {600, "10"}, {60, "1"}, {3, "0.05"}, {30, "0.5"}, {90, "1.5"}, {45, "0.75"},
      {1, "0.017"}, {20, "0.333"}, {40, "0.667"}, {59, "0.983"}, {61, "1.017"}, {604800, "10080"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(text, console::minutes_text(seconds)) << seconds;
}

// Every row of the error table as the report writes it: the bytes of error.log and the
// alert that operators and their logs already know.
TEST(ErrorReport, EachErrorCodeHasItsNumberAndKind) {
  struct Case {
    ErrorCode code;
    const char* line;
    bool retry;
    bool unattended_default;  // a failed copy or text file does not end an unattended run
  };
  const Case cases[] = {
      {ErrorCode::TableOpen, "Error BASE/1001  Open error: X", true, false},
      {ErrorCode::TableCreate, "Error BASE/1002  Create error: X", true, false},
      {ErrorCode::TableFields, "Error BASE/1002  Create error: X", false, false},
      {ErrorCode::TableRead, "Error BASE/1003  Read error: X", true, false},
      {ErrorCode::TableWrite, "Error BASE/1004  Write error: X", true, false},
      {ErrorCode::TableCorrupt, "Error BASE/1005  Corruption detected: X", true, false},
      {ErrorCode::TableNotInUse, "Error BASE/1006  Table not in use: X", false, false},
      {ErrorCode::FieldNotFound, "Error BASE/1007  Field not found: X", false, false},
      {ErrorCode::CopyOpen, "Error BASE/2012  Open error: X", true, true},
      {ErrorCode::CopyCreate, "Error BASE/2012  Create error: X", true, true},
      {ErrorCode::TextCreate, "Error BASE/2014  Create error: X", true, true},
      {ErrorCode::CopyWrite, "Error BASE/2016  Write error: X", true, true},
      {ErrorCode::TextWrite, "Error BASE/2016  Write error: X", true, true},
      {ErrorCode::TableLeftOut, "Error BASE/2020  Table left out: X", true, true},
      {ErrorCode::ArchiveNotVerified, "Error BASE/2021  Archive not verified: X", false, true},
  };
  static_assert(std::size(cases) == static_cast<std::size_t>(ErrorCode::kCount),
                "a row here for every error code");
  for (const Case& c : cases) {
    Report r;
    r.keys.type('q');
    const Failure failure(c.code, "X", 5);
    EXPECT_EQ(c.retry, failure.can_retry) << c.line;
    EXPECT_EQ(c.unattended_default, failure.unattended_default) << c.line;
    EXPECT_THROW(console::report_error(r.term, r.files, r.run, failure), console::QuitRun);
    EXPECT_EQ(std::string(c.line) + "\r\n(DOS Error 5)\r\n", r.dir.read("error.log"));
    EXPECT_TRUE(r.shows(c.line));
  }
}

}  // namespace

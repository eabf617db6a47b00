/*
 * Tests console::LineProgress, which shows a right-aligned five-cell percentage after the path
 * just written on the scripted console while a long file operation runs. begin() opens it for the
 * current line, update(done, total) redraws it at most every quarter second and not in the first
 * moments, and end() takes it away so that the screen, the console and the line transcript look as
 * if it had never been drawn. The fixture builds it on the base fixture's terminal and clock, so
 * advancing the clock drives the timing.
 */
#include "console/line_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/scripted/scripted.h"
#include "support/screen.h"

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

struct Screen : testing_support::Screen {
  // The base class is built first, so term and clock already exist when progress takes them.
  console::LineProgress progress{term, clock};

  // Reads what last reached the console, not the terminal's own image, so the checks see what was
  // actually displayed.
  std::string shown_row(int row) const { return testing_support::row_chars(keys.shown(), row); }
};

TEST(LineProgress, PercentAfterTheLineAtMostFourTimesASecondThenGone) {
  Screen s;
  s.term.out_newline("24\\11\\ksiega.dbf");
  const platform::ScreenImage before = s.term.image();
  s.progress.begin();
  struct Step {
    int after_ms;
    std::uint64_t done;
    const char* shown;  // the cells after the path on the console
  };
  // Traced by time since begin: at 100 ms nothing is drawn; at 300 ms 10% appears; at 400 ms only
  // 100 ms have passed since that draw, so 50% waits until 550 ms; 10 MiB − 1 of 10 MiB gives 99%
  // because the share is cut down, not rounded.
  const Step steps[] = {
      {100, 1 * kMiB, "     "},  // too soon after the line began
      {200, 1 * kMiB, "  10%"},
      {100, 5 * kMiB, "  10%"},  // a quarter of a second has not passed
      {150, 5 * kMiB, "  50%"},
      {250, 10 * kMiB - 1, "  99%"},
      {250, 10 * kMiB, " 100%"},
  };
  for (const Step& step : steps) {
    s.clock.advance_ms(step.after_ms);
    s.progress.update(step.done, 10 * kMiB);
    EXPECT_EQ(step.shown, s.shown_row(1).substr(16, 5)) << step.done;
    EXPECT_EQ("24\\11\\ksiega.dbf", s.shown_row(1).substr(0, 16));
    EXPECT_EQ(std::make_pair(1, 16), s.term.cursor()) << "the cursor stays after the path";
  }
  s.progress.end();
  EXPECT_EQ(before.cells, s.term.image().cells) << "the screen as if it had never been there";
  EXPECT_EQ(before.cells, s.keys.shown().cells);
  s.term.refresh();  // the line is given to the plain lines: the percentage never is
  EXPECT_EQ(std::vector<std::string>{"24\\11\\ksiega.dbf"}, s.keys.transcript_lines());
}

TEST(LineProgress, WithinTheRowAndOnlyWhereItHelps) {
  struct Case {
    const char* what;
    std::string line;
    std::uint64_t total;
    bool terminal;
    int col;  // where the percentage starts; -1: none shown
  };
  // A 77- or 80-cell path still ends the percentage on the last column: it starts at 75, over the
  // path's last cells, so nothing wraps onto the next row.
  const Case cases[] = {
      {"after a short path", "NOR.DBF", 9 * kMiB, true, 7},
      {"a path close to the edge", std::string(77, 'x'), 9 * kMiB, true, 75},
      {"a path filling the row", std::string(80, 'x'), 9 * kMiB, true, 75},
      {"8 MiB are not worth it", "NOR.DBF", 8 * kMiB, true, -1},
      {"no terminal", "NOR.DBF", 9 * kMiB, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    s.keys.set_interactive(c.terminal);
    s.term.out_newline(c.line);
    const platform::ScreenImage before = s.term.image();
    s.progress.begin();
    // Past the start delay, which the first test shows is longer than 100 ms.
    s.clock.advance_ms(300);
    s.progress.update(c.total / 2, c.total);
    if (c.col < 0) {
      EXPECT_EQ(before.cells, s.term.image().cells);
    } else {
      EXPECT_EQ("  50%", s.shown_row(1).substr(static_cast<std::size_t>(c.col), 5));
      EXPECT_EQ(' ', s.term.image().at(2, 0).ch) << "nothing runs into the next row";
    }
    s.progress.end();
    EXPECT_EQ(before.cells, s.term.image().cells);
  }
}

TEST(LineProgress, WhatWasDrawnOverItSinceIsLeftAlone) {
  Screen s;
  s.term.out_newline("24\\11\\ksiega.dbf");
  s.progress.begin();
  s.clock.advance_ms(300);
  s.progress.update(kMiB, 10 * kMiB);
  s.term.put(1, 16, "alert", 0x4F);
  s.progress.end();
  EXPECT_EQ("alert", s.term.row_text(1).substr(16, 5));
  // A begin and end with no update in between draws nothing, so it leaves the cells the first
  // line's end did not restore.
  s.progress.begin();  // the next line; the first one's cells are not touched again
  s.progress.end();
  EXPECT_EQ("alert", s.term.row_text(1).substr(16, 5));
}

}  // namespace

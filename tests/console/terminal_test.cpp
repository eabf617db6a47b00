/*
 * Tests console::Terminal and its helpers on the scripted console: how apply_colour_setting turns
 * a setting string into the five colour slots, saving and restoring regions, double and single
 * frames, line output with wrapping and scrolling, and printable. It also checks how output
 * reaches the console: each changing call presents once, a Batch holds presents back until the
 * outermost one ends, a key wait presents in between, and wait_key uses up the key it returns.
 * keys.shown() and keys.presents() tell what the console displayed and how often.
 */
#include "console/terminal.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/scripted/scripted.h"
#include "support/screen.h"

namespace {

using console::apply_colour_setting;
using console::ColourSet;

TEST(ColourSetting, EntriesLettersNumbersAndPlus) {
  struct Case {
    const char* setting;
    ColourSet want;
    const char* what;
  };
  const ColourSet d;  // the defaults
  // Each entry is foreground/background, as letters or decimal numbers; letters add (R 4, G 2, B
  // 1, so RG is 6), N is 0, W is 7, and the attribute holds the background in the high and the
  // foreground in the low four bits. A plus on either side adds 8 to the foreground: GR+/B is 0x10
  // + 6 + 8 = 0x1E. Commas split the slots; with two entries the second also fills the fifth slot,
  // with four the fifth keeps its value. The defaults are 0x07, 0x70, 0, 0 and 0x70.
  const Case cases[] = {
      {"0/7", {0x70, 0x70, 0, 0, 0x70}, "window frames: numbers"},
      {"W+/N", {0x0F, 0x70, 0, 0, 0x70}, "message text: letters and plus"},
      {"7+/0", {0x0F, 0x70, 0, 0, 0x70}, "access window texts"},
      {"B+/N", {0x09, 0x70, 0, 0, 0x70}, "settings frames"},
      {"W+/B+,B+/B+", {0x1F, 0x19, 0, 0, 0x19}, "password bar: two entries copy enhanced"},
      {"B+/B+", {0x19, 0x70, 0, 0, 0x70}, "plus after the background brightens the foreground"},
      {"W/B+", {0x1F, 0x70, 0, 0, 0x70}, "plus after the background: white"},
      {"RG/N", {0x06, 0x70, 0, 0, 0x70}, "letters add up: brown"},
      {"GR+/B", {0x1E, 0x70, 0, 0, 0x70}, "yellow on blue"},
      {"15/1", {0x1F, 0x70, 0, 0, 0x70}, "decimal colour numbers"},
      {"n/w", {0x70, 0x70, 0, 0, 0x70}, "small letters"},
      {",N/R", {0x07, 0x40, 0, 0, 0x40}, "empty first entry keeps standard"},
      {"W/N,N/W,W/B", {0x07, 0x70, 0x17, 0, 0x70}, "three entries copy enhanced"},
      {"W/N,N/G,N/N,N/N", {0x07, 0x20, 0, 0, 0x70}, "four entries leave unselected"},
      {"W/N,N/G,N/N,N/N,N/R", {0x07, 0x20, 0, 0, 0x40}, "five entries"},
      {"W/N,,,,N/B", {0x07, 0x70, 0, 0, 0x10}, "empty middle entries keep their slots"},
      {"", d, "empty setting: defaults"},
  };
  // Differs from the defaults in the standard, enhanced and fifth slots, so the empty setting must
  // reset them and a one-entry setting visibly leaves enhanced alone.
  const ColourSet start{0x1E, 0x4F, 0, 0, 0x2A};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the defaults; the empty setting from a changed set, to show
    // that it restores them.
    const ColourSet from = std::string_view(c.setting).empty() ? start : d;
    const ColourSet got = apply_colour_setting(from, c.setting);
    EXPECT_EQ(c.want.standard, got.standard);
    EXPECT_EQ(c.want.enhanced, got.enhanced);
    EXPECT_EQ(c.want.border, got.border);
    EXPECT_EQ(c.want.background, got.background);
    EXPECT_EQ(c.want.unselected, got.unselected);
  }
  EXPECT_EQ(0x0E, apply_colour_setting(start, "RG+/N").standard);
  EXPECT_EQ(0x4F, apply_colour_setting(start, "RG+/N").enhanced) << "one entry: one slot";
}

using testing_support::Screen;

TEST(Terminal, SaveAndRestoreARegionKeepsCharactersAndAttributes) {
  Screen s;
  s.term.set_colour("GR+/B");
  s.term.say(5, 10, "abcdef");
  s.term.set_colour("W+/R");
  s.term.say(6, 10, "xyz");
  const auto before = s.term.image();
  // Rows 5 to 6 and columns 11 to 13, bounds included, as the loop below reads them back.
  const console::Region saved = s.term.save(5, 11, 6, 13);
  // The empty setting brings back the default 0x07, which the clear then uses.
  s.term.set_colour("");
  s.term.clear(0, 0, 24, 79);
  EXPECT_EQ(' ', s.term.image().at(5, 11).ch);
  EXPECT_EQ(0x07, s.term.image().at(5, 11).attr) << "cleared in the standard colour";
  s.term.restore(saved);
  for (int c = 11; c <= 13; ++c) {
    EXPECT_EQ(before.at(5, c), s.term.image().at(5, c));
    EXPECT_EQ(before.at(6, c), s.term.image().at(6, c));
  }
  EXPECT_EQ(' ', s.term.image().at(5, 10).ch) << "outside the region: not restored";
}

TEST(Terminal, FramesLeaveTheirInside) {
  Screen s;
  s.term.say(4, 6, "keep");
  s.term.set_colour("B+/N");
  // With B+/N the frame's cells take 0x09, while the inner cells keep their characters and 0x07.
  s.term.frame(3, 5, 5, 77, console::FrameStyle::Double);
  const auto& img = s.term.image();
  EXPECT_EQ(0xC9, img.at(3, 5).ch);
  EXPECT_EQ(0xCD, img.at(3, 6).ch);
  EXPECT_EQ(0xBB, img.at(3, 77).ch);
  EXPECT_EQ(0xBA, img.at(4, 77).ch);
  EXPECT_EQ(0xBC, img.at(5, 77).ch);
  EXPECT_EQ(0xC8, img.at(5, 5).ch);
  EXPECT_EQ(0xBA, img.at(4, 5).ch);
  EXPECT_EQ(0x09, img.at(3, 5).attr);
  EXPECT_EQ("keep", s.term.row_text(4).substr(6, 4));
  EXPECT_EQ(0x07, img.at(4, 6).attr);
  s.term.frame(8, 10, 10, 12, console::FrameStyle::Single);
  EXPECT_EQ(0xDA, img.at(8, 10).ch);
  EXPECT_EQ(0xD9, img.at(10, 12).ch);
  EXPECT_EQ(0xB3, img.at(9, 10).ch);
  // A frame one row high has no corners: every cell, ends included, is the single horizontal line.
  s.term.frame(16, 10, 16, 73, console::FrameStyle::Single);  // one row: a line
  EXPECT_EQ(0xC4, img.at(16, 10).ch);
  EXPECT_EQ(0xC4, img.at(16, 73).ch);
}

TEST(Terminal, LineOutput) {
  struct Step {
    enum Kind { Out, NewLine, At, Off } kind;
    // Steps default to no text at (0, 0); only At uses row and col.
    std::string_view text = {};
    int row = 0, col = 0;  // At: set_cursor
  };
  struct Seen {
    int row, col;
    // Expected texts end in a blank where the check is that nothing follows them.
    std::string_view text;  // the screen from (row, col) on
  };
  struct Case {
    int row, col;  // the cursor at the start
    std::vector<Step> steps;
    std::vector<Seen> seen;
    std::pair<int, int> cursor;
    std::string_view what;
  };
  using S = Step;
  // out_newline moves to the next row before writing, so from row 23 "last" lands on row 24 and
  // "after" scrolls everything up one. Writing up to column 79 leaves the cursor there; only
  // further output wraps it to column 0 of the next row, so a new line after a full row adds no
  // blank row, and placing the cursor elsewhere leaves that next row empty. The bell byte moves
  // nothing.
  const Case cases[] = {
      {5, 0, {{S::Out, "to\x07p"}}, {{5, 0, "top "}}, {5, 3}, "the bell leaves no cell"},
      {23, 0, {{S::Out, "top"}, {S::NewLine, "last"}, {S::NewLine, "after"}},
       {{22, 0, "top "}, {23, 0, "last "}, {24, 0, "after "}}, {24, 5},
       "a new line on the last row scrolls"},
      {3, 75, {{S::Out, "abcdefgh"}}, {{3, 75, "abcde"}, {4, 0, "fgh "}}, {4, 3},
       "one text across the right edge"},
      {3, 75, {{S::Out, "abcde"}, {S::Out, "fgh"}}, {{3, 75, "abcde"}, {4, 0, "fgh "}}, {4, 3},
       "the same text in two parts, split at the right edge"},
      {24, 70, {{S::Out, "0123456789"}, {S::Out, "fgh"}},
       {{23, 70, "0123456789"}, {24, 0, "fgh "}}, {24, 3},
       "split at the right edge of the last row: scrolls"},
      {3, 75, {{S::Out, "abcde"}}, {{3, 75, "abcde"}}, {3, 79},
       "a filled row keeps the cursor on its last cell"},
      {3, 75, {{S::Out, "abcde"}, {S::NewLine, "x"}}, {{3, 75, "abcde"}, {4, 0, "x "}}, {4, 1},
       "a filled row, then a new line: no empty row"},
      {3, 75, {{S::Out, "abcde"}, {S::At, {}, 10, 0}, {S::Out, "z"}},
       {{3, 75, "abcde"}, {4, 0, " "}, {10, 0, "z "}}, {10, 1},
       "a filled row, then the cursor placed elsewhere"},
      {24, 0, {{S::Out, "after"}, {S::Off}, {S::NewLine, "hidden"}, {S::Out, "x"}},
       {{24, 0, "after "}}, {24, 5}, "output off: nothing changes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    s.term.set_cursor(c.row, c.col);
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case S::Out: s.term.out(step.text); break;
        case S::NewLine: s.term.out_newline(step.text); break;
        case S::At: s.term.set_cursor(step.row, step.col); break;
        case S::Off: s.term.set_output_on(false); break;
      }
    }
    for (const Seen& seen : c.seen)
      EXPECT_EQ(seen.text, s.term.row_text(seen.row).substr(seen.col, seen.text.size()))
          << "row " << seen.row;
    EXPECT_EQ(c.cursor, s.term.cursor());
  }
}

TEST(Terminal, EveryChangeReachesTheConsoleWhenItsCallReturns) {
  struct Case {
    const char* what;
    std::function<void(console::Terminal&)> change;
  };
  const Case cases[] = {
      {"say", [](console::Terminal& t) { t.say(3, 4, "abc"); }},
      {"put", [](console::Terminal& t) { t.put(3, 4, "abc", 0x1E); }},
      {"clear", [](console::Terminal& t) { t.clear(0, 0, 1, 79); }},
      {"clear_screen", [](console::Terminal& t) { t.clear_screen(); }},
      {"frame", [](console::Terminal& t) { t.frame(5, 5, 9, 30, console::FrameStyle::Single); }},
      {"restore", [](console::Terminal& t) {
         // The saved cells are changed to 'r' in 0x4F before restoring, so the restore really
         // changes the screen.
         console::Region r = t.save(0, 0, 0, 9);
         r.cells.assign(r.cells.size(), {'r', 0x4F});
         t.restore(r);
       }},
      {"set_cursor", [](console::Terminal& t) { t.set_cursor(20, 7); }},
      {"show_cursor", [](console::Terminal& t) { t.show_cursor({.visible = false, .large = true}); }},
      {"out", [](console::Terminal& t) { t.out("path"); }},
      {"out_newline, scrolling", [](console::Terminal& t) { t.out_newline("24\\11\\slow.dbf"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    // The set-up writes come before presents is read; the cursor on the last row makes out_newline
    // scroll.
    s.term.say(0, 0, "before");
    s.term.set_cursor(24, 0);
    const int presents = s.keys.presents();
    c.change(s.term);
    EXPECT_EQ(presents + 1, s.keys.presents()) << "one update per call";
    EXPECT_EQ(s.term.image().cells, s.keys.shown().cells);
    EXPECT_EQ(s.term.cursor(), std::make_pair(s.keys.shown().cursor_row,
                                              s.keys.shown().cursor_col));
    EXPECT_EQ(s.term.cursor_visible(), s.keys.shown().cursor_visible);
  }
}

// Two presents in all: one for the wait_key inside the batch, which shows the changes made so far,
// and one when outer ends; the inner batch ending adds none.
TEST(Terminal, ABatchShowsItsChangesOnceWhenTheOutermostEnds) {
  Screen s;
  const int presents = s.keys.presents();
  {
    const console::Terminal::Batch outer(s.term);
    s.term.say(1, 0, "one");
    {
      const console::Terminal::Batch inner(s.term);
      s.term.out_newline("two");
    }
    s.term.frame(5, 5, 9, 30, console::FrameStyle::Double);
    EXPECT_EQ(presents, s.keys.presents()) << "nothing shown while the batch lasts";
    s.keys.type('k', 0);
    EXPECT_EQ('k', s.term.wait_key(1000));
    EXPECT_EQ(s.term.image().cells, s.keys.shown().cells) << "a wait shows the screen";
    s.term.say(3, 0, "three");
  }
  EXPECT_EQ(presents + 2, s.keys.presents());
  EXPECT_EQ(s.term.image().cells, s.keys.shown().cells);
  {
    const console::Terminal::Batch nothing(s.term);
    // Placing the cursor where it already is changes nothing, so this batch ends without
    // presenting.
    s.term.set_cursor(s.term.cursor().first, s.term.cursor().second);
  }
  EXPECT_EQ(presents + 2, s.keys.presents()) << "no change, no update";
}

TEST(Terminal, PrintableTextHasNoControlBytes) {
  EXPECT_EQ("24\\11\\a?[31mb?c.dbf", console::printable("24\\11\\a\x1b[31mb\nc.dbf"));
  // The length is given because the text starts with a NUL byte, which would otherwise end it at
  // once; each control byte, DEL included, becomes '?'.
  EXPECT_EQ("?????", console::printable(std::string("\x00\x01\x1f\x7f\r", 5)));
  const std::string kept = " ~\x80\xa5\xff";  // blanks, ASCII and code page 852 letters
  EXPECT_EQ(kept, console::printable(kept));
}

TEST(Terminal, AKeyEndsAWaitAndIsUsedUp) {
  Screen s;
  // The key comes 300 ms into the first wait; the second wait times out after its full 1000 ms, so
  // the clock, still in hour 9, reads second 1 after 1.3 s.
  s.keys.type('a', 300);
  EXPECT_EQ('a', s.term.wait_key(1000));
  EXPECT_EQ(std::nullopt, s.term.wait_key(1000)) << "the key is gone";
  EXPECT_EQ(9, s.clock.now().hour);
  EXPECT_EQ(1, s.clock.now().second) << "0.3 s and then the full second";
  s.keys.type('b', 0);  // typed ahead
  EXPECT_EQ('b', s.term.wait_key(1000));
  s.keys.type('c', 5000);
  EXPECT_EQ('c', s.term.wait_key(std::nullopt)) << "an untimed wait takes the next key";
}

}  // namespace

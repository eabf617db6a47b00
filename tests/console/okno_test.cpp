/*
 * Tests console::OKNO on the scripted console. Given a third argument it draws a framed window,
 * leaves it on screen and returns true without waiting; given only the text it shows a notice,
 * waits up to a second for a key and then puts back the cells, colours and cursor. The text is
 * centred inside the frame and may run over it. The fixture keeps the image shown at the first
 * wait, so a test can see the notice while it was up.
 */
#include "console/okno.h"

#include <gtest/gtest.h>

#include "platform/scripted/scripted.h"
#include "support/screen.h"

namespace {

using testing_support::row_chars;

struct Screen : testing_support::Screen {
  /// The screen as it was when the first wait began.
  std::optional<platform::ScreenImage> at_wait;
  // Only the first wait is kept; later waits leave at_wait alone.
  Screen() {
    keys.on_wait = [this](const platform::ScreenImage& img) {
      if (!at_wait) at_wait = img;
    };
  }
};

TEST(Okno, CentringAndLongTexts) {
  struct Case {
    std::size_t length;
    int col;
    const char* what;
  };
  // The expected columns follow 31 + (41 − length) / 2 with division toward zero: 14 gives 44, 42
  // gives 31 + 0 = 31, 43 gives 30 and 50 gives 27.
  const Case cases[] = {{14, 44, "14 characters"},
                        {27, 38, "27 characters"},
                        {41, 31, "fills the inside"},
                        {42, 31, "covers the right edge"},
                        {43, 30, "covers both edges"},
                        {50, 27, "longer still: written in full"},
                        {1, 51, "one character"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    const std::string text(c.length, 'x');
    console::OKNO(s.term, text, "...");
    const auto& img = s.term.image();
    const std::string row = s.term.row_text(17);
    EXPECT_EQ(static_cast<std::size_t>(c.col), row.find('x'));
    EXPECT_EQ(c.length, row.find_last_of('x') - row.find('x') + 1);
    // The same attribute that W+/N gives in the colour setting tests.
    EXPECT_EQ(0x0F, img.at(17, c.col).attr);
    // The frame's sides at columns 30 and 72 are checked only when the text fits the 41 inner
    // cells; longer text is written over them.
    if (c.length <= 41) {
      EXPECT_EQ(0xBA, img.at(17, 30).ch);
      EXPECT_EQ(0xBA, img.at(17, 72).ch);
    }
  }
}

TEST(Okno, StatusWindowStaysAndGivesBackColoursAndCursor) {
  Screen s;
  s.term.set_colour("GR+/B,W/R");
  s.term.set_cursor(3, 7);
  s.term.show_cursor({.visible = false, .large = true});
  const console::ColourSet colours = s.term.colours();
  EXPECT_TRUE(console::OKNO(s.term, "BRAK BAZ 01\\01", "..."));
  EXPECT_TRUE(s.keys.waits().empty()) << "no pause";
  const auto& img = s.term.image();
  // The frame runs from row 15, column 30 to row 19, column 72.
  EXPECT_EQ(0xC9, img.at(15, 30).ch);
  EXPECT_EQ(0xBC, img.at(19, 72).ch);
  EXPECT_EQ(0x70, img.at(15, 30).attr) << "frame black on light grey";
  EXPECT_EQ(0x07, img.at(16, 31).attr) << "inside cleared in the default colours";
  EXPECT_EQ("BRAK BAZ 01\\01", s.term.row_text(17).substr(44, 14));
  EXPECT_EQ(colours, s.term.colours());
  EXPECT_EQ(std::make_pair(3, 7), s.term.cursor());
  EXPECT_FALSE(img.cursor_visible);
  EXPECT_TRUE(img.cursor_large);
}

TEST(Okno, NoticeWaitsASecondAndRestoresTheScreen) {
  Screen s;
  // Rows 14 to 21 from column 25 are filled past the window's frame on every side, so the
  // whole-screen check after the pause shows that every covered cell came back and none around it
  // changed.
  for (int r = 14; r <= 21; ++r) s.term.say(r, 25, std::string(50, static_cast<char>('a' + r)));
  s.term.set_cursor(1, 2);
  const auto before = s.term.image();
  const console::ColourSet colours = s.term.colours();
  const int presents_before = s.keys.presents();
  console::OKNO(s.term, "Zapisalem");
  ASSERT_TRUE(s.at_wait);
  // Nine characters centred give column 31 + (41 − 9) / 2 = 47.
  EXPECT_EQ("Zapisalem", row_chars(*s.at_wait, 17).substr(47, 9)) << "shown during the pause";
  EXPECT_EQ(0xBB, s.at_wait->at(15, 72).ch);
  ASSERT_EQ(1u, s.keys.waits().size());
  EXPECT_EQ(1000, s.keys.waits()[0].limit_ms);
  EXPECT_EQ(before.cells, s.term.image().cells) << "rows 15-20 put back";
  EXPECT_EQ(colours, s.term.colours());
  EXPECT_EQ(std::make_pair(1, 2), s.term.cursor());
  // The window is gone from the console as soon as the call returns, whatever long work
  // comes next; drawing and taking it away are one update each.
  EXPECT_EQ(before.cells, s.keys.shown().cells);
  EXPECT_EQ(1, s.keys.shown().cursor_row);
  EXPECT_EQ(2, s.keys.shown().cursor_col);
  EXPECT_EQ(presents_before + 2, s.keys.presents());
}

TEST(Okno, AKeyTypedAheadEndsTheNoticeAndIsUsedUp) {
  Screen s;
  s.keys.type('x', 0);
  s.keys.type('y', 5000);
  console::OKNO(s.term, "first");
  // The x typed ahead is taken at once, so the clock stays at second 0; y arrives only after five
  // seconds, so the next two notices each wait their full second and y stays queued.
  EXPECT_EQ(0, s.clock.now().second) << "no visible pause";
  console::OKNO(s.term, "second");
  EXPECT_EQ(1, s.clock.now().second) << "the next notice waits its full second";
  EXPECT_EQ(1u, s.keys.keys_left());
  console::OKNO(s.term, "third");
  EXPECT_EQ(2, s.clock.now().second) << "two notices in a row: two seconds";
}

}  // namespace

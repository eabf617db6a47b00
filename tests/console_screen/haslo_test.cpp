// The access check: the match rule and the access window on the scripted console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/form.h"
#include "console/haslo.h"
#include "console/terminal.h"
#include "platform/scripted/scripted.h"
#include "support/screen.h"
#include "support/screen_fixture.h"

namespace {

namespace key = platform::key;
using console::access_code_matches;
using console::Form;
using console::Terminal;

TEST(AccessCode, MatchRule) {
  struct Case {
    const char* entry;
    bool matches;
  };
  // The code of the 5th at 14:20; entries as GET_HHHHH gives them, 10 characters.
  const std::string code = "WROT0514";
  const Case cases[] = {
      {"WROT0514  ", true},   // the entry as typed, filled with blanks
      {"wrot0514  ", true},   // small letters (GET_HHHHH stores capitals anyway)
      {"WrOt0514", true},     // mixed, no filling
      {" WROT0514 ", false},  // a leading blank counts
      {"WROT05140 ", false},  // one character more
      {"WROT051   ", false},  // the last character missing
      {"WROT0515  ", false},  // the next hour
      {"WROT 0514 ", false},  // an inner blank counts
      {"WROT      ", false},  // a prefix is not enough
      {"          ", false},  // nothing typed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(access_code_matches(c.entry, code), c.matches) << "entry '" << c.entry << "'";
  }
  // Trailing blanks of the code are removed as well, and its letters compared in capitals.
  EXPECT_TRUE(access_code_matches("WROT0514  ", "wrot0514   "));
}

struct Screen : testing_support::Screen {
  Form form{term};
  std::vector<platform::ScreenImage> at_waits;

  Screen() {
    // Something to cover: a pattern over the whole screen, in two colours.
    for (int r = 0; r < platform::kRows; ++r) {
      term.set_colour(r % 2 ? "G/N" : "W+/R");
      std::string row;
      for (int c = 0; c < platform::kCols; ++c) row.push_back(static_cast<char>('a' + (r + c) % 26));
      term.say(r, 0, row);
    }
    term.set_colour("GR+/B,W/R");
    term.set_cursor(3, 7);
    term.show_cursor({.visible = true});
    keys.on_wait = [this](const platform::ScreenImage& shown) {
      at_waits.push_back(shown);
    };
  }
  void type(std::string_view text, int end = key::kEnter) {
    keys.type_text(text);
    keys.type(end);
  }
};

// Both attempts on screen: the window, the inner box overlapping the frame's bottom edge,
// the message, the label and the bar.
TEST(AccessWindow, BothAttemptsOnScreen) {
  Screen s;
  const platform::ScreenImage before = s.term.image();
  s.type("zle");
  s.type("wrot0514");
  EXPECT_TRUE(console::HASLO(s.term, s.form, "WROT0514"));

  ASSERT_GE(s.at_waits.size(), 5u);
  // The first attempt after "zl" was typed; the second attempt at its start, its bar empty.
  EXPECT_EQ(testing_support::screen_diff(s.at_waits[2], FIXTURE_DIR "/access_first_attempt.txt"), "");
  EXPECT_EQ(testing_support::screen_diff(s.at_waits[4], FIXTURE_DIR "/access_second_attempt.txt"),
            "");

  // Afterwards: the screen as before, the cursor back and hidden, the default colours.
  EXPECT_EQ(s.term.image().cells, before.cells);
  EXPECT_EQ(s.term.cursor(), std::make_pair(3, 7));
  EXPECT_FALSE(s.term.cursor_visible());
  EXPECT_EQ(s.term.colours(), console::ColourSet{});
  EXPECT_EQ(s.keys.keys_left(), 0u);
}

TEST(AccessWindow, Outcomes) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> attempts;  // text and the key that ends it
    bool granted;
    std::size_t keys_left;
  };
  const Case cases[] = {
      {"right at once", {{"wrot0514", key::kEnter}, {"x", key::kEnter}}, true, 2},
      {"Esc submits what was typed", {{"wrot0514", key::kEsc}}, true, 0},
      {"wrong, then right", {{"wrot0515", key::kEnter}, {"WROT0514", key::kEnter}}, true, 0},
      {"Enter twice", {{"", key::kEnter}, {"", key::kEnter}, {"wrot0514", key::kEnter}}, false, 9},
      {"right code with a leading blank, twice",
       {{" wrot0514", key::kEnter}, {" wrot0514", key::kEsc}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    const platform::ScreenImage before = s.term.image();
    for (const auto& [text, end] : c.attempts) s.type(text, end);
    EXPECT_EQ(console::HASLO(s.term, s.form, "WROT0514"), c.granted);
    EXPECT_EQ(s.keys.keys_left(), c.keys_left);
    EXPECT_EQ(s.term.image().cells, before.cells);
    EXPECT_FALSE(s.term.cursor_visible());
    EXPECT_EQ(s.term.colours(), console::ColourSet{});
  }
}

}  // namespace

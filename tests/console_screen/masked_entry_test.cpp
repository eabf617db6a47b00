// The masked entry through the real form input, on the scripted console.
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
using console::Form;
using console::Terminal;

struct Screen : testing_support::Screen {
  Form form{term};

  void type(const std::vector<int>& typed) {
    for (int k : typed) keys.type(k);
  }
};

std::vector<int> text_keys(std::string_view text) {
  std::vector<int> keys;
  for (char c : text) keys.push_back(static_cast<unsigned char>(c));
  return keys;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct KeyCase {
  std::string what;
  bool capitals;  // GET_HHHHH rather than GET_HASLO
  std::vector<int> keys;
  std::string result;  // without the filling blanks
  std::size_t keys_left = 0;
};

// Every key of the one-character read and what it does to the entry.
TEST(MaskedEntry, KeyTable) {
  std::vector<KeyCase> cases = {
      {"Enter first: nothing typed", false, {key::kEnter}, ""},
      {"characters appended, Enter ends", false, text_keys("abc") + std::vector{key::kEnter}, "abc"},
      {"Esc keeps what was typed", false, text_keys("abc") + std::vector{key::kEsc}, "abc"},
      {"blank counts as a character", false, text_keys(" b") + std::vector{key::kEnter}, " b"},
      {"code page 852 bytes 128-255 taken", false,
       std::vector{0x80, 0xA5, 0xFF, key::kEnter}, "\x80\xA5\xFF"},
      {"Backspace removes the last character", false,
       text_keys("ab") + std::vector{key::kBackspace} + text_keys("c") + std::vector{key::kEnter},
       "ac"},
      {"Backspace with nothing typed", false,
       std::vector{key::kBackspace, key::kBackspace, int{'x'}, key::kEnter}, "x"},
      {"Backspace after a trailing blank", false,
       text_keys("a ") + std::vector{key::kBackspace} + text_keys("b") + std::vector{key::kEnter},
       "ab"},
      {"Page Up appends a blank", false, std::vector{int{'a'}, key::kPageUp, int{'b'}, key::kEnter},
       "a b"},
      {"Page Down appends a blank", false,
       std::vector{int{'a'}, key::kPageDown, int{'b'}, key::kEnter}, "a b"},
      {"Ctrl+W appends a blank", false, std::vector{int{'a'}, key::kCtrlW, int{'b'}, key::kEnter},
       "a b"},
      {"Ctrl+End appends a blank", false,
       std::vector{int{'a'}, key::kCtrlEnd, int{'b'}, key::kEnter}, "a b"},
      {"30 characters end the entry without Enter", false,
       text_keys(std::string(30, 'q')) + std::vector{key::kEnter}, std::string(30, 'q'), 1},
      {"GET_HHHHH turns letters into capitals", true,
       text_keys("abc") + std::vector{key::kEnter}, "ABC"},
      {"GET_HHHHH keeps other bytes", true, text_keys("a1-z") + std::vector{0xA5, key::kEsc},
       "A1-Z\xA5"},
      {"GET_HHHHH ends after 10 characters", true,
       text_keys("abcdefghijk") + std::vector{key::kEnter}, "ABCDEFGHIJ", 2},
  };
  // Keys that leave the one-character read running: nothing is appended.
  for (int k : {key::kUp, key::kDown, key::kLeft, key::kRight, key::kTab, key::kShiftTab,
                key::kHome, key::kEnd, key::kDelete, key::kInsert, key::kCtrlHome, key::kCtrlU}) {
    cases.push_back({"key " + std::to_string(k) + " leaves the read running", false,
                     std::vector{int{'a'}, k, int{'b'}, key::kEnter}, "ab"});
  }

  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    s.type(c.keys);
    const std::size_t width = c.capitals ? 10 : 30;
    const std::string got = c.capitals ? console::GET_HHHHH(s.term, s.form, 19, 50)
                                       : console::GET_HASLO(s.term, s.form, 17, 44);
    std::string want = c.result;
    want.resize(width, ' ');
    EXPECT_EQ(got, want);
    EXPECT_EQ(s.keys.keys_left(), c.keys_left);
  }
}

// What the entry leaves behind: the caller's colours, the cursor hidden, the Backspace
// hook gone and confirm mode off, and the last bar on the screen.
TEST(MaskedEntry, LeavesColoursCursorAndForm) {
  Screen s;
  s.term.set_colour("GR+/B,W/R");
  const console::ColourSet before = s.term.colours();
  s.form.set_confirm(true);
  s.type(text_keys("ab") + std::vector{key::kEnter});
  console::GET_HASLO(s.term, s.form, 17, 44);
  EXPECT_EQ(s.term.colours(), before);
  EXPECT_FALSE(s.term.cursor_visible());
  EXPECT_FALSE(s.form.confirm());
  EXPECT_EQ(s.term.row_text(17).substr(44, 30), "**_" + std::string(27, ' '));
  EXPECT_EQ(s.term.image().at(17, 44).attr, 0x1F);

  // A later read edits with Backspace again (End: on the last character).
  std::string value = "xyz";
  s.form.get(5, 5, value, console::Mask::any(3));
  s.type({key::kEnd, key::kBackspace, key::kEnter});
  s.form.read();
  EXPECT_EQ(value, "xz ");
}

// A full bar is all asterisks, without the underscore.
TEST(MaskedEntry, FullBarShowsOnlyAsterisks) {
  Screen s;
  s.type(text_keys("0123456789"));
  EXPECT_EQ(console::GET_HHHHH(s.term, s.form, 19, 50), "0123456789");
  EXPECT_EQ(s.term.row_text(19).substr(50, 11), "********** ");
}

// A pending read of another form is abandoned before the entry starts.
TEST(MaskedEntry, AbandonsFieldsLeftOnTheForm) {
  Screen s;
  std::string other = "other";
  s.form.get(3, 3, other, console::Mask::any(5));
  s.type(text_keys("pw") + std::vector{key::kEnter});
  EXPECT_EQ(console::GET_HASLO(s.term, s.form, 17, 44), "pw" + std::string(28, ' '));
  EXPECT_EQ(other, "other");
  EXPECT_EQ(s.form.fields(), 0u);
}

// No terminal (a scheduled run): the entry ends at once instead of waiting for ever.
TEST(MaskedEntry, EndsWithoutTerminal) {
  Screen s;
  s.keys.set_interactive(false);
  EXPECT_EQ(console::GET_HASLO(s.term, s.form, 17, 44), std::string(30, ' '));
}

// The bar while the entry waits, after a, b, blank, c and Backspace: two asterisks, the
// blank typed after them not shown, the field on the cell behind the asterisks.
TEST(MaskedEntry, BarAfterTypingAndBackspace) {
  Screen s;
  s.term.say(17, 10, "Twoje haslo do skrzynki         :");
  s.type(text_keys("ab c") + std::vector{key::kBackspace, key::kEnter});
  platform::ScreenImage at_wait;
  int waits = 0;
  s.keys.on_wait = [&](const platform::ScreenImage& shown) {
    if (++waits == 6) at_wait = shown;  // the wait that follows Backspace
  };
  EXPECT_EQ(console::GET_HASLO(s.term, s.form, 17, 44), "ab" + std::string(28, ' '));
  EXPECT_EQ(testing_support::screen_diff(at_wait, FIXTURE_DIR "/bar_after_backspace.txt"), "");
  EXPECT_EQ(testing_support::screen_diff(s.term.image(), FIXTURE_DIR "/bar_at_end.txt"), "");
}

}  // namespace

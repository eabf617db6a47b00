/*
 * Tests the console form layer with scripted keys on a scripted screen. Mask turns a picture into
 * rules for what each position accepts and how a value is padded or cut to width. EditBuffer
 * applies one key at a time to a single field and reports, as an Exit, whether that key leaves the
 * field. Form binds strings with get, draws them at once, and read moves the focus between fields
 * until some key ends the read; it then writes edited values back and drops its fields. Keys are
 * queued before read, and the tests check bound values, screen cells, attributes and keys left
 * unread.
 */
#include "console/form.h"

#include <gtest/gtest.h>

#include "platform/scripted/scripted.h"
#include "support/screen.h"

namespace {

namespace key = platform::key;
using console::EditBuffer;
using console::Exit;
using console::Form;
using console::Mask;

// text cuts n characters out of the terminal row starting at col; attr reads the attribute byte of
// one cell of the current screen image.
struct Screen : testing_support::Screen {
  std::string text(int row, int col, std::size_t n) const {
    return term.row_text(row).substr(static_cast<std::size_t>(col), n);
  }
  std::uint8_t attr(int row, int col) const { return term.image().at(row, col).attr; }
};

// In "!!.!!" each '!' takes any character and upper-cases letters, while the '.' is fixed and
// refuses input. format pads a short value with blanks and cuts a long one to the picture:
// "abcdefg" becomes "ab.de" because the dot overwrites position 2. '9' refuses letters and 'A'
// refuses digits.
TEST(Mask, PicturesAndWhatTheirPositionsTake) {
  const Mask month = Mask::parse("!!.!!", 5);
  EXPECT_EQ(5u, month.width());
  EXPECT_FALSE(month.editable(2));
  EXPECT_EQ('A', month.accept(0, 'a'));
  EXPECT_EQ('1', month.accept(4, '1'));
  EXPECT_EQ(std::nullopt, month.accept(2, '1'));
  EXPECT_EQ("12.24", month.format("12.24"));
  EXPECT_EQ("1 .  ", month.format("1"));
  EXPECT_EQ("ab.de", month.format("abcdefg")) << "the fixed dot replaces what stood there";

  const Mask any = Mask::any(3);
  EXPECT_EQ('a', any.accept(2, 'a'));
  EXPECT_EQ("xy ", any.format("xy"));
  EXPECT_EQ('Q', Mask::capitals(1).accept(0, 'q'));
  EXPECT_EQ(4u, Mask::parse("@!", 4).width()) << "a function alone keeps the value's width";
  EXPECT_EQ('Z', Mask::parse("@! XX", 9).accept(1, 'z'));
  EXPECT_EQ(std::nullopt, Mask::parse("99", 2).accept(0, 'a'));
  EXPECT_EQ(std::nullopt, Mask::parse("AA", 2).accept(0, '1'));
  EXPECT_EQ('\xA5', Mask::capitals(1).accept(0, '\xA5')) << "code page 852 bytes pass unchanged";
}

TEST(EditBuffer, KeysInsideAField) {
  struct Case {
    const char* picture;
    const char* value;
    std::vector<int> keys;
    const char* want;
    std::size_t pos;
    const char* what;
  };
  // Every key here must return Exit::None, so the cursor stays inside the field; the resulting
  // text and cursor position are then compared. For example, "99.99" holding "12.34" with Del at
  // position 0 gives "23.4 ": the editable digits shift left across the fixed dot and a blank
  // fills the end.
  const Case cases[] = {
      {"XXXXX", "abcde", {'x'}, "xbcde", 1, "typing overwrites"},
      {"!!.!!", "12.24", {'3', '4', 'a'}, "34.A4", 4, "the cursor skips the fixed dot"},
      {"!!.!!", "12.24", {key::kRight, key::kRight}, "12.24", 3, "right skips the dot"},
      {"!!.!!", "12.24", {key::kEnd, key::kLeft, key::kLeft}, "12.24", 1, "left skips the dot"},
      {"XXXXX", "abc  ", {key::kEnd}, "abc  ", 3, "end goes after the last character"},
      {"XXXXX", "abcde", {key::kEnd}, "abcde", 4, "end of a full field: last position"},
      {"XXXXX", "abcde", {key::kRight, key::kRight, key::kBackspace}, "acde ", 1,
       "backspace deletes to the left"},
      {"XXXXX", "abcde", {key::kBackspace}, "abcde", 0, "backspace at the start: nothing"},
      {"XXXXX", "abcde", {key::kRight, key::kDelete}, "acde ", 1, "del deletes here"},
      {"99.99", "12.34", {key::kDelete}, "23.4 ", 0, "del moves digits across the dot"},
      {"XXXXX", "abcde", {'x', 'y', key::kCtrlU}, "abcde", 0, "ctrl+u undoes the field"},
      {"99", "12", {'a', key::kRight}, "12", 1, "a refused character is ignored"},
      {"XXX", "abc", {key::kHome, key::kInsert, key::kCtrlLeft}, "abc", 0, "no effect"},
      {"..", "ab", {key::kEnd, key::kBackspace, key::kDelete, 'x', key::kLeft}, "..", 2,
       "nothing editable: keys do nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The width argument 5 does not fix the field width when a picture is given; "99" still edits
    // two positions.
    EditBuffer buffer(Mask::parse(c.picture, 5), c.value);
    for (int k : c.keys) EXPECT_EQ(Exit::None, buffer.apply(k, false));
    EXPECT_EQ(c.want, buffer.text());
    EXPECT_EQ(c.pos, buffer.pos());
  }
}

// Checks which keys leave a field and with which Exit. Typing into the last position normally
// returns Forward. In confirm mode the cursor stays on the last position, so the next character
// overwrites it: x at 0, y at 1, then z over y gives "xz".
TEST(EditBuffer, KeysThatLeaveAField) {
  struct Case {
    int key;
    Exit want;
  };
  const Case cases[] = {{key::kEnter, Exit::Forward}, {key::kDown, Exit::Down},
                        {key::kTab, Exit::Down},      {key::kUp, Exit::Up},
                        {key::kShiftTab, Exit::Up},   {key::kCtrlHome, Exit::Top},
                        {key::kPageUp, Exit::Write},  {key::kPageDown, Exit::Write},
                        {key::kCtrlW, Exit::Write},   {key::kCtrlEnd, Exit::Write},
                        {key::kEsc, Exit::Escape}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EditBuffer buffer(Mask::any(3), "abc");
    EXPECT_EQ(c.want, buffer.apply(c.key, false));
  }
  EditBuffer last(Mask::any(2), "ab");
  EXPECT_EQ(Exit::None, last.apply('x', false));
  EXPECT_EQ(Exit::Forward, last.apply('y', false)) << "typing the last position leaves";
  EditBuffer confirm(Mask::any(2), "ab");
  EXPECT_EQ(Exit::None, confirm.apply('x', true));
  EXPECT_EQ(Exit::None, confirm.apply('y', true));
  EXPECT_EQ(Exit::None, confirm.apply('z', true)) << "confirm mode: the last position again";
  EXPECT_EQ("xz", confirm.text());
}

// "1024" fills positions 0, 1, 3 and 4, skipping the dot. The fourth character fills the last
// position and ends the read by itself, so read returns '4' and the queued Enter stays unread.
TEST(Form, MonthFieldAcceptsOnTheLastPositionWithoutEnter) {
  Screen s;
  std::string month = "12.24";
  Form form(s.term);
  form.get(24, 31, month, "!!.!!");
  s.keys.type_text("1024");
  s.keys.type(key::kEnter);  // must stay unread
  EXPECT_EQ('4', form.read());
  EXPECT_EQ("10.24", month);
  EXPECT_EQ('4', form.last_key());
  EXPECT_TRUE(form.updated());
  EXPECT_EQ(1u, s.keys.keys_left());
  EXPECT_EQ("10.24", s.text(24, 31, 5));
  EXPECT_EQ(0u, form.fields()) << "a read leaves a form without fields";
}

TEST(Form, CapitalsEnterAndEscape) {
  Screen s;
  std::string month = "12.24";
  Form form(s.term);
  form.get(24, 31, month, "!!.!!");
  s.keys.type('a');
  s.keys.type(key::kEnter);
  EXPECT_EQ(key::kEnter, form.read());
  EXPECT_EQ("A2.24", month);
  EXPECT_EQ("A2.24", s.text(24, 31, 5));

  // A second get on the same form works because the previous read left it without fields; Esc
  // brings back the value the field had when it took the focus.
  form.get(24, 31, month, "!!.!!");
  s.keys.type_text("99");
  s.keys.type(key::kEsc);
  EXPECT_EQ(key::kEsc, form.read());
  EXPECT_EQ("A2.24", month) << "Esc undoes the change";
  EXPECT_EQ("A2.24", s.text(24, 31, 5));
  EXPECT_FALSE(form.updated());
}

// Per the colour comment, 0x70 is the enhanced attribute and 0x1E the unselected one. At each wait
// only the focused field is enhanced, first field a and then field b. The cursor sits at the start
// of the focused field.
TEST(Form, FieldsShownAtOnceAndTheFocusedOneEnhanced) {
  Screen s;
  s.term.set_colour("W/N,N/W,,,GR+/B");  // enhanced 0x70, unselected 0x1E
  std::string a = "one", b = "two";
  Form form(s.term);
  form.get(3, 10, a);
  form.get(4, 10, b);
  EXPECT_EQ("one", s.text(3, 10, 3)) << "shown when placed, before any read";
  EXPECT_EQ(0x1E, s.attr(3, 10));
  EXPECT_EQ(0x1E, s.attr(4, 12));
  s.term.set_colour("");  // later colour changes do not repaint placed fields
  std::vector<std::pair<int, int>> seen;  // attributes of both fields at each wait
  std::vector<std::pair<int, int>> cursor;
  s.keys.on_wait = [&](const platform::ScreenImage& img) {
    seen.emplace_back(img.at(3, 10).attr, img.at(4, 10).attr);
    cursor.emplace_back(img.cursor_row, img.cursor_col);
  };
  s.keys.type(key::kEnter);
  s.keys.type(key::kEnter);
  form.read();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(std::make_pair(0x70, 0x1E), seen[0]);
  EXPECT_EQ(std::make_pair(0x1E, 0x70), seen[1]);
  EXPECT_EQ(std::make_pair(3, 10), cursor[0]);
  EXPECT_EQ(std::make_pair(4, 10), cursor[1]);
  EXPECT_EQ(0x1E, s.attr(4, 10)) << "after the read every field is unselected again";
}

TEST(Form, MovingBetweenFieldsAndEndingTheRead) {
  struct Case {
    std::vector<int> keys;
    int last;
    const char* a;
    const char* b;
    const char* c;
    std::size_t left;
    const char* what;
  };
  // Each field is two characters wide. A case lists the keys, the key that ends the read, the
  // three resulting values and how many keys stay unread. In the last case Enter twice reaches the
  // third field, and 'p' then 'q' fill it, so the read ends on 'q' and 'r' is left.
  const Case cases[] = {
      {{'x', key::kEnter, 'y', key::kEnter, 'z', key::kEnter}, key::kEnter, "xa", "yb", "zc", 0,
       "enter through all fields"},
      {{'x', key::kDown, key::kTab, key::kDown, key::kDown, 'z', key::kPageDown}, key::kPageDown,
       "xa", "bb", "zc", 0, "down and tab stay on the last field"},
      {{key::kTab, key::kShiftTab, key::kUp, 'q', key::kCtrlW}, key::kCtrlW, "qa", "bb", "cc", 0,
       "shift+tab and up stay on the first field"},
      {{key::kDown, key::kDown, key::kCtrlHome, 'q', key::kPageUp}, key::kPageUp, "qa", "bb",
       "cc", 0, "ctrl+home goes to the first field"},
      {{'x', key::kEnter, 'y', key::kEsc}, key::kEsc, "xa", "bb", "cc", 0,
       "Esc undoes only the field being edited"},
      {{'x', key::kCtrlEnd, 'y'}, key::kCtrlEnd, "xa", "bb", "cc", 1, "ctrl+end ends the read"},
      {{key::kEnter, key::kEnter, 'p', 'q', 'r'}, 'q', "aa", "bb", "pq", 1,
       "typing the last position of the last field ends the read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    std::string a = "aa", b = "bb", cc = "cc";
    Form form(s.term);
    form.get(1, 0, a);
    form.get(2, 0, b);
    form.get(3, 0, cc);
    for (int k : c.keys) s.keys.type(k);
    EXPECT_EQ(c.last, form.read());
    EXPECT_EQ(c.a, a);
    EXPECT_EQ(c.b, b);
    EXPECT_EQ(c.c, cc);
    EXPECT_EQ(c.left, s.keys.keys_left());
  }
}

// in_tn passes only a single character from " TN". While the rule fails, the focus leaves neither
// forward nor with Up. Esc still ends the read and keeps the value the field had on focus.
TEST(Form, ARuleKeepsTheFocusUntilItPasses) {
  Screen s;
  std::string port = "25   ", show = "N";
  const auto in_tn = [](const std::string& v) {
    return std::string_view(" TN").find(v) != std::string_view::npos && v.size() == 1;
  };
  Form form(s.term);
  form.get(13, 44, port, Mask::any(5));
  form.get(15, 44, show, Mask::capitals(1), in_tn);
  s.keys.type(key::kEnter);
  s.keys.type('x');  // refused: stays
  s.keys.type(key::kUp);  // cannot leave backwards either
  s.keys.type('t');  // fills the field and ends the read
  EXPECT_EQ('t', form.read());
  EXPECT_EQ("T", show);
  EXPECT_EQ(0u, s.keys.keys_left());
  EXPECT_EQ('T', s.term.image().at(15, 44).ch);

  form.get(15, 44, show, Mask::capitals(1), in_tn);
  s.keys.type('x');
  s.keys.type(key::kEsc);  // Esc leaves anyway, with the value it had
  EXPECT_EQ(key::kEsc, form.read());
  EXPECT_EQ("T", show);

  form.get(15, 44, show, Mask::capitals(1), in_tn);
  s.keys.type('x');
  s.keys.type('n');  // corrected back to... a value that passes
  EXPECT_EQ('n', form.read());
  EXPECT_EQ("N", show);
}

// After 'x' fails the rule, 'n' overwrites the same one-character field; the rule then sees "N"
// and lets the read end.
TEST(Form, RuleSeesTheAssignedValueAfterAFailure) {
  Screen s;
  std::string v = "N";
  Form form(s.term);
  form.get(0, 0, v, Mask::capitals(1), [](const std::string& x) { return x != "X"; });
  s.keys.type('x');
  s.keys.type('n');  // back to the value it had on focus
  form.read();
  EXPECT_EQ("N", v);
}

// With confirm on, "abc" in a two-wide field gives "ac": c overwrites the last position instead of
// ending the read, and only Enter ends it.
TEST(Form, ConfirmModeWaitsForEnter) {
  Screen s;
  std::string v = "  ";
  Form form(s.term);
  form.set_confirm(true);
  form.get(0, 0, v, Mask::any(2));
  s.keys.type_text("abc");
  s.keys.type(key::kEnter);
  EXPECT_EQ(key::kEnter, form.read());
  EXPECT_EQ("ac", v);
}

// The Backspace hook runs once and clears the fields. The read then ends returning that key, like
// Esc, leaving z unchanged and 'a' unread. Left is queued first to show it does nothing in a
// one-character field.
TEST(Form, KeyHookEndsTheReadAsAnEscape) {
  Screen s;
  std::string z = " ";
  int calls = 0;
  Form form(s.term);
  form.set_key_hook(key::kBackspace, [&](Form& f) {
    ++calls;
    f.clear_gets();
  });
  form.get(19, 50, z, Mask::any(1));
  form.get(19, 52, z, Mask::any(1));
  s.keys.type(key::kLeft);  // ignored in a one-character field
  s.keys.type(key::kBackspace);
  s.keys.type('a');
  EXPECT_EQ(key::kBackspace, form.read());
  EXPECT_EQ(1, calls);
  EXPECT_EQ(" ", z);
  EXPECT_EQ(0u, form.fields());
  EXPECT_EQ(1u, s.keys.keys_left());

  // Without the hook, Backspace at position 0 deletes nothing, and 'a' fills the field and ends
  // the read.
  form.remove_key_hook(key::kBackspace);
  form.get(19, 50, z, Mask::any(1));
  s.keys.type(key::kBackspace);  // plain editing again: nothing to delete
  EXPECT_EQ('a', form.read());
  EXPECT_EQ("a", z);
}

// A read on a form whose fields were cleared returns without taking the queued key.
TEST(Form, ClearGetsOutsideAReadAndAReadWithoutFields) {
  Screen s;
  std::string v = "ab";
  Form form(s.term);
  form.get(0, 0, v);
  form.clear_gets();
  EXPECT_EQ(0u, form.fields());
  s.keys.type('x');
  form.read();
  EXPECT_EQ("ab", v) << "no field, nothing read";
  EXPECT_EQ(1u, s.keys.keys_left());
}

// When input is not interactive, read returns Esc at once and the bound value stays as it was.
TEST(Form, WithoutATerminalTheReadEndsAsEsc) {
  Screen s;
  s.keys.set_interactive(false);
  std::string v = "12.24";
  Form form(s.term);
  form.get(24, 31, v, "!!.!!");
  EXPECT_EQ(key::kEsc, form.read());
  EXPECT_EQ("12.24", v);
}

// Only the first four characters fit the mask and are shown; Enter without an edit writes nothing
// back, so the full eight-character value survives.
TEST(Form, LongerValueKeptUnlessEdited) {
  Screen s;
  std::string v = "abcdefgh";
  Form form(s.term);
  form.get(0, 0, v, Mask::any(4));
  EXPECT_EQ("abcd", s.text(0, 0, 5).substr(0, 4));
  s.keys.type(key::kEnter);
  form.read();
  EXPECT_EQ("abcdefgh", v);
}

}  // namespace

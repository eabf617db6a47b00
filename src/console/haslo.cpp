#include "console/haslo.h"

#include <algorithm>

#include "common/helpers.h"
#include "console/okno.h"
#include "platform/cp852.h"

namespace console {
namespace {

namespace key = platform::key;

// Colours of the entry bar: standard white on blue for the bar, its asterisks and the
// underscore; the one-character field bright blue on blue, with and without the focus.
constexpr std::string_view kBarColours = "W+/B+,B+/B+";

// The text without its trailing blanks.
std::string_view without_trailing_blanks(std::string_view text) {
  const auto last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// The bar for the text typed so far: an asterisk for each character up to the last
// non-blank one, the underscore on the cell of the next field, blanks behind; a full bar
// is all asterisks.
void draw_bar(Terminal& term, int row, int col, std::size_t width, const std::string& typed) {
  const std::size_t shown = without_trailing_blanks(typed).size();
  if (shown >= width) {
    term.say(row, col, std::string(width, '*'));
    return;
  }
  const long blanks = static_cast<long>(width) - static_cast<long>(typed.size()) - 1;
  term.say(row, col,
           std::string(shown, '*') + "_" + std::string(static_cast<std::size_t>(std::max(blanks, 0L)), ' '));
}

// Where a masked entry stands and what each of its positions takes.
struct Entry {
  int row = 0, col = 0;
  std::size_t width = 0;
  Mask mask;
};

std::string masked_entry(Terminal& term, Form& form, const Entry& entry) {
  const auto [row, col, width, mask] = entry;
  const Terminal::Batch batch(term);
  std::string typed;
  const ColourSet saved = term.colours();
  form.clear_gets();
  form.set_confirm(false);  // a one-position field ends its read when typed
  term.show_cursor({.visible = true, .large = false});
  term.set_colour(kBarColours);
  term.say(row, col, std::string(width, ' '));
  form.set_key_hook(key::kBackspace, CLEAR_GETS);

  while (typed.size() < width) {
    std::string z = " ";
    const std::size_t shown = without_trailing_blanks(typed).size();
    form.get(row, col + static_cast<int>(shown), z, mask);
    draw_bar(term, row, col, width, typed);
    const int ended_by = form.read();
    form.clear_gets();
    typed += z;
    if (ended_by == key::kBackspace) {
      // Out go the blank just appended and the character before it.
      typed.resize(typed.size() >= 2 ? typed.size() - 2 : 0);
    }
    draw_bar(term, row, col, width, typed);
    if (ended_by == key::kEnter || ended_by == key::kEsc) break;
  }

  form.remove_key_hook(key::kBackspace);
  term.set_colours(saved);
  typed.resize(width, ' ');
  term.hide_cursor();
  return typed;
}

// The access window: the message window, and an inner box for the entry.
using W = MessageWindow;
constexpr int kInnerTop = 18, kInnerLeft = 37, kInnerBottom = 20, kInnerRight = 65;
constexpr int kEntryRow = 19, kLabelCol = 38, kEntryCol = 50;

const std::string& ask_text() {
  static const std::string text = platform::cp852("      PODAJ  HASŁO  !");
  return text;
}
const std::string& wrong_text() {
  static const std::string text = platform::cp852("       ZŁE  HASŁO !");
  return text;
}
const std::string& label_text() {
  static const std::string text = platform::cp852("    HASŁO : ");
  return text;
}

}  // namespace

void CLEAR_GETS(Form& form) { form.clear_gets(); }

std::string GET_HASLO(Terminal& term, Form& form, int row, int col) {
  return masked_entry(term, form, {row, col, kHasloWidth, Mask::any(1)});
}

std::string GET_HHHHH(Terminal& term, Form& form, int row, int col) {
  return masked_entry(term, form, {row, col, kHhhhhWidth, Mask::capitals(1)});
}

bool access_code_matches(std::string_view entry, std::string_view code) {
  return common::upper(without_trailing_blanks(entry)) ==
         common::upper(without_trailing_blanks(code));
}

bool HASLO(Terminal& term, Form& form, std::string_view code) {
  const Terminal::Batch batch(term);
  const auto [cursor_row, cursor_col] = term.cursor();
  const Region saved = term.save(W::kTop, W::kLeft, W::kSavedBottom, W::kRight);
  form.clear_gets();
  term.hide_cursor();

  W::draw(term);
  term.set_colour("7+/0");
  term.say(W::kTextRow, 37, ask_text());
  term.set_colour("");
  term.clear(kInnerTop, kInnerLeft, kInnerBottom, kInnerRight);
  term.frame(kInnerTop, kInnerLeft, kInnerBottom, kInnerRight, FrameStyle::Single);
  term.set_colour("7+/0");
  term.say(kEntryRow, kLabelCol, label_text());

  std::string entry = GET_HHHHH(term, form, kEntryRow, kEntryCol);
  form.clear_gets();
  term.set_colour("");
  if (access_code_matches(entry, code)) {
    term.restore(saved);
    term.set_cursor(cursor_row, cursor_col);
    return true;
  }

  // Second attempt, in the same window.
  term.set_colour("7+/0");
  term.clear(W::kTextRow, W::kLeft + 1, W::kTextRow, W::kRight - 1);
  term.say(W::kTextRow, 39, wrong_text());
  term.out("\a");  // the bell, to the line output: the console ignores it
  term.say(kEntryRow, kLabelCol, label_text());
  entry = GET_HHHHH(term, form, kEntryRow, kEntryCol);
  form.clear_gets();
  term.set_colour("");
  term.restore(saved);
  term.set_cursor(cursor_row, cursor_col);
  return access_code_matches(entry, code);
}

}  // namespace console

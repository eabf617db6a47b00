/*
 * Reads typed values through fixed-width fields on the terminal. Mask turns a picture into a
 * template of editable and fixed positions and decides what each position accepts; EditBuffer
 * holds one field's text and cursor and turns each key into an edit or an Exit. Form keeps the
 * fields added by get, and read edits them in turn, moving by each field's Exit until one ends the
 * read. A key with a hook runs the hook instead of editing; a hook that calls clear_gets ends the
 * read with the current field restored. read drops every field when it returns, so each read needs
 * fresh get calls.
 */
#include "console/form.h"

#include <algorithm>
#include <utility>

namespace console {
namespace {

namespace key = platform::key;

// The template letters that mark an editable position; any other template character is shown as it
// stands, and the cursor skips it.
bool is_template(char t) {
  return t == 'X' || t == '!' || t == '9' || t == 'A' || t == 'N' || t == '#';
}
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only the ASCII letters change; every other byte comes back unchanged.
char capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// -- Mask ---------------------------------------------------------------------------------

Mask Mask::parse(std::string_view picture, std::size_t value_width) {
  Mask mask;
  // "@! 999" splits into the functions "!" and the template "999"; "@!" with no blank leaves an
  // empty picture, which then becomes value_width 'X's, as Mask::capitals relies on.
  if (picture.starts_with('@')) {
    const auto blank = picture.find(' ');
    const std::string_view functions = picture.substr(1, blank == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : blank - 1);
    mask.all_capitals_ = functions.find('!') != std::string_view::npos;
    picture = blank == std::string_view::npos ? std::string_view{} : picture.substr(blank + 1);
  }
  mask.template_ = picture.empty() ? std::string(value_width, 'X') : std::string(picture);
  return mask;
}

Mask Mask::any(std::size_t width) { return parse({}, width); }

Mask Mask::capitals(std::size_t width) { return parse("@!", width); }

bool Mask::editable(std::size_t pos) const {
  return pos < template_.size() && is_template(template_[pos]);
}

std::optional<char> Mask::accept(std::size_t pos, char c) const {
  if (!editable(pos)) return std::nullopt;
  const char t = template_[pos];
  // The capital is taken before the check, so the character stored is the capital.
  if (t == '!' || all_capitals_) c = capital(c);
  switch (t) {
    case '9': if (!is_digit(c)) return std::nullopt; break;
    case 'A': if (!is_letter(c)) return std::nullopt; break;
    case 'N': if (!is_letter(c) && !is_digit(c)) return std::nullopt; break;
    case '#':
      if (!is_digit(c) && c != ' ' && c != '+' && c != '-') return std::nullopt;
      break;
    default: break;
  }
  return c;
}

std::string Mask::format(std::string_view value) const {
  // A longer value is cut and a shorter one padded with blanks, then the fixed positions are
  // overwritten: template "99-99" with value "12345" gives "12-45".
  std::string text(value.substr(0, std::min(value.size(), template_.size())));
  text.resize(template_.size(), ' ');
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!editable(i)) text[i] = template_[i];
  return text;
}

std::size_t Mask::first() const {
  for (std::size_t i = 0; i < template_.size(); ++i)
    if (editable(i)) return i;
  // With no editable position this returns the width, which callers test against.
  return template_.size();
}

std::size_t Mask::last() const {
  for (std::size_t i = template_.size(); i-- > 0;)
    if (editable(i)) return i;
  return template_.size();
}

// -- EditBuffer ---------------------------------------------------------------------------

EditBuffer::EditBuffer(Mask mask, std::string_view value)
    : mask_(std::move(mask)), original_(mask_.format(value)), text_(original_) {
  home();
}

void EditBuffer::undo() {
  text_ = original_;
  home();
}

void EditBuffer::move_right() {
  // With no editable position to the right, the cursor stays where it is; move_left does the same
  // to the left.
  for (std::size_t p = pos_ + 1; p < mask_.width(); ++p)
    if (mask_.editable(p)) {
      pos_ = p;
      return;
    }
}

void EditBuffer::move_left() {
  for (std::size_t p = pos_; p-- > 0;)
    if (mask_.editable(p)) {
      pos_ = p;
      return;
    }
}

// Deletes the character at pos: the editable characters after it move one editable
// position to the left and a blank fills the last one; fixed characters stay.
void EditBuffer::delete_at(std::size_t pos) {
  if (!mask_.editable(pos)) return;
  // Template "99-99" with text "12-45", deleting at 0: '2' moves to 0, '4' to 1, '5' to 3, and a
  // blank fills 4, giving "24-5 ".
  std::size_t to = pos;
  for (std::size_t from = pos + 1; from < mask_.width(); ++from) {
    if (!mask_.editable(from)) continue;
    text_[to] = text_[from];
    to = from;
  }
  text_[to] = ' ';
}

Exit EditBuffer::apply(int k, bool confirm) {
  switch (k) {
    case key::kEnter: return Exit::Forward;
    case key::kDown:
    case key::kTab: return Exit::Down;
    case key::kUp:
    case key::kShiftTab: return Exit::Up;
    case key::kCtrlHome: return Exit::Top;
    // Each of these four keys ends the read at once and asks for the values to be written.
    case key::kPageUp:
    case key::kPageDown:
    case key::kCtrlW:
    case key::kCtrlEnd: return Exit::Write;
    case key::kEsc: return Exit::Escape;
    case key::kLeft: move_left(); return Exit::None;
    case key::kRight: move_right(); return Exit::None;
    case key::kHome: home(); return Exit::None;
    case key::kEnd: {
      // After the last character that is not a blank, or on the last position.
      if (mask_.first() >= mask_.width()) return Exit::None;  // nothing editable
      std::size_t end = mask_.first();
      for (std::size_t p = mask_.first(); p < mask_.width(); ++p)
        if (mask_.editable(p) && text_[p] != ' ') end = p;
      pos_ = end;
      // The cursor goes one past the last typed character; in a field of blanks it stays on the
      // first position.
      if (text_[end] != ' ') move_right();
      return Exit::None;
    }
    case key::kDelete: delete_at(pos_); return Exit::None;
    case key::kBackspace: {
      const std::size_t before = pos_;
      move_left();
      // On the first editable position move_left finds nothing, so nothing is deleted.
      if (pos_ != before) delete_at(pos_);
      return Exit::None;
    }
    case key::kCtrlU: undo(); return Exit::None;
    default: break;
  }
  // Only single-byte printable keys can be typed; any other key without a case above is ignored.
  if (k < 32 || k > 255) return Exit::None;
  const auto stored = mask_.accept(pos_, static_cast<char>(k));
  if (!stored) return Exit::None;
  text_[pos_] = *stored;
  // Filling the last position leaves the field, unless confirm is set, which keeps the cursor
  // there until a key ends the field.
  if (pos_ == mask_.last()) return confirm ? Exit::None : Exit::Forward;
  move_right();
  return Exit::None;
}

// -- Form ---------------------------------------------------------------------------------

void Form::get(int row, int col, std::string& value, const Mask& mask, Rule valid) {
  const ColourSet& colours = term_.colours();
  // The field keeps a pointer to the caller's string, so the string must outlive the read; its
  // colours are those in effect when get is called.
  Field field{row, col, &value, mask, std::move(valid), colours.enhanced, colours.unselected};
  show(field, field.mask.format(value), Look::Unselected);
  fields_.push_back(std::move(field));
}

void Form::get(int row, int col, std::string& value, std::string_view picture, Rule valid) {
  get(row, col, value, Mask::parse(picture, value.size()), std::move(valid));
}

void Form::show(const Field& field, std::string_view text, Look look) {
  term_.put(field.row, field.col, text, look == Look::Selected ? field.enhanced : field.unselected);
}

bool Form::post_validate(const Field& field, const EditBuffer& buffer) {
  // A value that failed its rule before was assigned already; compare with it as well.
  if (buffer.changed() || buffer.text() != field.mask.format(*field.value)) {
    *field.value = buffer.text();
    updated_ = true;
  }
  // The value is stored before the rule is checked, so a value that fails it is already assigned;
  // a field without a rule always passes.
  return !field.valid || field.valid(*field.value);
}

void Form::clear_gets() {
  if (reading_) {
    killed_ = true;  // the read drops the fields when it returns
    return;
  }
  fields_.clear();
}

Exit Form::edit_field(const Field& field, const std::string& on_focus) {
  EditBuffer buffer(field.mask, on_focus);
  Exit exit = Exit::None;
  while (exit == Exit::None) {
    show(field, buffer.text(), Look::Selected);
    term_.set_cursor(field.row, field.col + static_cast<int>(buffer.pos()));
    const std::optional<int> k = term_.wait_key(std::nullopt);
    last_key_ = k ? *k : key::kEsc;  // no key can ever come: leave as with Esc
    if (const auto hook = hooks_.find(last_key_); k && hook != hooks_.end()) {
      const KeyHook run = hook->second;  // the hook may replace itself
      run(*this);
      // A hook that cleared the fields ends this field at once with Exit::None; otherwise the
      // field is redrawn and waits for the next key.
      if (killed_) break;
      continue;
    }
    exit = buffer.apply(last_key_, confirm_);
    if (exit == Exit::Escape) {
      // Esc puts back the value the field had when it took the focus and, through move_on, ends
      // the read.
      buffer.undo();
      *field.value = on_focus;
    } else if (exit != Exit::None && !post_validate(field, buffer)) {
      exit = Exit::None;  // the rule keeps the focus here
    }
  }
  return exit;
}

bool Form::move_on(Exit exit, std::size_t& current) const {
  // True when the read ends: Forward past the last field, Write, Escape. With three fields,
  // Forward on the third makes current 3 and ends it; Down on the third stays there.
  switch (exit) {
    case Exit::Forward:
      return ++current == fields_.size();
    case Exit::Down:
      if (current + 1 < fields_.size()) ++current;
      return false;
    case Exit::Up:
      if (current > 0) --current;
      return false;
    case Exit::Top: current = 0; return false;
    default: return true;
  }
}

int Form::read() {
  updated_ = false;
  killed_ = false;
  // With no fields the key of the previous read is returned again.
  if (fields_.empty()) return last_key_;
  reading_ = true;
  const Terminal::Batch batch(term_);  // the screen is shown at each key wait
  // The operator sees where typing goes: the cursor shows in the field being edited for
  // as long as the read runs, and is as it was afterwards.
  const bool cursor_was_visible = term_.cursor_visible();
  const bool cursor_was_large = term_.image().cursor_large;
  term_.show_cursor({.visible = true, .large = cursor_was_large});
  std::size_t current = 0;
  for (bool done = false; !done;) {
    const Field field = fields_[current];  // a copy: a key hook may change the form
    const std::string on_focus = *field.value;
    const Exit exit = edit_field(field, on_focus);
    if (killed_) {
      *field.value = on_focus;
      show(field, field.mask.format(on_focus), Look::Unselected);
      break;
    }
    show(field, field.mask.format(*field.value), Look::Unselected);
    done = move_on(exit, current);
  }
  reading_ = false;
  killed_ = false;
  // Every field is dropped after each read, so the next read needs new get calls.
  fields_.clear();
  term_.show_cursor({.visible = cursor_was_visible, .large = cursor_was_large});
  return last_key_;
}

}  // namespace console

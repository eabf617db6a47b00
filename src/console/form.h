// Form input: edit fields placed at screen positions, each bound to a text of the run,
// and the modal read that lets the user edit them one after the other.
//
// A field shows its value as soon as it is placed, in the unselected colour of the colour
// set in force at that moment; the field that has the focus during a read is shown in the
// enhanced colour. The value moves into the bound text when the user leaves the field
// (not on Esc), so the run sees it at once.
//
// Keys during a read:
//   characters 32-255   typed over the character under the cursor (overwrite), when the
//                       mask position takes them; the cursor then skips fixed characters.
//                       Typing the last position leaves the field forward, unless confirm
//                       mode is on.
//   Left, Right, Home, End, Backspace, Del, Ctrl+U   edit inside the field (Ctrl+U undoes
//                       the changes made to it since it got the focus)
//   Enter, Down, Tab    next field; Enter (or typing the last position) on the last field
//                       ends the read; Down and Tab stay on the last field
//   Up, Shift+Tab       previous field (the first stays)
//   Ctrl+Home           first field
//   Page Up, Page Down, Ctrl+W, Ctrl+End   end the read
//   Esc                 undoes the change to the current field and ends the read
// A field whose validation rule fails keeps the focus until the rule passes or Esc is
// pressed. A key hook installed for a key runs instead of that key's editing; it may end
// the read with Form::clear_gets().
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal.h"

namespace console {

/// An edit mask ("picture"): one template character per position of the field.
///   X  any character           !  any character, letters a-z turned into capitals
///   9  a digit                 A  a letter            N  a letter or a digit
///   #  a digit, blank, + or -
/// Every other character is fixed: it is part of the value, shown, and skipped by the
/// cursor. A picture may begin with the function "@!" (all letters in capitals), followed
/// by a blank and the template; without a template the field is as wide as its value.
class Mask {
 public:
  /// Parses a picture; value_width is the width of a field whose picture has no template.
  static Mask parse(std::string_view picture, std::size_t value_width);
  /// width positions that take any character.
  static Mask any(std::size_t width);
  /// width positions that take any character, letters turned into capitals.
  static Mask capitals(std::size_t width);

  std::size_t width() const { return template_.size(); }
  bool editable(std::size_t pos) const;
  /// The character as stored when typed at pos; none when the position refuses it.
  std::optional<char> accept(std::size_t pos, char c) const;
  /// The value as the field shows it: padded or cut to the width, fixed characters put in.
  std::string format(std::string_view value) const;
  /// First and last editable positions (width() when there is none).
  std::size_t first() const;
  std::size_t last() const;

 private:
  std::string template_;
  bool all_capitals_ = false;
};

/// How a key left the field that had the focus.
enum class Exit {
  None,      ///< the key was an edit; the field keeps the focus
  Forward,   ///< Enter, or the last position typed without confirm mode
  Down,      ///< Down arrow, Tab
  Up,        ///< Up arrow, Shift+Tab
  Top,       ///< Ctrl+Home
  Write,     ///< Page Up, Page Down, Ctrl+W, Ctrl+End: the read ends
  Escape,    ///< Esc: the change is undone and the read ends
};

/// The editing state of one field: its text as shown and the cursor. Knows nothing of the
/// screen, so that the key rules can be tested by themselves.
class EditBuffer {
 public:
  EditBuffer(Mask mask, std::string_view value);
  const std::string& text() const { return text_; }
  std::size_t pos() const { return pos_; }
  bool changed() const { return text_ != original_; }
  /// Applies one key; confirm: typing the last position does not leave the field.
  Exit apply(int key, bool confirm);
  /// Back to the text the field had when the buffer was made.
  void undo();
  /// Puts the cursor at the first editable position.
  void home() { pos_ = mask_.first(); }

 private:
  void move_right();
  void move_left();
  void delete_at(std::size_t pos);

  Mask mask_;
  std::string original_;
  std::string text_;
  std::size_t pos_ = 0;
};

class Form {
 public:
  /// Answers whether a field's value may be left.
  using Rule = std::function<bool(const std::string& value)>;
  /// Runs for a key during a read, instead of that key's editing.
  using KeyHook = std::function<void(Form&)>;

  explicit Form(Terminal& term) : term_(term) {}
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  /// Places an edit field for value at (row, col) and shows it. The text must outlive the
  /// field (until the next read has ended or clear_gets()).
  void get(int row, int col, std::string& value, const Mask& mask, Rule valid = {});
  /// The same with a picture such as "!!.!!"; an empty picture: as wide as the value.
  void get(int row, int col, std::string& value, std::string_view picture = {},
           Rule valid = {});
  std::size_t fields() const { return fields_.size(); }

  /// The modal read over the placed fields, in the order they were placed. Ends as the
  /// header describes, or when no key can ever come (no terminal), which counts as Esc.
  /// Afterwards the form has no fields; they stay shown in the unselected colour.
  /// Answers the key that ended the read.
  int read();
  /// The key that ended the last read.
  int last_key() const { return last_key_; }
  /// True when the last read changed a value.
  bool updated() const { return updated_; }

  /// Drops every field. Inside a read (from a key hook) the read ends at once as an
  /// escape, the current field keeping the value it had.
  void clear_gets();

  /// Confirm mode: typing the last position of a field does not leave it; Enter must.
  void set_confirm(bool on) { confirm_ = on; }
  bool confirm() const { return confirm_; }

  void set_key_hook(int key, KeyHook hook) { hooks_[key] = std::move(hook); }
  void remove_key_hook(int key) { hooks_.erase(key); }

 private:
  struct Field {
    int row = 0, col = 0;
    std::string* value = nullptr;
    Mask mask;
    Rule valid;
    std::uint8_t enhanced = 0x70;
    std::uint8_t unselected = 0x70;
  };
  /// A field in the enhanced colour while it is edited, else in the unselected one.
  enum class Look { Unselected, Selected };
  void show(const Field& field, std::string_view text, Look look);
  /// Assigns the buffer to the field when it changed and checks the rule.
  bool post_validate(const Field& field, const EditBuffer& buffer);
  /// Edits one field until a key leaves it (or a key hook ends the read: killed_); the
  /// field's text holds what it had on focus after Esc.
  Exit edit_field(const Field& field, const std::string& on_focus);
  /// Moves `current` as the way the field was left says; true when the read ends.
  bool move_on(Exit exit, std::size_t& current) const;

  Terminal& term_;
  std::vector<Field> fields_;
  std::map<int, KeyHook> hooks_;
  bool confirm_ = false;
  bool reading_ = false;
  bool killed_ = false;
  int last_key_ = 0;
  bool updated_ = false;
};

}  // namespace console

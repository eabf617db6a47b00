/*
 * Keeps the screen as a grid in memory and passes it to the platform console. Each drawing call
 * holds a Batch and marks the grid changed, and the console is shown the grid once, when the
 * outermost Batch ends. Colour settings are parsed into the five-slot set that drawing takes its
 * attributes from. Line output writes at the cursor with wrapping and scrolling, and gathers its
 * characters into a pending line. That line goes to the transcript at a newline, at a transcribed
 * say(), or at a refresh.
 */
#include "console/terminal.h"

#include <algorithm>
#include <cctype>

namespace console {
namespace {

constexpr std::uint8_t kBell = 7;

// The eight characters of a frame: top-left, top, top-right, right, bottom-right, bottom,
// bottom-left, left.
constexpr std::uint8_t kDoubleFrame[8] = {0xC9, 0xCD, 0xBB, 0xBA, 0xBC, 0xCD, 0xC8, 0xBA};
constexpr std::uint8_t kSingleFrame[8] = {0xDA, 0xC4, 0xBF, 0xB3, 0xD9, 0xC4, 0xC0, 0xB3};

// One colour of an entry: letters N B G R W adding up, or a decimal number.
int parse_colour(std::string_view text) {
  int value = 0;
  bool digits = false;
  int number = 0;
  for (char c : text) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
      case 'B': value |= 1; break;
      case 'G': value |= 2; break;
      case 'R': value |= 4; break;
      case 'W': value |= 7; break;
      default:
        if (c >= '0' && c <= '9') {
          digits = true;
          number = number * 10 + (c - '0');
        }
    }
  }
  // Digits, when there are any, win over letters, and letters other than B G R W add nothing.
  // Examples: "W" gives 7, "12" gives 12, and "20" gives 4 after the mask.
  return (digits ? number : value) & 0x0F;
}

std::uint8_t parse_entry(std::string_view entry) {
  // A '+' on either side of the slash brightens the foreground, so "W/B+" and "W+/B" both give
  // 0x1F.
  const bool bright = entry.find('+') != std::string_view::npos;
  const auto slash = entry.find('/');
  const int fg = parse_colour(entry.substr(0, slash));
  // Without a slash the whole entry is the foreground and the background is 0.
  const int bg = slash == std::string_view::npos ? 0 : parse_colour(entry.substr(slash + 1));
  return static_cast<std::uint8_t>((bg & 0x0F) << 4 | ((fg | (bright ? 8 : 0)) & 0x0F));
}

}  // namespace

ColourSet apply_colour_setting(ColourSet set, std::string_view setting) {
  // An empty setting, or one of blanks only, gives the defaults, whatever the set held before.
  if (setting.find_first_not_of(' ') == std::string_view::npos) return ColourSet{};
  std::uint8_t* slots[5] = {&set.standard, &set.enhanced, &set.border, &set.background,
                            &set.unselected};
  std::size_t entries = 0;
  std::size_t start = 0;
  while (true) {
    const auto comma = setting.find(',', start);
    // When no comma is left, the count runs past the end and substr takes the rest of the setting.
    std::string_view entry = setting.substr(start, comma - start);
    // Only the first five entries reach a slot. A blank entry leaves its slot unchanged but still
    // counts.
    if (entries < 5 && entry.find_first_not_of(' ') != std::string_view::npos)
      *slots[entries] = parse_entry(entry);
    ++entries;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Example: "W+/B+,B+/B+" has two entries, giving standard 0x1F, enhanced 0x19 and unselected
  // copied as 0x19. One, four or five entries leave unselected alone.
  if (entries == 2 || entries == 3) set.unselected = set.enhanced;
  return set;
}

std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return shown;
}

Terminal::Terminal(platform::Console& console) : console_(console) {}

void Terminal::changed() { dirty_ = true; }

void Terminal::release() {
  // Only the end of the outermost Batch presents the grid, and only when something changed since
  // the last present.
  if (--held_ > 0 || !dirty_) return;
  dirty_ = false;
  console_.present(image_);
}

std::string Terminal::row_text(int row) const {
  std::string text;
  for (int col = 0; col < kCols; ++col) text.push_back(static_cast<char>(image_.at(row, col).ch));
  return text;
}

void Terminal::set_colour(std::string_view setting) {
  colours_ = apply_colour_setting(colours_, setting);
}

void Terminal::put(int row, int col, std::string_view text, std::uint8_t attr) {
  // A row off the screen writes nothing. Columns left of 0 are skipped, and the first column at
  // kCols ends the write.
  if (row < 0 || row >= kRows) return;
  const Batch batch(*this);
  changed();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = col + static_cast<int>(i);
    if (c < 0) continue;
    if (c >= kCols) break;
    image_.at(row, c) = {static_cast<std::uint8_t>(text[i]), attr};
  }
}

void Terminal::say(int row, int col, std::string_view text) {
  const Batch batch(*this);
  put(row, col, text, colours_.standard);
  // Unlike put(), the text also goes to the transcript, and the cursor lands after it; set_cursor
  // clamps that to the last column.
  transcribe(text);
  set_cursor(row, col + static_cast<int>(text.size()));
}

void Terminal::clear(int top, int left, int bottom, int right) {
  const Batch batch(*this);
  changed();
  // The rectangle is clipped to the screen, so one that lies partly off it clears only its visible
  // part.
  for (int r = std::max(top, 0); r <= std::min(bottom, kRows - 1); ++r)
    for (int c = std::max(left, 0); c <= std::min(right, kCols - 1); ++c)
      image_.at(r, c) = {' ', colours_.standard};
}

void Terminal::clear_screen() {
  const Batch batch(*this);
  clear(0, 0, kRows - 1, kCols - 1);
  set_cursor(0, 0);
}

void Terminal::frame(int top, int left, int bottom, int right, FrameStyle style) {
  const std::uint8_t* ch = style == FrameStyle::Double ? kDoubleFrame : kSingleFrame;
  const std::uint8_t a = colours_.standard;
  const Batch batch(*this);
  changed();
  auto set = [&](int r, int c, std::uint8_t byte) {
    if (r >= 0 && r < kRows && c >= 0 && c < kCols) image_.at(r, c) = {byte, a};
  };
  // With top == bottom only the middle character is drawn along the row, with no corners.
  if (top == bottom) {  // a one-row frame is a horizontal line
    for (int c = left; c <= right; ++c) set(top, c, ch[1]);
    return;
  }
  for (int c = left + 1; c < right; ++c) {
    set(top, c, ch[1]);
    set(bottom, c, ch[5]);
  }
  // Edges and sides stop one cell short of each corner, and the four corners follow.
  for (int r = top + 1; r < bottom; ++r) {
    set(r, right, ch[3]);
    set(r, left, ch[7]);
  }
  set(top, left, ch[0]);
  set(top, right, ch[2]);
  set(bottom, right, ch[4]);
  set(bottom, left, ch[6]);
}

Region Terminal::save(int top, int left, int bottom, int right) const {
  // Cells are taken row by row, left to right. restore() reads them back in the same order, so a
  // Region belongs to the rectangle it was saved from.
  Region region{top, left, bottom, right, {}};
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) region.cells.push_back(image_.at(r, c));
  return region;
}

void Terminal::restore(const Region& region) {
  const Batch batch(*this);
  changed();
  std::size_t i = 0;
  for (int r = region.top; r <= region.bottom; ++r)
    for (int c = region.left; c <= region.right; ++c) image_.at(r, c) = region.cells[i++];
}

void Terminal::set_cursor(int row, int col) {
  // Any explicit move cancels a pending wrap, so the next out() writes at the new position.
  wrap_pending_ = false;
  row = std::clamp(row, 0, kRows - 1);
  col = std::clamp(col, 0, kCols - 1);
  // An unchanged position marks nothing, so it causes no present.
  if (row == image_.cursor_row && col == image_.cursor_col) return;
  const Batch batch(*this);
  changed();
  image_.cursor_row = row;
  image_.cursor_col = col;
}

void Terminal::show_cursor(CursorLook look) {
  if (look.visible == image_.cursor_visible && look.large == image_.cursor_large) return;
  const Batch batch(*this);
  changed();
  image_.cursor_visible = look.visible;
  image_.cursor_large = look.large;
}

void Terminal::scroll_up() {
  // Moves every row up one and drops row 0. The callers have already marked the grid changed.
  std::copy(image_.cells.begin() + kCols, image_.cells.end(), image_.cells.begin());
  for (int c = 0; c < kCols; ++c) image_.at(kRows - 1, c) = {' ', colours_.standard};
}

void Terminal::out(std::string_view text) {
  if (!output_on_) return;
  const Batch batch(*this);
  changed();
  int row = image_.cursor_row;
  // After a row filled to the right edge the cursor stays on its last cell; the next
  // character goes to the start of the next row, as within one text.
  int col = wrap_pending_ ? kCols : image_.cursor_col;
  // Example: with the cursor at column 78, out("abc") puts a at 78 and b at 79, and c starts the
  // next row at column 0. With "ab" alone col ends at 80, the cursor stays at 79, and
  // wrap_pending_ carries the wrap into the next call.
  for (char ch : text) {
    if (static_cast<std::uint8_t>(ch) == kBell) continue;
    if (col >= kCols) {
      col = 0;
      if (++row >= kRows) {
        scroll_up();
        row = kRows - 1;
      }
    }
    image_.at(row, col++) = {static_cast<std::uint8_t>(ch), colours_.standard};
    // Kept for the transcript until a newline, a transcribed say() or a refresh hands it over.
    pending_line_.push_back(ch);
  }
  image_.cursor_row = row;
  image_.cursor_col = std::min(col, kCols - 1);
  wrap_pending_ = col >= kCols;
}

void Terminal::out_newline(std::string_view text) {
  if (!output_on_) return;
  const Batch batch(*this);
  changed();
  // The finished line reaches the transcript before the cursor leaves it.
  flush_line_transcript();
  if (image_.cursor_row >= kRows - 1) {
    scroll_up();
    image_.cursor_row = kRows - 1;
  } else {
    ++image_.cursor_row;
  }
  image_.cursor_col = 0;
  wrap_pending_ = false;
  out(text);
}

void Terminal::transcribe(std::string_view text) {
  // Blank texts add nothing to the transcript. Pending line output is flushed first so the
  // transcript keeps screen order, and trailing blanks are trimmed.
  if (text.find_first_not_of(' ') == std::string_view::npos) return;
  flush_line_transcript();
  const auto last = text.find_last_not_of(' ');
  console_.transcript(text.substr(0, last + 1));
}

void Terminal::flush_line_transcript() {
  if (pending_line_.find_first_not_of(' ') != std::string::npos) console_.transcript(pending_line_);
  pending_line_.clear();
}

void Terminal::refresh() {
  flush_line_transcript();
  // Presents even while a Batch is held, which is how wait_key shows the screen before it blocks.
  dirty_ = false;
  console_.present(image_);
}

std::optional<int> Terminal::wait_key(std::optional<int> limit_ms) {
  refresh();
  return console_.wait_key(limit_ms);
}

void Terminal::hand_over(const std::function<void()>& run) {
  refresh();
  console_.suspend();
  run();
  // The outside program may have moved the cursor, so a pending wrap no longer applies. When
  // resume reports no position, the cursor stays where it was.
  wrap_pending_ = false;
  if (auto pos = console_.resume()) set_cursor(pos->first, pos->second);
}

}  // namespace console

/*
 * Turns raw keyboard bytes into key codes and a screen grid into ANSI terminal output, with no
 * system calls. decode_key looks at the first byte and hands ESC [ to decode_csi, ESC O to
 * decode_ss3, and bytes of 0x80 and above to decode_utf8. Each returns the bytes it used, or
 * Incomplete while more_may_come lets it wait. render compares the previous ScreenImage with the
 * current one, and scroll_up shifts that previous image along with the terminal.
 */
#include "platform/posix/ansi.h"

#include <array>

#include "platform/cp852.h"

namespace platform::posix {
namespace {

constexpr char kEsc = '\x1b';
constexpr unsigned char kDel = 0x7F;

// The PC console colour numbers (blue is 1, red 4) in ANSI order (red is 1, blue 4).
constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

// The glyphs the PC console shows for the control bytes 0x00-0x1F.
constexpr std::array<const char*, 32> kControlGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

Decoded key_of(int k, std::size_t used) { return {Decoded::Key, k, used}; }
Decoded ignored(std::size_t used) { return {Decoded::Ignored, 0, used}; }

// Modifier parameter of a sequence such as ESC [ 1 ; 5 H: 1 + (shift 1, alt 2, ctrl 4).
bool has_ctrl(int modifier) { return modifier > 1 && ((modifier - 1) & 4) != 0; }

// The key of a CSI sequence from its numbers and its final byte.
std::optional<int> csi_key(int n1, int modifier, char final_byte) {
  namespace k = platform::key;
  // Example: ESC [ 1 ; 5 C has modifier 5, and (5 - 1) & 4 is 4, so ctrl is true and the key is
  // kCtrlRight.
  const bool ctrl = has_ctrl(modifier);
  switch (final_byte) {
    case 'A': return k::kUp;
    case 'B': return k::kDown;
    case 'C': return ctrl ? k::kCtrlRight : k::kRight;
    case 'D': return ctrl ? k::kCtrlLeft : k::kLeft;
    case 'H': return ctrl ? k::kCtrlHome : k::kHome;
    case 'F': return ctrl ? k::kCtrlEnd : k::kEnd;
    case 'Z': return k::kShiftTab;
    case '~':
    case '^':  // rxvt writes ^ for the Ctrl variants
    case '$': {  // ... and $ for the Shift ones
      // A '^' final byte means Ctrl whatever the modifier says; '$' adds nothing, so the Shift
      // variants map like the plain keys.
      const bool c = ctrl || final_byte == '^';
      // Example: ESC [ 5 ~ gives n1 5 and kPageUp; an unknown number gives nullopt, and the caller
      // then drops the whole sequence.
      switch (n1) {
        case 1:
        case 7: return c ? k::kCtrlHome : k::kHome;
        case 4:
        case 8: return c ? k::kCtrlEnd : k::kEnd;
        case 2: return k::kInsert;
        case 3: return k::kDelete;
        case 5: return k::kPageUp;
        case 6: return k::kPageDown;
        default: return std::nullopt;
      }
    }
    default: return std::nullopt;
  }
}

// Precondition: bytes begins with ESC '['; decode_key checks this before calling.
Decoded decode_csi(std::string_view bytes, bool more_may_come) {
  // ESC [ parameters (0x30-0x3F) intermediates (0x20-0x2F) final byte (0x40-0x7E).
  std::size_t i = 2;
  if (bytes.size() > 2 && bytes[2] == '[') {  // Linux console function keys: ESC [ [ A
    // With the input quiet after only ESC [ [, just the Esc is reported; the '[' bytes then decode
    // as ordinary keys on the next calls.
    if (bytes.size() < 4) return more_may_come ? Decoded{} : key_of(platform::key::kEsc, 1);
    return ignored(4);
  }
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x40 && b <= 0x7E) break;
    // A byte outside the CSI ranges means ESC did not start a sequence: only the Esc is used, so
    // the bytes after it still reach the user as keys.
    if (b < 0x20 || b > 0x3F) return key_of(platform::key::kEsc, 1);  // not a sequence
    ++i;
  }
  // No final byte has arrived yet.
  if (i == bytes.size()) return more_may_come ? Decoded{} : key_of(platform::key::kEsc, 1);
  int numbers[2] = {0, 0};
  int which = 0;
  bool seen[2] = {false, false};
  for (std::size_t p = 2; p < i; ++p) {
    const char c = bytes[p];
    if (c >= '0' && c <= '9') {
      // The number stops growing at 1000 or more, so long digit runs cannot overflow: "12345"
      // stops at 1234.
      if (numbers[which] < 1000) numbers[which] = numbers[which] * 10 + (c - '0');
      seen[which] = true;
    } else if (c == ';') {
      // Only the first two parameters count; a third ends the scan.
      if (which == 1) break;
      which = 1;
    }
  }
  // A missing number counts as 1: ESC [ H is a plain Home, and ESC [ ; 5 H is n1 1 with modifier
  // 5, which is Ctrl+Home.
  const int n1 = seen[0] ? numbers[0] : 1;
  const int modifier = seen[1] ? numbers[1] : 1;
  // The bytes used run through the final byte, i + 1 in all.
  if (const auto k = csi_key(n1, modifier, bytes[i])) return key_of(*k, i + 1);
  return ignored(i + 1);
}

// An SS3 key is always three bytes, ESC O and one letter; any other letter drops all three.
Decoded decode_ss3(std::string_view bytes, bool more_may_come) {
  namespace k = platform::key;
  if (bytes.size() < 3) return more_may_come ? Decoded{} : key_of(k::kEsc, 1);
  switch (bytes[2]) {
    case 'A': return key_of(k::kUp, 3);
    case 'B': return key_of(k::kDown, 3);
    case 'C': return key_of(k::kRight, 3);
    case 'D': return key_of(k::kLeft, 3);
    case 'H': return key_of(k::kHome, 3);
    case 'F': return key_of(k::kEnd, 3);
    case 'M': return key_of(k::kEnter, 3);  // Enter of the keypad
    default: return ignored(3);
  }
}

// The lead byte ranges leave out C0, C1 and F5 to FF. Example: C3 A9 gives cp (0x03 << 6) | 0x29 =
// 0xE9, which is then looked up in code page 852.
Decoded decode_utf8(std::string_view bytes, bool more_may_come) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return ignored(1);  // a stray continuation byte or an invalid lead byte
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A sequence cut short while the input is quiet drops the i bytes seen so far.
    if (i >= bytes.size()) return more_may_come ? Decoded{} : ignored(i);
    const auto b = static_cast<unsigned char>(bytes[i]);
    // A byte that is not a continuation ends the sequence; only the bytes before it are dropped,
    // so that byte is decoded afresh on the next call.
    if ((b & 0xC0) != 0x80) return ignored(i);
    cp = cp << 6 | (b & 0x3F);
  }
  const std::uint8_t byte = cp852_of_unicode(cp);
  if (cp < 0x80 || byte == '?') return ignored(length);  // overlong, or not in the code page
  return key_of(byte, length);
}

// Writes one, two or three bytes by code point range; for example 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The program counts rows and columns from 0, the terminal from 1, so move_to(0, 0) gives ESC
// [1;1H.
std::string move_to(int row, int col) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

}  // namespace

Decoded decode_key(std::string_view bytes, bool more_may_come) {
  // Empty input is Incomplete and uses no bytes.
  if (bytes.empty()) return {};
  const auto b = static_cast<unsigned char>(bytes[0]);
  if (b == static_cast<unsigned char>(kEsc)) {
    if (bytes.size() == 1) return more_may_come ? Decoded{} : key_of(platform::key::kEsc, 1);
    if (bytes[1] == '[') return decode_csi(bytes, more_may_come);
    if (bytes[1] == 'O') return decode_ss3(bytes, more_may_come);
    return key_of(platform::key::kEsc, 1);  // Esc, and then another key
  }
  // These checks come before the plain ASCII case, so 0x7F and 0x08 both become kBackspace, and CR
  // and LF both become kEnter.
  if (b == kDel || b == 0x08) return key_of(platform::key::kBackspace, 1);
  if (b == '\r' || b == '\n') return key_of(platform::key::kEnter, 1);
  // Every other ASCII byte, control bytes included, is its own key code.
  if (b < 0x80) return key_of(b, 1);
  return decode_utf8(bytes, more_may_come);
}

std::optional<std::pair<std::pair<int, int>, std::size_t>> parse_cursor_report(
    std::string_view bytes) {
  // Six bytes is the shortest report, ESC [ 1 ; 1 R.
  if (bytes.size() < 6 || bytes[0] != kEsc || bytes[1] != '[') return std::nullopt;
  int numbers[2] = {0, 0};
  int which = 0;
  bool digits = false;
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c >= '0' && c <= '9') {
      if (numbers[which] > 10000) return std::nullopt;
      numbers[which] = numbers[which] * 10 + (c - '0');
      digits = true;
    } else if (c == ';' && which == 0 && digits) {
      which = 1;
      digits = false;
    } else if (c == 'R' && which == 1 && digits) {
      // Example: ESC [ 5 ; 12 R gives (4, 11) and 7 bytes used.
      return std::make_pair(std::make_pair(numbers[0] - 1, numbers[1] - 1), i + 1);
    } else {
      return std::nullopt;
    }
  }
  // Bytes that end before the 'R' count as no report.
  return std::nullopt;
}

// The low nibble is the foreground and the high nibble the background; 8 to 15 use the bright
// codes. Example: attr 0x1E gives fg 14, kAnsiOfPc[6] = 3, so 93, and bg 1, kAnsiOfPc[1] = 4, so
// 44. The leading 0 resets any other attributes.
std::string sgr_of_attr(std::uint8_t attr) {
  const int fg = attr & 0x0F;
  const int bg = attr >> 4 & 0x0F;
  const int fg_code = fg < 8 ? 30 + kAnsiOfPc[static_cast<std::size_t>(fg)]
                             : 90 + kAnsiOfPc[static_cast<std::size_t>(fg - 8)];
  const int bg_code = bg < 8 ? 40 + kAnsiOfPc[static_cast<std::size_t>(bg)]
                             : 100 + kAnsiOfPc[static_cast<std::size_t>(bg - 8)];
  return "\x1b[0;" + std::to_string(fg_code) + ";" + std::to_string(bg_code) + "m";
}

std::string glyph_of_cell(std::uint8_t byte) {
  if (byte < 0x20) return kControlGlyphs[byte];
  if (byte == kDel) return "⌂";
  std::string out;
  append_utf8(out, unicode_of_cp852(byte));
  return out;
}

std::string scroll_up(ScreenImage& before, int k) {
  constexpr Cell kUnknown{0, 0xFF};
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) before.at(r, c) = r + k < kRows ? before.at(r + k, c) : kUnknown;
  // The line feeds leave the terminal cursor on the last row at column 0, where move_to put it.
  before.cursor_row = kRows - 1;
  before.cursor_col = 0;
  // A line feed on the last row scrolls the terminal, in the normal colours.
  return "\x1b[0m" + move_to(kRows - 1, 0) + std::string(static_cast<std::size_t>(k), '\n');
}

std::string render(const ScreenImage* before, const ScreenImage& now) {
  std::string cells;
  // With no previous image: reset the colours, home the cursor and clear the screen.
  if (!before) cells = "\x1b[0m\x1b[H\x1b[2J";
  int attr = -1;          // attribute in force on the terminal; -1 unknown
  int row_at = -1, col_at = -1;  // where the terminal cursor stands; -1 unknown
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const Cell& cell = now.at(r, c);
      // A skipped cell leaves col_at behind. Example: after writing (0,3), col_at is 4; if (0,4)
      // is skipped, (0,5) needs a move.
      if (before && before->at(r, c) == cell) continue;
      if (r != row_at || c != col_at) cells += move_to(r, c);
      if (cell.attr != attr) {
        cells += sgr_of_attr(cell.attr);
        attr = cell.attr;
      }
      cells += glyph_of_cell(cell.ch);
      row_at = r;
      col_at = c + 1;
      if (col_at == kCols) row_at = -1;  // the terminal may wrap or stay: move next time
    }
  }
  std::string out;
  const bool visible_changed = !before || before->cursor_visible != now.cursor_visible;
  if (!cells.empty()) {
    // Written before the cells but only when there are some; the visibility step below shows the
    // cursor again when now.cursor_visible asks for it.
    out += "\x1b[?25l";  // no cursor flying over the screen while it is drawn
    out += cells;
  }
  const bool cursor_moved = !before || before->cursor_row != now.cursor_row ||
                            before->cursor_col != now.cursor_col;
  // Drawing leaves the terminal cursor after the last cell written, so it is placed again whenever
  // cells were written.
  if (!cells.empty() || cursor_moved) out += move_to(now.cursor_row, now.cursor_col);
  if (!before || before->cursor_large != now.cursor_large)
    out += now.cursor_large ? "\x1b[2 q" : "\x1b[4 q";  // steady block / steady underline
  if (!cells.empty() || visible_changed) out += now.cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
  return out;
}

}  // namespace platform::posix

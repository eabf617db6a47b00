// The pure parts of the Linux terminal console: bytes from the keyboard to key codes, and
// the screen grid to ANSI output. No system calls here, so both are tested as tables.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace platform::posix {

/// What the first bytes of the keyboard input mean.
struct Decoded {
  enum Status {
    Key,         ///< one key, `key`, made of the first `used` bytes
    Ignored,     ///< the first `used` bytes mean no key this program knows; drop them
    Incomplete,  ///< the bytes may be the start of a longer sequence: wait for more
  };
  Status status = Incomplete;
  int key = 0;
  std::size_t used = 0;
};

/// Decodes the first key of the input bytes. Characters arrive as UTF-8 and come out as
/// code page 852 bytes; sequences of the common terminals give the key codes of
/// platform::key; Backspace is 8 whether the terminal sends 0x7F or 0x08, Enter is 13
/// for CR and for LF. `more_may_come` false means the input has gone quiet: a lone Esc
/// is then the Esc key, not the start of a sequence.
Decoded decode_key(std::string_view bytes, bool more_may_come);

/// The cursor position report ESC [ row ; col R at the start of the bytes: the 0-based
/// (row, col) and the bytes used; none when the bytes do not begin with a report.
std::optional<std::pair<std::pair<int, int>, std::size_t>> parse_cursor_report(
    std::string_view bytes);

/// The bytes that turn a terminal showing `before` (none: unknown contents) into one
/// showing `now`: only the cells that differ are written, each run preceded by a cursor
/// move and, where the attribute changes, the colours; then the cursor position, its
/// visibility and shape.
std::string render(const ScreenImage* before, const ScreenImage& now);

/// The bytes that scroll the terminal up by k rows, new rows blank in the normal colours;
/// `before` is shifted likewise, its new rows marked unknown so that the next render
/// draws them. Scrolling the terminal itself, rather than drawing every row again, keeps
/// what outside programs printed on it together with the rest.
std::string scroll_up(ScreenImage& before, int k);

/// The ANSI colour sequence for a cell attribute (16 colours, background * 16 +
/// foreground).
std::string sgr_of_attr(std::uint8_t attr);

/// The UTF-8 text that shows one code page 852 cell; control bytes appear as the glyphs
/// the PC console showed for them.
std::string glyph_of_cell(std::uint8_t byte);

}  // namespace platform::posix

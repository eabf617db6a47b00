// The text screen of the program: a 25 x 80 grid of code page 852 cells with colour
// attributes, the colour set, frames, regions, the line output stream and the keyboard.
// The grid lives here, in memory, the same on every platform; the platform console only
// shows it and delivers keys. Tests read the grid directly.
//
// The screen follows the work: a change reaches the console as soon as the call that made
// it returns, so what the program shows is there before any file work or wait that comes
// next. A Batch groups the calls of one drawing into a single update.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace console {

using platform::kCols;
using platform::kRows;

/// The five colour slots, in the order a colour setting names them.
struct ColourSet {
  std::uint8_t standard = 0x07;    ///< text output, frames, clearing
  std::uint8_t enhanced = 0x70;    ///< the edit field that has the focus
  std::uint8_t border = 0x00;      ///< not used
  std::uint8_t background = 0x00;  ///< not used
  std::uint8_t unselected = 0x70;  ///< edit fields without the focus
  bool operator==(const ColourSet&) const = default;
};

/// Applies a colour setting such as "W+/B+,B+/B+" to a colour set: one entry per slot,
/// foreground/background as letters N B G R W (adding up) or decimal numbers, "+"
/// anywhere in an entry brightening the foreground, empty entries keeping their slot, two
/// or three entries copying the enhanced slot into the unselected one, and the empty
/// setting restoring the defaults.
ColourSet apply_colour_setting(ColourSet set, std::string_view setting);

enum class FrameStyle { Double, Single };

/// A saved rectangle of cells.
struct Region {
  int top = 0, left = 0, bottom = -1, right = -1;
  std::vector<platform::Cell> cells;
};

/// A text as it may stand on the screen and in the plain lines: every control byte (below
/// 32, and 127) becomes '?', so a name from the disk cannot move the cursor or change the
/// colours of the terminal that shows it.
std::string printable(std::string_view text);

class Terminal {
 public:
  explicit Terminal(platform::Console& console);

  /// While one or more Batches are alive, changes are kept; the console is brought up to
  /// date once, when the outermost ends. A wait for a key still shows the screen at once.
  class Batch {
   public:
    explicit Batch(Terminal& term) : term_(term) { ++term_.held_; }
    ~Batch() { term_.release(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    Terminal& term_;
  };

  // -- grid -----------------------------------------------------------------------------
  const platform::ScreenImage& image() const { return image_; }
  /// The characters of one row (code page 852), for tests and diagnostics.
  std::string row_text(int row) const;

  // -- colours --------------------------------------------------------------------------
  void set_colour(std::string_view setting);
  const ColourSet& colours() const { return colours_; }
  void set_colours(const ColourSet& set) { colours_ = set; }

  // -- output at a position, in the standard colour ---------------------------------------
  /// Writes text (code page 852) at (row, col), clipped at the screen's right edge; the
  /// cursor ends after the last character.
  void say(int row, int col, std::string_view text);
  /// Writes text at (row, col) in the given attribute; the cursor does not move.
  void put(int row, int col, std::string_view text, std::uint8_t attr);
  /// Fills a rectangle with blanks in the standard colour.
  void clear(int top, int left, int bottom, int right);
  /// Clears the whole screen and puts the cursor at (0, 0).
  void clear_screen();
  void frame(int top, int left, int bottom, int right, FrameStyle style);
  Region save(int top, int left, int bottom, int right) const;
  void restore(const Region& region);

  // -- cursor ---------------------------------------------------------------------------
  void set_cursor(int row, int col);
  std::pair<int, int> cursor() const { return {image_.cursor_row, image_.cursor_col}; }
  /// How the cursor looks: shown or hidden, a line or a block.
  struct CursorLook {
    bool visible = true;
    bool large = false;  ///< a block rather than a line
  };
  void show_cursor(CursorLook look);
  /// Hides the cursor, keeping its shape for when it shows again.
  void hide_cursor() { show_cursor({.visible = false, .large = image_.cursor_large}); }
  bool cursor_visible() const { return image_.cursor_visible; }

  // -- line output ----------------------------------------------------------------------
  /// Writes text at the cursor, wrapping at the right edge and scrolling at the bottom.
  /// A row filled to the right edge keeps the cursor on its last cell until the next
  /// character, which starts the next row, whether it comes in the same text or a later
  /// one. The bell (code 7) is ignored. Nothing reaches the screen while output is off.
  void out(std::string_view text);
  /// CR LF, then the text: the cursor moves to the start of the next row, scrolling the
  /// screen up on the last row.
  void out_newline(std::string_view text = {});
  void set_output_on(bool on) { output_on_ = on; }
  bool output_on() const { return output_on_; }

  // -- keyboard -------------------------------------------------------------------------
  /// Brings the screen up to date and waits for a key, at most limit_ms when given. The
  /// key is taken out of the keyboard buffer. No key: a time-out, or an untimed wait
  /// where no key can ever come (no terminal).
  std::optional<int> wait_key(std::optional<int> limit_ms);
  /// True when keys can arrive.
  bool interactive() const { return console_.interactive(); }
  /// Shows the grid now, and gives a line begun by the line output to the transcript.
  void refresh();

  /// Runs an outside program on this console: the screen is brought up to date, the
  /// console handed over, and afterwards the cursor taken back from where the program
  /// left it.
  void hand_over(const std::function<void()>& run);

  platform::Console& backend() { return console_; }

 private:
  void scroll_up();
  void transcribe(std::string_view text);
  void flush_line_transcript();
  // The grid or the cursor changed: shown at once, or when the outermost Batch ends.
  void changed();
  void release();

  platform::Console& console_;
  platform::ScreenImage image_;
  ColourSet colours_;
  bool output_on_ = true;
  bool wrap_pending_ = false;  // line output filled the cursor's row to the right edge
  std::string pending_line_;  // line output not yet given to the transcript
  int held_ = 0;              // Batches alive
  bool dirty_ = false;        // changes not yet shown
};

}  // namespace console

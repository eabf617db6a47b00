// The Windows console: the grid written with WriteConsoleOutputW (code page 852 turned
// into UTF-16), keys read with ReadConsoleInputW. Without a console (input or output
// redirected, as in a scheduled task) the program gets the plain console instead: screen
// texts as lines on standard output, no waiting.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "platform/cp852.h"
#include "platform/console_common.h"
#include "platform/win32/keys.h"
#include "platform/win32/win32.h"

namespace platform::win32 {
namespace {

// What the screen shows for the code page's control bytes, as a text-mode screen shows
// them.
constexpr std::array<char16_t, 32> kControlGlyphs = {
    u' ',    0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

wchar_t glyph_of(std::uint8_t byte) {
  if (byte < 0x20) return static_cast<wchar_t>(kControlGlyphs[byte]);
  if (byte == 0x7F) return static_cast<wchar_t>(0x2302);
  return static_cast<wchar_t>(unicode_of_cp852(byte));
}

class WinConsole : public Console {
 public:
  WinConsole(HANDLE in, HANDLE out, DWORD input_mode)
      : in_(in), out_(out), original_mode_(input_mode) {
    // Keys as they are: no line editing, no echo, Ctrl+C a key like the others.
    raw_mode_ = (input_mode | ENABLE_EXTENDED_FLAGS) &
                ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                                    ENABLE_ECHO_INPUT | ENABLE_WINDOW_INPUT |
                                    ENABLE_MOUSE_INPUT);
    ::SetConsoleMode(in_, raw_mode_);
    ::GetConsoleCursorInfo(out_, &original_cursor_);
  }
  ~WinConsole() override {
    ::SetConsoleMode(in_, original_mode_);
    ::SetConsoleCursorInfo(out_, &original_cursor_);
  }
  WinConsole(const WinConsole&) = delete;
  WinConsole& operator=(const WinConsole&) = delete;

  bool interactive() const override { return true; }

  // Only the cells that changed are written, and a screen the program scrolled is scrolled
  // in the console too: what a child command printed stays, and moves along with the rest.
  void present(const ScreenImage& image) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(out_, &info)) return;
    // A child that printed past the bottom of the window moved the window down the buffer:
    // what was shown moved up by as many rows.
    if (shown_valid_ && info.srWindow.Left != left_) shown_valid_ = false;
    if (shown_valid_ && info.srWindow.Top != top_) {
      const int moved = info.srWindow.Top - top_;
      if (moved < 0 || moved >= kRows) shown_valid_ = false;
      else forget_rows(moved);
    }
    top_ = info.srWindow.Top;
    left_ = info.srWindow.Left;
    if (shown_valid_) {
      if (const int k = scrolled_rows(shown_, image); k > 0) scroll_up(k);
    }
    for (int r = 0; r < kRows; ++r) {
      int c = 0;
      while (c < kCols) {
        if (shown_valid_ && shown_.at(r, c) == image.at(r, c)) {
          ++c;
          continue;
        }
        int end = c + 1;
        while (end < kCols && !(shown_valid_ && shown_.at(r, end) == image.at(r, end))) ++end;
        write_run(image, r, c, end);
        c = end;
      }
    }
    ::SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(left_ + image.cursor_col),
                                           static_cast<SHORT>(top_ + image.cursor_row)});
    CONSOLE_CURSOR_INFO cursor{image.cursor_large ? 100u : 25u,
                               image.cursor_visible ? TRUE : FALSE};
    ::SetConsoleCursorInfo(out_, &cursor);
    shown_ = image;
    shown_valid_ = true;
  }

  void transcript(std::string_view) override {}

  std::optional<int> wait_key(std::optional<int> limit_ms) override {
    if (repeats_ > 0) {
      --repeats_;
      return repeated_;
    }
    const ULONGLONG start = ::GetTickCount64();
    while (true) {
      DWORD wait = INFINITE;
      if (limit_ms) {
        const ULONGLONG spent = ::GetTickCount64() - start;
        const auto limit = static_cast<ULONGLONG>(*limit_ms < 0 ? 0 : *limit_ms);
        wait = spent >= limit ? 0 : static_cast<DWORD>(limit - spent);
      }
      if (::WaitForSingleObject(in_, wait) != WAIT_OBJECT_0) return std::nullopt;
      INPUT_RECORD record;
      DWORD count = 0;
      if (!::ReadConsoleInputW(in_, &record, 1, &count)) return std::nullopt;
      if (count == 0 || record.EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
      const auto key = key_of_record(KeyRecord{k.bKeyDown != FALSE, k.wVirtualKeyCode,
                                               static_cast<char16_t>(k.uChar.UnicodeChar),
                                               k.dwControlKeyState});
      if (!key) continue;
      if (k.wRepeatCount > 1) {
        repeats_ = k.wRepeatCount - 1;
        repeated_ = *key;
      }
      return key;
    }
  }

  // The child command gets the console as a command line program expects it.
  void suspend() override {
    std::fflush(stdout);
    ::SetConsoleMode(in_, original_mode_);
  }

  // The child printed into the same screen: where it left the cursor is where line output
  // goes on.
  std::optional<std::pair<int, int>> resume() override {
    ::SetConsoleMode(in_, raw_mode_);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(out_, &info)) return std::nullopt;
    int row = info.dwCursorPosition.Y - info.srWindow.Top;
    int col = info.dwCursorPosition.X - info.srWindow.Left;
    row = row < 0 ? 0 : (row >= kRows ? kRows - 1 : row);
    col = col < 0 ? 0 : (col >= kCols ? kCols - 1 : col);
    return std::make_pair(row, col);
  }

 private:
  void write_run(const ScreenImage& image, int row, int from, int to) {
    CHAR_INFO cells[kCols];
    for (int c = from; c < to; ++c) {
      cells[c - from].Char.UnicodeChar = glyph_of(image.at(row, c).ch);
      cells[c - from].Attributes = image.at(row, c).attr;
    }
    SMALL_RECT region{static_cast<SHORT>(left_ + from), static_cast<SHORT>(top_ + row),
                      static_cast<SHORT>(left_ + to - 1), static_cast<SHORT>(top_ + row)};
    ::WriteConsoleOutputW(out_, cells, COORD{static_cast<SHORT>(to - from), 1}, COORD{0, 0},
                          &region);
  }

  // Moves the 25 rows up by k in the console, new rows blank in the normal colours, and
  // the remembered screen with them, its new rows unknown. The rows are read back and
  // written again rather than scrolled in place: Wine's console in a terminal does not
  // show a scroll of its buffer.
  void scroll_up(int k) {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(kRows * kCols));
    SMALL_RECT area{left_, top_, static_cast<SHORT>(left_ + kCols - 1),
                    static_cast<SHORT>(top_ + kRows - 1)};
    if (::ReadConsoleOutputW(out_, cells.data(), COORD{kCols, kRows}, COORD{0, 0}, &area)) {
      const auto shift = static_cast<std::size_t>(k * kCols);
      std::copy(cells.begin() + static_cast<std::ptrdiff_t>(shift), cells.end(), cells.begin());
      for (std::size_t i = cells.size() - shift; i < cells.size(); ++i) {
        cells[i].Char.UnicodeChar = L' ';
        cells[i].Attributes = 0x07;
      }
      area = SMALL_RECT{left_, top_, static_cast<SHORT>(left_ + kCols - 1),
                        static_cast<SHORT>(top_ + kRows - 1)};
      ::WriteConsoleOutputW(out_, cells.data(), COORD{kCols, kRows}, COORD{0, 0}, &area);
    }
    forget_rows(k);
  }

  // The remembered screen moved up by k rows; the rows that came in are unknown.
  void forget_rows(int k) {
    constexpr Cell kUnknown{0, 0xFF};
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c)
        shown_.at(r, c) = r + k < kRows ? shown_.at(r + k, c) : kUnknown;
  }

  HANDLE in_;
  HANDLE out_;
  DWORD original_mode_;
  ScreenImage shown_;
  bool shown_valid_ = false;
  SHORT top_ = 0;
  SHORT left_ = 0;
  DWORD raw_mode_ = 0;
  CONSOLE_CURSOR_INFO original_cursor_{25, TRUE};
  int repeats_ = 0;
  int repeated_ = 0;
};

Console& make_console() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD in_mode = 0, out_mode = 0;
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && in && out &&
      ::GetConsoleMode(in, &in_mode) && ::GetConsoleMode(out, &out_mode)) {
    static WinConsole console(in, out, in_mode);
    return console;
  }
  static PlainConsole plain;
  return plain;
}

}  // namespace

Console& console() {
  static Console& instance = make_console();
  return instance;
}

}  // namespace platform::win32

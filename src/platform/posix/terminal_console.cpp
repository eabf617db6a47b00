// The console on a real terminal: the grid drawn with ANSI sequences, keys read in raw
// mode and decoded (ansi.cpp). The terminal's own settings come back at exit, on a fatal
// signal, and while a child command runs.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_common.h"
#include "platform/posix/ansi.h"
#include "platform/posix/posix.h"

namespace platform::posix {
namespace {

// How long the rest of an escape sequence may take to arrive after its Esc: a lone Esc
// is told apart from a sequence by the quiet that follows it.
constexpr int kSequenceGapMs = 50;
// How long a terminal may take to answer the cursor position request.
constexpr int kCursorReportMs = 2000;  // generous: a loaded machine answers late

// Saved for the signal handler, which may only use async-signal-safe calls.
struct termios g_saved;
volatile sig_atomic_t g_raw = 0;
volatile sig_atomic_t g_resized = 0;  // the terminal window changed its size
// Normal colours, the cursor shown in the terminal's own shape.
constexpr char kNormalSequence[] = "\x1b[0m\x1b[?25h\x1b[0 q";
// The same and a new line, after an interrupted run.
constexpr char kLeaveSequence[] = "\x1b[0m\x1b[?25h\x1b[0 q\r\n";

void write_all(const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void leave_raw() {
  if (!g_raw) return;
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved);
  g_raw = 0;
}

extern "C" void on_fatal_signal(int sig) {
  if (g_raw) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = 0;
    write_all(kLeaveSequence, sizeof kLeaveSequence - 1);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

extern "C" void on_resize(int) { g_resized = 1; }

class TerminalConsole : public Console {
 public:
  TerminalConsole() {
    ::tcgetattr(STDIN_FILENO, &g_saved);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, on_fatal_signal);
    ::signal(SIGWINCH, on_resize);
    enter_raw();
  }
  ~TerminalConsole() override {
    // The last screen stays as it is: the cursor waits at the start of the last row, with
    // no line break that would scroll the top row away, and the colours back to normal.
    std::string out = "\x1b[" + std::to_string(kRows) + ";1H";
    out += kNormalSequence;
    write_all(out.data(), out.size());
    leave_raw();
  }

  bool interactive() const override { return !input_closed_; }

  void present(const ScreenImage& image) override {
    std::string out;
    if (shown_valid_) {
      if (const int k = scrolled_rows(shown_, image); k > 0) out = scroll_up(shown_, k);
    }
    out += render(shown_valid_ ? &shown_ : nullptr, image);
    write_all(out.data(), out.size());
    shown_ = image;
    shown_valid_ = true;
  }

  void transcript(std::string_view) override {}

  // After a change of the window size the terminal may have moved or dropped cells: the
  // whole screen is drawn again.
  void redraw_all() {
    g_resized = 0;
    if (!shown_valid_) return;
    const std::string out = render(nullptr, shown_);
    write_all(out.data(), out.size());
  }

  std::optional<int> wait_key(std::optional<int> limit_ms) override {
    const long long deadline = limit_ms ? clock().steady_ms() + *limit_ms : -1;
    while (true) {
      if (g_resized) redraw_all();
      if (const auto k = take_key(false)) return k;
      if (input_closed_) return std::nullopt;
      int timeout = -1;
      if (limit_ms) {
        const long long left = deadline - clock().steady_ms();
        if (left <= 0) return std::nullopt;
        timeout = static_cast<int>(left);
      }
      if (!pending_.empty()) {
        // The start of a sequence: wait briefly for its rest, or take it as it stands.
        const int gap = timeout < 0 ? kSequenceGapMs : std::min(timeout, kSequenceGapMs);
        if (!read_input(gap) && !g_resized) {
          if (const auto k = take_key(true)) return k;
        }
        continue;
      }
      read_input(timeout);
    }
  }

  void suspend() override {
    // The child writes where our cursor stands, in the terminal's normal mode.
    write_all("\x1b[0m\x1b[?25h", 10);
    leave_raw();
  }

  std::optional<std::pair<int, int>> resume() override {
    enter_raw();
    // What the child printed stays: the screen is not drawn again, later changes are
    // drawn over it cell by cell. The child left the cursor shown.
    shown_.cursor_visible = true;
    write_all("\x1b[6n", 4);
    const long long deadline = clock().steady_ms() + kCursorReportMs;
    while (true) {
      // The report may come after keys typed meanwhile; those stay queued.
      for (std::size_t at = pending_.find('\x1b'); at != std::string::npos;
           at = pending_.find('\x1b', at + 1)) {
        if (const auto report = parse_cursor_report(std::string_view(pending_).substr(at))) {
          pending_.erase(at, report->second);
          auto [row, col] = report->first;
          return std::make_pair(std::clamp(row, 0, kRows - 1), std::clamp(col, 0, kCols - 1));
        }
      }
      const long long left = deadline - clock().steady_ms();
      if (left <= 0 || input_closed_ || !read_input(static_cast<int>(left))) return std::nullopt;
    }
  }

 private:
  static void enter_raw() {
    struct termios raw = g_saved;
    // Keys arrive one by one, unechoed, with CR as typed and Ctrl+S/Q/V/O as keys.
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the screen is drawn by positions
    raw.c_cflag |= CS8;
    // ISIG stays: Ctrl+C still stops the program (the handler restores the terminal).
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // no stopping with the terminal left raw
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSADRAIN, not TCSAFLUSH: keys typed ahead stay in the keyboard buffer.
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0) g_raw = 1;
  }

  // Reads what the keyboard has sent, waiting at most timeout_ms (-1: no limit). False
  // when nothing came.
  bool read_input(int timeout_ms) {
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, 1, timeout_ms);
    if (ready <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? false : (input_closed_ = true, false);
    if (n == 0) {
      input_closed_ = true;  // the terminal has gone: no key can ever come
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  std::optional<int> take_key(bool quiet) {
    while (!pending_.empty()) {
      const Decoded d = decode_key(pending_, !quiet);
      if (d.status == Decoded::Incomplete) return std::nullopt;
      pending_.erase(0, d.used);
      if (d.status == Decoded::Key) return d.key;
    }
    return std::nullopt;
  }

  ScreenImage shown_;
  bool shown_valid_ = false;
  std::string pending_;  // keyboard bytes not yet decoded
  bool input_closed_ = false;
};

}  // namespace

Console& terminal_console() {
  static TerminalConsole instance;
  return instance;
}

}  // namespace platform::posix

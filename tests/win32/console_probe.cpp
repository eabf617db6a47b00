// A small Windows program that drives the console backend alone, for the end-to-end
// tests under Wine in a terminal: it shows a framed screen with Polish letters, then
// shows the code of every key it gets ("key N" on row 4; "timeout" on row 6 after a
// second without one) until Esc. Key c runs a command that prints on the screen (the cursor at row 10) and
// shows where the console says the command left the cursor; key s scrolls the screen up
// by one row; key w runs a command of ten seconds and says "waited" when it ended (Ctrl+C
// ends the command, not the probe). Without a console it says so on standard output and
// ends.
#include <string>

#include "platform/cp852.h"
#include "platform/platform.h"

namespace {

void say(platform::ScreenImage& image, int row, int col, std::string_view cp852_text) {
  for (const char c : cp852_text) image.at(row, col++).ch = static_cast<std::uint8_t>(c);
}

}  // namespace

int main() {
  platform::System sys = platform::native_system();
  platform::ScreenImage image;
  if (!sys.console.interactive()) {
    sys.console.transcript(platform::cp852("bez konsoli: zażółć"));
    return sys.console.wait_key(std::nullopt) ? 1 : 0;
  }
  say(image, 0, 0, platform::cp852("╔══════════════════════╗"));
  say(image, 1, 0, platform::cp852("║ Zażółć gęślą jaźń ŁÓ ║"));
  say(image, 2, 0, platform::cp852("╚══════════════════════╝"));
  for (int c = 0; c < 24; ++c) image.at(1, c).attr = 0x1E;
  image.cursor_row = 4;
  image.cursor_col = 0;
  int count = 0;
  while (true) {
    sys.console.present(image);
    const auto key = sys.console.wait_key(1000);
    const std::string text = key ? "key " + std::to_string(*key) : "timeout";
    const std::string line = std::to_string(++count) + ": " + text;
    const int row = key ? 4 : 6;
    say(image, row, 0, std::string(40, ' '));
    say(image, row, 0, line);
    image.cursor_row = row;
    image.cursor_col = static_cast<int>(line.size());
    if (key == 'c') {
      image.cursor_row = 10;
      image.cursor_col = 0;
      sys.console.present(image);
      sys.console.suspend();
      sys.shell.run("echo child printed this");
      const auto at = sys.console.resume();
      say(image, 12, 0, at ? "back at " + std::to_string(at->first) + "," +
                                 std::to_string(at->second)
                           : std::string("back at ?"));
    }
    if (key == 'w') {
      sys.console.present(image);
      sys.console.suspend();
      sys.shell.run("ping -n 10 127.0.0.1 >nul");
      sys.console.resume();
      say(image, 14, 0, "waited");
    }
    if (key == 's') {
      for (int r = 0; r + 1 < platform::kRows; ++r)
        for (int c = 0; c < platform::kCols; ++c) image.at(r, c) = image.at(r + 1, c);
      for (int c = 0; c < platform::kCols; ++c) image.at(platform::kRows - 1, c) = {};
    }
    if (key == platform::key::kEsc) {
      sys.console.present(image);
      return 0;
    }
  }
}

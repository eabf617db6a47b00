// The message window ("okno": window): a one-line message in a double frame in the lower
// middle of the screen, rows 15-19, columns 30-72. The access window stands in the same
// place.
#pragma once

#include <string_view>

#include "console/terminal.h"

namespace console {

/// Where the message window stands: the frame, and the row of its text. A window that
/// goes away again saves one row more than the frame (kSavedBottom) and restores it.
struct MessageWindow {
  static constexpr int kTop = 15, kLeft = 30, kBottom = 19, kRight = 72;
  static constexpr int kSavedBottom = 20;
  static constexpr int kTextRow = 17;
  /// Draws the empty window: the place cleared in the standard colour, the double frame
  /// black on white (the colour left set afterwards).
  static void draw(Terminal& term);
};

/// OKNO, notice form: shows the text, waits up to one second (a key ends the wait early
/// and is used up), and removes the window again. Answers true.
bool OKNO(Terminal& term, std::string_view text);
/// OKNO, status form: shows the text and leaves the window on the screen, without a
/// pause. The second argument only selects the form. Answers true.
bool OKNO(Terminal& term, std::string_view text, std::string_view other);

}  // namespace console

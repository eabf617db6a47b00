// The message window ("okno": window): a one-line message in a double frame in the lower
// middle of the screen, rows 15-19, columns 30-72.
#pragma once

#include <string_view>

#include "console/terminal.h"

namespace console {

/// OKNO, notice form: shows the text, waits up to one second (a key ends the wait early
/// and is used up), and removes the window again. Answers true.
bool OKNO(Terminal& term, std::string_view text);
/// OKNO, status form: shows the text and leaves the window on the screen, without a
/// pause. The second argument only selects the form. Answers true.
bool OKNO(Terminal& term, std::string_view text, std::string_view other);

}  // namespace console

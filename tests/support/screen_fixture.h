// Screen fixtures: a whole 25 x 80 screen kept as a readable text file, compared cell by
// cell, characters and attributes.
//
// File format (UTF-8):
//   # free comment lines
//   screen
//   |<80 characters of row 0>|        25 rows, code page 852 shown as Unicode
//   ...
//   attributes
//   |<80 symbols of row 0>|           one symbol per cell, meaning given by the legend
//   ...
//   legend . 07 # 70 W 0F             symbol, attribute in hex, as many pairs as needed
//   cursor 19 50 hidden               optional: row, column, visible or hidden
//
// With ZIPKOPIA_UPDATE_FIXTURES=1 in the environment a comparison writes the screen it got
// into the fixture file (keeping its comment lines) instead of failing; a human then reads
// the new fixture before it is committed.
#pragma once

#include <string>

#include "platform/platform.h"

namespace testing_support {

/// The screen in the fixture format (no comment lines).
std::string fixture_text(const platform::ScreenImage& screen);

/// Empty when the screen equals the fixture file; otherwise a readable list of the cells
/// that differ, followed by the screen that was got, in the fixture format.
std::string screen_diff(const platform::ScreenImage& screen, const std::string& fixture_path);

}  // namespace testing_support

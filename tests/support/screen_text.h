// The text a screen shows, as the tests read it.
#pragma once

#include <string>

#include "platform/platform.h"

namespace testing_support {

/// The characters of a screen row (code page 852 bytes): `width` of them from column
/// `col`, or the rest of the row.
inline std::string row_chars(const platform::ScreenImage& screen, int row, int col = 0,
                             int width = -1) {
  const int end = width < 0 ? platform::kCols : col + width;
  std::string text;
  for (int c = col; c < end; ++c) text.push_back(static_cast<char>(screen.at(row, c).ch));
  return text;
}

}  // namespace testing_support

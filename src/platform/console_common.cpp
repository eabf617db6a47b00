/*
 * Writes the plain console's lines to standard output and single lines to standard error, each
 * flushed at once, and measures how far one screen image is scrolled against another.
 * scrolled_rows tries every shift k, counts the non-blank rows of `now` equal to rows k lower in
 * `before`, and keeps the first shift that beats every earlier count.
 */
#include "platform/console_common.h"

#include <cstdio>
#include <string>

#include "platform/cp852.h"

namespace platform {
namespace {

bool same_row(const ScreenImage& a, int row_a, const ScreenImage& b, int row_b) {
  for (int c = 0; c < kCols; ++c)
    if (!(a.at(row_a, c) == b.at(row_b, c))) return false;
  return true;
}

// A cell holding byte 0 counts as blank like a space; attributes are ignored.
bool blank_row(const ScreenImage& image, int row) {
  for (int c = 0; c < kCols; ++c)
    if (image.at(row, c).ch != ' ' && image.at(row, c).ch != 0) return false;
  return true;
}

// Non-blank rows of `now` found k rows lower in `before`.
int rows_matching(const ScreenImage& before, const ScreenImage& now, int k) {
  int n = 0;
  // r + k < kRows keeps row r + k inside `before`; at k = 24 only row 0 is compared.
  for (int r = 0; r + k < kRows; ++r)
    if (!blank_row(now, r) && same_row(now, r, before, r + k)) ++n;
  return n;
}

}  // namespace

void PlainConsole::transcript(std::string_view line) {
  const std::string text = utf8_of_cp852(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PlainConsole::suspend() { std::fflush(stdout); }

void standard_error_line(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int scrolled_rows(const ScreenImage& before, const ScreenImage& now) {
  int best = 0;
  // Ties keep the smaller shift: counts of 5 at k = 0 and 5 at k = 2 answer 0.
  int best_rows = rows_matching(before, now, 0);
  for (int k = 1; k < kRows; ++k) {
    const int n = rows_matching(before, now, k);
    if (n > best_rows) {
      best = k;
      best_rows = n;
    }
  }
  return best;
}

}  // namespace platform

/*
 * Follows one long piece of work on the cursor's row. begin() fixes five cells after the cursor.
 * update() draws the percentage there, at most once every kSpacingMs, and only for work above
 * kWorthShowing. end() puts back the cells it covered, unless the screen there has changed since
 * the last drawing.
 */
#include "console/line_progress.h"

#include <algorithm>
#include <cstdio>

namespace console {
namespace {

std::vector<platform::Cell> cells_at(const Terminal& term, int row, int col, int width) {
  std::vector<platform::Cell> cells;
  for (int c = col; c < col + width; ++c) cells.push_back(term.image().at(row, c));
  return cells;
}

}  // namespace

void LineProgress::begin() {
  end();
  if (!term_.interactive()) return;
  following_ = true;
  const auto [row, col] = term_.cursor();
  row_ = row;
  // Keeps all five cells on the screen: a cursor at column 78 gives column 75.
  col_ = std::min(col, kCols - kWidth);
  last_ms_ = clock_.steady_ms();
}

void LineProgress::update(std::uint64_t done, std::uint64_t total) {
  if (!following_ || total <= kWorthShowing) return;
  const long long now = clock_.steady_ms();
  if (now - last_ms_ < kSpacingMs) return;
  last_ms_ = now;
  // Captured only before the first drawing, so end() restores what stood there before any
  // percentage.
  if (under_.empty()) under_ = cells_at(term_, row_, col_, kWidth);
  // Done is capped at total. Example: 5,000,000 of 10,000,000 gives 50, drawn as "  50%".
  const auto percent = static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
  char text[kWidth + 1];
  std::snprintf(text, sizeof text, " %3d%%", percent);
  term_.put(row_, col_, text, term_.colours().standard);
  drawn_ = cells_at(term_, row_, col_, kWidth);
}

void LineProgress::end() {
  if (!under_.empty() && cells_at(term_, row_, col_, kWidth) == drawn_) {
    Region region{row_, col_, row_, col_ + kWidth - 1, under_};
    term_.restore(region);
  }
  following_ = false;
  under_.clear();
  drawn_.clear();
}

}  // namespace console

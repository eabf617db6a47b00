// A percentage shown for a while at the end of a line of the screen, while the work the
// line names goes on (a large table being archived). It is drawn over the cells after the
// line's text and those cells are put back when the work is done, so the screen afterwards
// is as if it had never been there. Only on a screen someone looks at: without a terminal
// nothing is drawn, and the plain lines never see it.
#pragma once

#include <cstdint>
#include <vector>

#include "console/terminal.h"

namespace console {

class LineProgress {
 public:
  /// Work smaller than this is over before a percentage would tell anyone anything.
  static constexpr std::uint64_t kWorthShowing = 8ull << 20;  // bytes
  /// The shortest time between two updates of the percentage (four a second at most).
  static constexpr long long kSpacingMs = 250;
  /// Cells the percentage takes: a blank and up to "100%".
  static constexpr int kWidth = 5;

  LineProgress(Terminal& term, platform::Clock& clock) : term_(term), clock_(clock) {}
  ~LineProgress() { end(); }
  LineProgress(const LineProgress&) = delete;
  LineProgress& operator=(const LineProgress&) = delete;

  /// Starts following the work of the line the cursor has just written; the percentage
  /// goes right after the cursor, or against the right edge when the text comes too close.
  /// Ends a percentage still shown for an earlier line.
  void begin();
  /// `done` of `total` units are through. Shown when total is worth showing and at least
  /// kSpacingMs have passed since begin() or the last update shown.
  void update(std::uint64_t done, std::uint64_t total);
  /// The work is over: the cells under the percentage get back what they held, unless
  /// something else has been drawn there since.
  void end();

 private:
  Terminal& term_;
  platform::Clock& clock_;
  bool following_ = false;
  int row_ = 0, col_ = 0;
  long long last_ms_ = 0;
  std::vector<platform::Cell> under_;  // the cells before the first percentage
  std::vector<platform::Cell> drawn_;  // the cells as the last percentage left them
};

}  // namespace console

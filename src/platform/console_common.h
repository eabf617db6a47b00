// Console pieces every backend shares: the plain console of a run without a terminal or
// console, and the test that tells how far a screen was scrolled.
#pragma once

#include "platform/platform.h"

namespace platform {

/// Without a terminal (a scheduled run): screen texts become plain lines on standard
/// output, timed waits end at once, and an untimed wait answers "no key".
class PlainConsole : public Console {
 public:
  bool interactive() const override { return false; }
  void present(const ScreenImage&) override {}
  void transcript(std::string_view line) override;
  std::optional<int> wait_key(std::optional<int>) override { return std::nullopt; }
  void suspend() override;
  std::optional<std::pair<int, int>> resume() override { return std::nullopt; }
};

/// How many rows `now` shows scrolled up against `before`: the shift k > 0 under which
/// more non-blank rows of `now` are found k rows lower in `before` (row r of `now` equal
/// to row r + k of `before`) than stand unshifted in place; 0 when no shift does better.
int scrolled_rows(const ScreenImage& before, const ScreenImage& now);

}  // namespace platform

#include "console/okno.h"

#include <optional>

namespace console {
namespace {

constexpr int kTop = 15, kLeft = 30, kBottom = 19, kRight = 72;
constexpr int kSavedBottom = 20;  // one row more than the frame
constexpr int kTextRow = 17;
constexpr int kInside = kRight - kLeft - 1;  // 41 columns
constexpr int kNoticePauseMs = 1000;

bool show(Terminal& term, std::string_view text, bool notice) {
  const Terminal::Batch batch(term);  // drawn, and taken away, in one update each
  const auto [row, col] = term.cursor();
  std::optional<Region> saved;
  if (notice) saved = term.save(kTop, kLeft, kSavedBottom, kRight);
  const ColourSet colours = term.colours();

  term.set_colour("");
  term.clear(kTop, kLeft, kBottom, kRight);
  term.set_colour("0/7");
  term.frame(kTop, kLeft, kBottom, kRight, FrameStyle::Double);
  term.set_colour("W+/N");
  // Centred in the 41 inner columns; a longer text starts further left (division
  // rounded toward zero) and is never cut.
  const int length = static_cast<int>(text.size());
  term.say(kTextRow, (kInside - length) / 2 + kLeft + 1, text);

  if (notice) term.wait_key(kNoticePauseMs);
  term.set_colours(colours);
  if (saved) term.restore(*saved);
  term.set_cursor(row, col);
  return true;
}

}  // namespace

bool OKNO(Terminal& term, std::string_view text) { return show(term, text, true); }

bool OKNO(Terminal& term, std::string_view text, std::string_view) {
  return show(term, text, false);
}

}  // namespace console

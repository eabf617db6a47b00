#include "console/okno.h"

#include <optional>

namespace console {
namespace {

using W = MessageWindow;
constexpr int kInside = W::kRight - W::kLeft - 1;  // 41 columns
constexpr int kNoticePauseMs = 1000;

// A notice pauses a second and takes itself away; a status window stays.
enum class Kind { Notice, Status };

bool show(Terminal& term, std::string_view text, Kind kind) {
  const bool notice = kind == Kind::Notice;
  const Terminal::Batch batch(term);  // drawn, and taken away, in one update each
  const auto [row, col] = term.cursor();
  std::optional<Region> saved;
  if (notice) saved = term.save(W::kTop, W::kLeft, W::kSavedBottom, W::kRight);
  const ColourSet colours = term.colours();

  W::draw(term);
  term.set_colour("W+/N");
  // Centred in the 41 inner columns; a longer text starts further left (division
  // rounded toward zero) and is never cut.
  const int length = static_cast<int>(text.size());
  term.say(W::kTextRow, (kInside - length) / 2 + W::kLeft + 1, text);

  if (notice) term.wait_key(kNoticePauseMs);
  term.set_colours(colours);
  if (saved) term.restore(*saved);
  term.set_cursor(row, col);
  return true;
}

}  // namespace

void MessageWindow::draw(Terminal& term) {
  term.set_colour("");
  term.clear(kTop, kLeft, kBottom, kRight);
  term.set_colour("0/7");
  term.frame(kTop, kLeft, kBottom, kRight, FrameStyle::Double);
}

bool OKNO(Terminal& term, std::string_view text) { return show(term, text, Kind::Notice); }

bool OKNO(Terminal& term, std::string_view text, std::string_view) {
  return show(term, text, Kind::Status);
}

}  // namespace console

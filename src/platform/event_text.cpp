// An event's text cut to what the system's log takes.
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr std::string_view kCutLine = "... (cut here, the rest is in ZIPKOPIA.LOG)\r\n";

// What the character that starts with byte c costs: bytes cost one each; in UTF-16 a
// character costs one unit, two from U+10000 on (a four-byte UTF-8 sequence).
std::size_t cost(unsigned char c, bool utf16) {
  if (!utf16) return 1;
  if ((c & 0xC0) == 0x80) return 0;  // a continuation byte
  return c >= 0xF0 ? 2 : 1;
}

std::size_t cost_of(std::string_view text, bool utf16) {
  std::size_t n = 0;
  for (char c : text) n += cost(static_cast<unsigned char>(c), utf16);
  return n;
}

}  // namespace

std::string cut_event_text(std::string_view text, std::size_t limit, bool utf16) {
  if (cost_of(text, utf16) <= limit) return std::string(text);
  const std::size_t room = limit > kCutLine.size() + 2 ? limit - kCutLine.size() - 2 : 0;
  // The longest beginning that costs no more than the room and ends before a character.
  std::size_t used = 0, end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) end = i;  // a character starts here: the text may end before it
    used += cost(c, utf16);
    if (used > room) break;
    end = i + 1;
  }
  // Only whole characters: a continuation byte at the end means its character is cut.
  while (end > 0 && end < text.size() &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  std::string out(text.substr(0, end));
  const std::size_t line_end = out.rfind('\n');
  if (line_end != std::string::npos) {
    out.resize(line_end + 1);
  } else {
    out += "\r\n";
  }
  return out + std::string(kCutLine);
}

}  // namespace platform

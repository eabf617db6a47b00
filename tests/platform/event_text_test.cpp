// An event's text cut to what the system's log takes: at a line end where one is in reach,
// never inside a character, with a line that says where the rest is, within the limit.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

constexpr std::string_view kCut = "... (cut here, the rest is in ZIPKOPIA.LOG)\r\n";

// What the text costs in UTF-16 units.
std::size_t utf16_units(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

TEST(EventText, ATextThatFitsIsKeptWhole) {
  const std::string text = "subject\r\n\r\nline one\r\n";
  EXPECT_EQ(text, platform::cut_event_text(text, text.size(), false));
  EXPECT_EQ(text, platform::cut_event_text(text, text.size(), true));
  // Two bytes of UTF-8, one UTF-16 unit: fits as UTF-16 only.
  const std::string polish = "łódź";
  EXPECT_EQ(polish, platform::cut_event_text(polish, 4, true));
}

TEST(EventText, ALongTextIsCutAtALineEndWithinTheLimit) {
  std::string block;
  for (int i = 0; i < 400; ++i) block += "2024-12-03 21:00:00 line " + std::to_string(i) + "\r\n";
  for (bool utf16 : {false, true}) {
    for (std::size_t limit : {std::size_t{200}, std::size_t{1000}, std::size_t{8192}}) {
      const std::string cut = platform::cut_event_text(block, limit, utf16);
      SCOPED_TRACE(limit);
      EXPECT_LE(cut.size(), limit);
      EXPECT_GT(cut.size(), limit - 80);  // no more than a line and the marker short
      ASSERT_TRUE(cut.ends_with(kCut));
      const std::string kept = cut.substr(0, cut.size() - kCut.size());
      EXPECT_TRUE(block.starts_with(kept));
      EXPECT_TRUE(kept.ends_with("\r\n"));
    }
  }
}

// A text without line breaks, and characters of two and four bytes: only whole ones stay,
// counted as the system counts them.
TEST(EventText, NoCharacterIsCutInTwo) {
  struct Case {
    std::string unit;
    bool utf16;
  };
  const Case cases[] = {{"ł", false}, {"ł", true}, {"\xF0\x9F\x98\x80", true},
                        {"\xF0\x9F\x98\x80", false}, {"a", true}};
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += c.unit;
    for (std::size_t limit = 60; limit < 70; ++limit) {
      const std::string cut = platform::cut_event_text(text, limit, c.utf16);
      SCOPED_TRACE(c.unit + " " + std::to_string(limit) + (c.utf16 ? " utf16" : " bytes"));
      ASSERT_TRUE(cut.ends_with(std::string("\r\n") + std::string(kCut)));
      const std::string kept = cut.substr(0, cut.size() - kCut.size() - 2);
      EXPECT_EQ(0u, kept.size() % c.unit.size());
      EXPECT_TRUE(text.starts_with(kept));
      EXPECT_LE(c.utf16 ? utf16_units(cut) : cut.size(), limit);
      EXPECT_GT(c.utf16 ? utf16_units(cut) : cut.size(), limit - 5);
    }
  }
}

}  // namespace

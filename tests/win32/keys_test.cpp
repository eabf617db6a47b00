/*
 * Checks key_of_record, which turns one console key record into the program's key code, or into
 * nothing for records it ignores. Each Case gives a record as pressed flag, virtual key, UTF-16
 * character and modifier state, with the expected result. Named keys come from the virtual key
 * even when a character comes with it, while text keys come from the character converted to code
 * page 852.
 */
#include <gtest/gtest.h>

#include "platform/cp852.h"
#include "platform/platform.h"
#include "platform/win32/keys.h"

namespace platform::win32 {
namespace {

// Modifier bits of the Windows console control-key state. AltGr arrives as right Alt together with
// left Ctrl.
constexpr std::uint32_t kShift = 0x10, kLeftCtrl = 0x08, kRightCtrl = 0x04, kRightAlt = 0x01;

struct Case {
  const char* what;
  KeyRecord record;
  std::optional<int> expected;
};

// Example: ą typed by AltGr becomes 0xA5, its code page 852 byte. A lone surrogate half, a
// release, Shift alone and F1 give nullopt, and € falls back to '?'.
TEST(KeyOfRecord, MapsConsoleKeyEventsToKeyCodes) {
  const Case cases[] = {
      {"letter", {true, 'A', u'a', 0}, 'a'},
      {"Enter", {true, 0x0D, u'\r', 0}, key::kEnter},
      {"Esc", {true, 0x1B, 0x1B, 0}, key::kEsc},
      {"Esc without a character (Wine in a terminal)", {true, 0x1B, 0, 0}, key::kEsc},
      {"Backspace", {true, 0x08, 0x08, 0}, key::kBackspace},
      {"Tab", {true, 0x09, u'\t', 0}, key::kTab},
      {"Shift+Tab", {true, 0x09, u'\t', kShift}, key::kShiftTab},
      {"Ctrl+W", {true, 'W', 0x17, kLeftCtrl}, key::kCtrlW},
      {"Ctrl+U", {true, 'U', 0x15, kRightCtrl}, key::kCtrlU},
      {"Up", {true, 0x26, 0, 0}, key::kUp},
      {"Down", {true, 0x28, 0, 0}, key::kDown},
      {"Left", {true, 0x25, 0, 0}, key::kLeft},
      {"Right", {true, 0x27, 0, 0}, key::kRight},
      {"Home", {true, 0x24, 0, 0}, key::kHome},
      {"End", {true, 0x23, 0, 0}, key::kEnd},
      {"Page Up", {true, 0x21, 0, 0}, key::kPageUp},
      {"Page Down", {true, 0x22, 0, 0}, key::kPageDown},
      {"Insert", {true, 0x2D, 0, 0}, key::kInsert},
      {"Delete", {true, 0x2E, 0, 0}, key::kDelete},
      {"Ctrl+Home", {true, 0x24, 0, kLeftCtrl}, key::kCtrlHome},
      {"Ctrl+End", {true, 0x23, 0, kRightCtrl}, key::kCtrlEnd},
      {"Ctrl+Left", {true, 0x25, 0, kLeftCtrl}, key::kCtrlLeft},
      {"Ctrl+Right", {true, 0x27, 0, kLeftCtrl}, key::kCtrlRight},
      {"Delete with a stray character", {true, 0x2E, 0x7F, 0}, key::kDelete},
      {"Polish letter by AltGr", {true, 'A', u'ą', kRightAlt | kLeftCtrl}, 0xA5},
      {"capital Polish letter", {true, 'L', u'Ł', kRightAlt | kLeftCtrl | kShift}, 0x9D},
      {"character outside the code page", {true, 'E', u'€', 0}, '?'},
      {"half of a surrogate pair", {true, 0, 0xD83D, 0}, std::nullopt},
      {"release", {false, 'A', u'a', 0}, std::nullopt},
      {"Shift alone", {true, 0x10, 0, kShift}, std::nullopt},
      {"F1", {true, 0x70, 0, 0}, std::nullopt},
  };
  // The description is attached to each failure, so the message names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(key_of_record(c.record), c.expected) << c.what;
}

}  // namespace
}  // namespace platform::win32

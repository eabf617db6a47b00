#include "platform/win32/keys.h"

#include "platform/cp852.h"
#include "platform/platform.h"

namespace platform::win32 {
namespace {

// Virtual-key codes and control-key state flags of the Windows console.
constexpr std::uint16_t kVkBack = 0x08;
constexpr std::uint16_t kVkTab = 0x09;
constexpr std::uint16_t kVkReturn = 0x0D;
constexpr std::uint16_t kVkEscape = 0x1B;
constexpr std::uint16_t kVkPrior = 0x21;
constexpr std::uint16_t kVkNext = 0x22;
constexpr std::uint16_t kVkEnd = 0x23;
constexpr std::uint16_t kVkHome = 0x24;
constexpr std::uint16_t kVkLeft = 0x25;
constexpr std::uint16_t kVkUp = 0x26;
constexpr std::uint16_t kVkRight = 0x27;
constexpr std::uint16_t kVkDown = 0x28;
constexpr std::uint16_t kVkInsert = 0x2D;
constexpr std::uint16_t kVkDelete = 0x2E;

constexpr std::uint32_t kRightCtrl = 0x0004;
constexpr std::uint32_t kLeftCtrl = 0x0008;
constexpr std::uint32_t kShift = 0x0010;

std::optional<int> key_of_virtual_key(std::uint16_t vk, bool ctrl) {
  switch (vk) {
    case kVkUp: return key::kUp;
    case kVkDown: return key::kDown;
    case kVkLeft: return ctrl ? key::kCtrlLeft : key::kLeft;
    case kVkRight: return ctrl ? key::kCtrlRight : key::kRight;
    case kVkHome: return ctrl ? key::kCtrlHome : key::kHome;
    case kVkEnd: return ctrl ? key::kCtrlEnd : key::kEnd;
    case kVkPrior: return key::kPageUp;
    case kVkNext: return key::kPageDown;
    case kVkInsert: return key::kInsert;
    case kVkDelete: return key::kDelete;
    // Known by their key whatever character comes with them: a console in a terminal
    // (Wine's) gives Esc without one.
    case kVkEscape: return key::kEsc;
    case kVkReturn: return key::kEnter;
    case kVkBack: return key::kBackspace;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<int> key_of_record(const KeyRecord& record) {
  if (!record.down) return std::nullopt;
  const bool ctrl = (record.control_state & (kLeftCtrl | kRightCtrl)) != 0;
  const bool shift = (record.control_state & kShift) != 0;
  // Keys known by their virtual-key code first: with Num Lock off the keypad gives the
  // navigation keys without a character, and some consoles attach one anyway.
  if (auto nav = key_of_virtual_key(record.virtual_key, ctrl)) return nav;
  if (record.virtual_key == kVkTab && shift) return key::kShiftTab;
  const char16_t c = record.unicode;
  if (c == 0) return std::nullopt;  // Shift, Ctrl, Alt, F-keys and the like
  if (c < 0x20) return int{c};      // Enter, Esc, Backspace, Tab, Ctrl+letter
  if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;  // half of a pair: not in cp852
  return int{cp852_of_unicode(c)};
}

}  // namespace platform::win32

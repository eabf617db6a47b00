// How a key event of the Windows console becomes one of the program's key codes. Kept
// free of <windows.h> so that it builds, and is tested, on every platform.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::win32 {

/// The fields of a console KEY_EVENT_RECORD that matter here.
struct KeyRecord {
  bool down = true;
  std::uint16_t virtual_key = 0;
  char16_t unicode = 0;            ///< the character the keyboard layout made, or 0
  std::uint32_t control_state = 0;  ///< dwControlKeyState
};

/// The key code of a key press (platform::key, or a code page 852 byte for a
/// character); nothing for releases, lone modifier keys and keys the program knows not.
std::optional<int> key_of_record(const KeyRecord& record);

}  // namespace platform::win32

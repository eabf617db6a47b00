// Little-endian numbers read from stored bytes (archive records, table headers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace common {

/// The 16-bit number stored low byte first at b[at], b[at + 1].
inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

/// The 32-bit number stored low byte first at b[at] .. b[at + 3].
inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(get16(b, at)) |
         (static_cast<std::uint32_t>(get16(b, at + 2)) << 16);
}

}  // namespace common

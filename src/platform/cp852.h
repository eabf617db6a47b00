// Code page 852, the character set of every screen text and settings value. Texts are
// written in the source as UTF-8 and turned into code page 852 once, where they are
// defined; backends turn cells back into Unicode to show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

/// The Unicode code point of a code page 852 byte.
char32_t unicode_of_cp852(std::uint8_t byte);
/// The code page 852 byte of a code point, or '?' where the code page has none.
std::uint8_t cp852_of_unicode(char32_t code_point);
/// UTF-8 text to code page 852 bytes.
std::string cp852(std::string_view utf8);
/// Code page 852 bytes to UTF-8 text.
std::string utf8_of_cp852(std::string_view bytes);

}  // namespace platform

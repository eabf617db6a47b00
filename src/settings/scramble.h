// Scrambling of the two stored passwords: each byte exclusive-or'ed with a fixed key. The
// key is built on every call from a stored constant XOR blanks, so every key byte is a
// constant byte XOR 0x20 and none is zero. The 30-byte key scrambles the mail password,
// its first 10 bytes the FTP password. One operation both scrambles and unscrambles.
//
// Tables written with one key pattern can be read back only by builds using the same.
#pragma once

#include <string>
#include <string_view>

namespace settings {

/// The five bytes of the key pattern (code page 852, all 0x80 or above, all different).
constexpr char kKeyPattern[] = "\xA7\xD2\x9B\xE5\xBC";

/// Character exclusive-or: the result has the length of `first`; byte i is first[i] XOR
/// second[i mod second.size()]. An empty `second` counts as one blank.
std::string char_xor(std::string_view first, std::string_view second);

/// The stored constants: the pattern six times (30 bytes) and twice (10 bytes).
std::string stored_constant30();
std::string stored_constant10();

/// MOJ_ENCODE ("my encode"): the 30-byte key XOR text: 30 bytes, the mail password as
/// stored in HASLO.
std::string MOJ_ENCODE(std::string_view text);
/// MOJ_DECODE: the same computation, used when loading the mail password.
std::string MOJ_DECODE(std::string_view text);
/// MOJ_DECODE2: the 10-byte key XOR text: 10 bytes; the FTP password both ways.
std::string MOJ_DECODE2(std::string_view text);

}  // namespace settings

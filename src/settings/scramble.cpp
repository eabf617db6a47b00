/*
 * Builds the scrambling keys from a repeated five-byte pattern and applies them by byte-wise
 * exclusive-or; the key is always the first operand, so every result has the key's length, 30 or
 * 10 bytes.
 */
#include "settings/scramble.h"

namespace settings {
namespace {

constexpr std::string_view kPattern{kKeyPattern, sizeof kKeyPattern - 1};

std::string repeated(int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += kPattern;
  return out;
}

// The key is rebuilt on every call: the stored constant XOR blanks.
std::string key30() { return char_xor(stored_constant30(), " "); }
std::string key10() { return char_xor(stored_constant10(), " "); }

}  // namespace

std::string char_xor(std::string_view first, std::string_view second) {
  if (second.empty()) second = " ";
  std::string out(first);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(static_cast<unsigned char>(first[i]) ^
                               static_cast<unsigned char>(second[i % second.size()]));
  return out;
}

std::string stored_constant30() { return repeated(6); }
std::string stored_constant10() { return repeated(2); }

// A text shorter than 30 bytes repeats cyclically against the key; a longer one is cut to 30,
// since only key bytes are walked.
std::string MOJ_ENCODE(std::string_view text) { return char_xor(key30(), text); }
std::string MOJ_DECODE(std::string_view text) { return char_xor(key30(), text); }
std::string MOJ_DECODE2(std::string_view text) { return char_xor(key10(), text); }

}  // namespace settings

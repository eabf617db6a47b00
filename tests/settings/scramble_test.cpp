#include "settings/scramble.h"

#include <gtest/gtest.h>

#include <string>

#include "common/helpers.h"

namespace settings {
namespace {

std::string all_bytes(std::size_t n, unsigned start) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((start + i * 37) & 0xFF));
  return s;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The bytes that stand in the settings table for a password. Tables written by one build
// must load in every later one, so a change of any key byte has to fail here.
TEST(Scramble, KnownPasswordsAsStoredInTheTable) {
  struct Case {
    std::string password;       // as typed (code page 852)
    std::string_view haslo;     // HASLO, 30 bytes
    std::string_view haslo_ftp; // HASLO_FTP, 20 bytes: 10 scrambled, then the store's blanks
  };
  const Case cases[] = {
      {"tajne haslo",
       "f393d1abf9a79adab6f0e8d29be5bca7d29be5bca7d29be5bca7d29be5bc",
       "f393d1abf9a79adab6f020202020202020202020"},
      {"ftppassword12",
       "e186cbb5fdf481ccaaeee3c389e5bca7d29be5bca7d29be5bca7d29be5bc",
       "e186cbb5fdf481ccaaee20202020202020202020"},
      {"Za\xBE\xA2\x88\x86!",  // Polish letters
       "dd9305671401d39be5bca7d29be5bca7d29be5bca7d29be5bca7d29be5bc",
       "dd9305671401d39be5bc20202020202020202020"},
      {"",  // a password of blanks is stored as the key pattern itself
       "a7d29be5bca7d29be5bca7d29be5bca7d29be5bca7d29be5bca7d29be5bc",
       "a7d29be5bca7d29be5bc20202020202020202020"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    const std::string haslo = from_hex(c.haslo), haslo_ftp = from_hex(c.haslo_ftp);
    // Saving: the screen's entries are 30 and 20 wide.
    EXPECT_EQ(haslo, MOJ_ENCODE(common::pad(c.password, 30)));
    EXPECT_EQ(haslo_ftp.substr(0, 10), MOJ_DECODE2(common::pad(c.password, 20)));
    // Loading the fields back.
    EXPECT_EQ(common::pad(c.password, 30), MOJ_DECODE(haslo));
    EXPECT_EQ(common::pad(c.password.substr(0, 10), 10), MOJ_DECODE2(haslo_ftp));
  }
}

TEST(KeyPattern, FiveDifferentHighCharactersAndNoZeroKeyByte) {
  const std::string_view p{kKeyPattern};
  ASSERT_EQ(5u, p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_GE(static_cast<unsigned char>(p[i]), 0x80);
    EXPECT_NE(0, static_cast<unsigned char>(p[i]) ^ 0x20) << "key byte would be zero";
    for (std::size_t j = i + 1; j < p.size(); ++j) EXPECT_NE(p[i], p[j]);
  }
  EXPECT_EQ(stored_constant30().substr(0, 10), stored_constant10());
}

TEST(Scramble, RoundTripsAndLengths) {
  const std::string blanks30(30, ' '), blanks20(20, ' ');
  struct Case {
    std::string input;
    std::string_view what;
  };
  const Case cases[] = {
      {std::string("tajne") + std::string(25, ' '), "short password padded to 30"},
      {all_bytes(30, 0), "every kind of byte, NUL and 0x1A included"},
      {all_bytes(30, 200), "high bytes"},
      {blanks30, "blank field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.input, MOJ_DECODE(MOJ_ENCODE(c.input)));
    EXPECT_EQ(c.input, MOJ_ENCODE(MOJ_DECODE(c.input)));
    EXPECT_EQ(c.input.substr(0, 10), MOJ_DECODE2(MOJ_DECODE2(c.input)));
    // No stored byte equals its plain byte: no key byte is zero.
    const std::string stored = MOJ_ENCODE(c.input);
    for (std::size_t i = 0; i < 30; ++i) EXPECT_NE(c.input[i], stored[i]) << i;
    const std::string stored2 = MOJ_DECODE2(c.input);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_NE(c.input[i], stored2[i]) << i;
  }
}

TEST(Scramble, ResultLengthIsTheKeyLength) {
  struct Case {
    std::size_t input_length;
    std::string_view what;
  };
  for (const Case& c : {Case{1, "one byte"}, Case{10, "ten bytes used three times"},
                        Case{30, "exact"}, Case{40, "longer: first 30 used"}}) {
    SCOPED_TRACE(c.what);
    const std::string in = all_bytes(c.input_length, 65);
    const std::string enc = MOJ_ENCODE(in);
    EXPECT_EQ(30u, enc.size());
    EXPECT_EQ(30u, MOJ_DECODE(in).size());
    EXPECT_EQ(10u, MOJ_DECODE2(in).size());
    for (std::size_t i = 0; i < 30; ++i)
      EXPECT_EQ(in[i % in.size()], static_cast<char>(enc[i] ^ stored_constant30()[i] ^ ' '));
  }
}

TEST(Scramble, BlankFieldsGiveTheStoredConstant) {
  EXPECT_EQ(stored_constant30(), MOJ_ENCODE(std::string(30, ' ')));
  EXPECT_EQ(stored_constant30(), MOJ_DECODE(std::string(30, ' ')));
  EXPECT_EQ(stored_constant10(), MOJ_DECODE2(std::string(20, ' ')));
  // Saved back, the constant becomes blanks again.
  EXPECT_EQ(std::string(30, ' '), MOJ_ENCODE(stored_constant30()));
}

TEST(Scramble, FtpPasswordKeepsTenCharacters) {
  const std::string entry = std::string("abcdefghijkl") + std::string(8, ' ');  // 12 of 20
  const std::string field = MOJ_DECODE2(entry) + std::string(10, ' ');     // as stored, 20 wide
  EXPECT_EQ("abcdefghij", MOJ_DECODE2(field));
  const std::string short_entry = std::string("abc") + std::string(17, ' ');
  EXPECT_EQ("abc       ", MOJ_DECODE2(MOJ_DECODE2(short_entry) + std::string(10, ' ')));
}

TEST(Scramble, EmptyInputActsAsABlankField) {
  EXPECT_EQ(stored_constant30(), MOJ_DECODE(""));
  EXPECT_EQ(stored_constant10(), MOJ_DECODE2(""));
}

}  // namespace
}  // namespace settings

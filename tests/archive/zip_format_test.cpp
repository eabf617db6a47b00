/*
 * Checks three helpers of archive::zip against tables of inputs and expected results: entry names
 * built from a caller's path, MS-DOS time and date, and PKWARE encryption. Each table case is
 * traced by its label. Encryption is checked against bytes another writer produced, and then by a
 * round trip.
 */
#include "archive/zip_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace zip = archive::zip;

TEST(EntryName, FromThePathTheCallerPasses) {
  struct Case {
    std::string_view path;
    bool keep_path, keep_drive;
    std::string_view want, what;
  };
  // With keep_path false every folder is dropped. With keep_drive true the drive letter stays, but
  // backslashes still become slashes.
  const Case cases[] = {
      {"24\\11\\slow.dbf", true, false, "24/11/slow.dbf", "backslashes become slashes"},
      {"FV_ZAM\\DOW001.DBF", true, false, "FV_ZAM/DOW001.DBF", "letter case kept"},
      {"NOR.DBF", true, false, "NOR.DBF", "name alone"},
      {"C:\\24\\11\\slow.dbf", true, false, "24/11/slow.dbf", "drive and root dropped"},
      {"C:slow.dbf", true, false, "slow.dbf", "drive without folder"},
      {"C:\\24\\slow.dbf", true, true, "C:/24/slow.dbf", "drive kept when asked"},
      {"\\\\24\\11\\\\slow.dbf", true, false, "24/11/slow.dbf",
       "backslashes at both ends of the folder"},
      {"24\\11\\slow.dbf", false, false, "slow.dbf", "bare name without the path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, zip::entry_name(c.path, c.keep_path, c.keep_drive));
  }
}

// The first call passes UTF-8 bytes with keep_path false, so only the converted bare name comes
// out. The second call passes bytes already in code page 852, which come out unchanged behind the
// folder.
TEST(EntryName, NonAsciiNamesAreStoredInCodePage852) {
  // "ŁÓDŹ.DBF" as a Linux file system gives it (UTF-8), and already as code page 852.
  EXPECT_EQ("\x9d\xe0" "D\x8d.DBF", zip::entry_name("24\\\xc5\x81\xc3\x93" "D\xc5\xb9.DBF",
                                                    false, false));
  EXPECT_EQ("24/\x9d\xe0" "D\x8d.DBF", zip::entry_name("24\\\x9d\xe0" "D\x8d.DBF", true, false));
}

TEST(DosTime, LocalTimeInMsDosFormat) {
  struct Case {
    platform::DateTime t;
    std::uint16_t time, date;
    std::string_view what;
  };
  // For 2024-12-03 09:15:07 the time is 9<<11 | 15<<5 | 3 = 18915, because seconds count in
  // 2-second steps (7 gives 3). The date is (2024-1980)<<9 | 12<<5 | 3 = 22915. The 7-bit year
  // field holds 0 to 127, which is 1980 to 2107.
  const Case cases[] = {
      {{2024, 12, 3, 9, 15, 7}, (9 << 11) | (15 << 5) | 3, (44 << 9) | (12 << 5) | 3,
       "odd seconds are halved down"},
      {{1980, 1, 1, 0, 0, 0}, 0, (1 << 5) | 1, "first day the format holds"},
      {{2107, 12, 31, 23, 59, 59}, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31,
       "last day the format holds"},
      {{1970, 1, 1, 1, 0, 0}, 0, (1 << 5) | 1, "before 1980: clamped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.time, zip::dos_time(c.t));
    EXPECT_EQ(c.date, zip::dos_date(c.t));
  }
}

// Takes the hex two digits at a time. A trailing odd digit is ignored, and std::stoi throws on a
// pair that is not hex.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Entries that Info-ZIP zip 3.0 wrote with "zip -0 -P": the plain bytes (the 12-byte
// encryption header, learnt by decrypting it, then the file) and the bytes in the archive.
// Any other reader decrypts only what these keys give.
TEST(PkwareKeys, EncryptLikeAnOutsideWriter) {
  struct Case {
    std::string_view password, plain, cipher;
  };
  const Case cases[] = {
      {"Tremol",
       "6a32cfcf91a2ecafe465a68d"
       "4b6f70696120746162656c6920736c6f772e646266207a206c6973746f706164612032303234"
       "2e0d0a",
       "07304c46da79e904b6116e0b4ea9b9fc52dc4f7ece074e32adcd55c52d11409a2241bed68ca449"
       "1190ff2ffd88ae6fbc8242cc8f17"},
      {"Za\xBE\xA2\x88\x86",  // code page 852 letters
       "de102da2d8be196d6120a68d616263", "6db79a330fdfdc1822e7d440186d0c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::vector<std::uint8_t> bytes = from_hex(c.plain);
    // A new PkwareKeys is made for each pass, because the keys change with every byte processed
    // and the object that encrypted no longer starts from the password's state.
    zip::PkwareKeys(c.password).encrypt(bytes);
    EXPECT_EQ(from_hex(c.cipher), bytes);
    zip::PkwareKeys(c.password).decrypt(bytes);
    EXPECT_EQ(from_hex(c.plain), bytes);
  }
}

TEST(PkwareKeys, DecryptUndoesEncrypt) {
  std::vector<std::uint8_t> data{'d', 'a', 't', 'a', 0, 255, 7};
  const auto plain = data;
  zip::PkwareKeys enc("Tremol");
  enc.encrypt(data);
  // Confirms that encryption changed the bytes, so the equality after decrypting is not trivially
  // true.
  EXPECT_NE(plain, data);
  zip::PkwareKeys dec("Tremol");
  dec.decrypt(data);
  EXPECT_EQ(plain, data);
}

}  // namespace

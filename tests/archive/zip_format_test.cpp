#include "archive/zip_format.h"

#include <gtest/gtest.h>

namespace {

namespace zip = archive::zip;

TEST(EntryName, FromThePathTheCallerPasses) {
  struct Case {
    std::string_view path;
    bool keep_path, keep_drive;
    std::string_view want, what;
  };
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

TEST(PkwareKeys, DecryptUndoesEncrypt) {
  std::vector<std::uint8_t> data{'d', 'a', 't', 'a', 0, 255, 7};
  const auto plain = data;
  zip::PkwareKeys enc("Tremol");
  enc.encrypt(data);
  EXPECT_NE(plain, data);
  zip::PkwareKeys dec("Tremol");
  dec.decrypt(data);
  EXPECT_EQ(plain, data);
}

}  // namespace

/*
 * Checks three helpers against fixed cases in a temporary directory: STR2's two-digit formatting,
 * USUN_SPACJE's removal of blanks, and FILE_X's lookup of a file under a name that may differ in
 * case, blanks and separators.
 */
#include "common/helpers.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDataDir;

TEST(Str2, TwoDigitsWithLeadingZero) {
  struct Case {
    long n;
    const char* want;
    const char* what;
  };
  // Values 0 to 99 get two digits with a leading zero; from 100 on, the expected result is "00".
  const Case cases[] = {{0, "00", "zero"},       {1, "01", "smallest one digit"},
                        {7, "07", "one digit"},  {9, "09", "largest one digit"},
                        {10, "10", "two digits"}, {12, "12", "a month"},
                        {99, "99", "largest"},   {100, "00", "three digits"},
                        {123, "00", "a counter past 99"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, common::STR2(c.n));
  }
}

TEST(UsunSpacje, RemovesBlanksOnly) {
  EXPECT_EQ("ab", common::USUN_SPACJE(" a b "));
  EXPECT_EQ("", common::USUN_SPACJE("   "));
  EXPECT_EQ("", common::USUN_SPACJE(""));
  // Only spaces go; the tab stays.
  EXPECT_EQ("a\tb", common::USUN_SPACJE("a\t b"));
}

TEST(FileX, FindsTheFileHoweverTheNameIsSpelt) {
  TempDataDir dir;
  dir.write("BLAT.DBF", "x");
  dir.write("24/11/slow.dbf", "x");
  dir.write("MYFILE.TXT", "x");
  dir.make_dir("25/01/slow.dbf");  // a folder named like the table
  platform::Files& files = platform::native_files();
  struct Case {
    const char* name;
    bool want;
    const char* what;
  };
  // Names are matched without regard to case, with trailing blanks dropped, inner blanks removed
  // and backslashes taken as folder separators. A folder, an empty name or a trailing backslash
  // never counts as a file.
  const Case cases[] = {
      {"BLAT.DBF", true, "as stored"},
      {"blat.dbf", true, "small letters"},
      {"Blat.Dbf", true, "mixed case"},
      {"BLAT.DBF   ", true, "trailing blanks"},
      {"MY FILE.TXT", true, "inner blank removed"},
      {"24\\11\\slow.dbf", true, "with a folder"},
      {"24\\11\\SLOW.DBF", true, "table in capitals asked, stored small"},
      {"25\\01\\slow.dbf", false, "a folder is not a file"},
      {"23\\01\\slow.dbf", false, "missing folder"},
      {"", false, "empty name"},
      {"24\\11\\", false, "trailing backslash"},
      {"NOR.DBF", false, "missing file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, common::FILE_X(files, c.name)) << c.name;
  }
}

TEST(FileX, BlankInNameFoundAsSpeltWhenNoSqueezedFileExists) {
  TempDataDir dir;
  dir.write("MY FILE.TXT", "x");
  // With no MYFILE.TXT present, the name is also tried as spelt, blank included.
  EXPECT_TRUE(common::FILE_X(platform::native_files(), "my file.txt"));
}

}  // namespace

// The archive names: which names are the program's, taken apart, and the names it makes.
#include "store/archive_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArchiveNames, WhatIsOneOfOurs) {
  struct Case {
    const char* name;
    bool ours;
    const char* series;
    int year, month;  // the month backed up
  };
  const Case cases[] = {
      {"VV2411_20241203_0915.ZIP", true, "VV", 2024, 11},
      {"FF2411_20241203_0915.ZIP", true, "FF", 2024, 11},
      {"FV_ZAM_20241203_0915.ZIP", true, "FV_ZAM", 2024, 12},
      {"POJEMNIK_20241203_0915.ZIP", true, "POJEMNIK", 2024, 12},
      {"NORMY_20240229_2359.ZIP", true, "NORMY", 2024, 2},
      {"VV9912_20000103_0915.ZIP", true, "VV", 1999, 12},  // the year nearest the stamp
      {"VV0101_20991231_0000.ZIP", true, "VV", 2101, 1},
      {"vv2411_20241203_0915.zip", false, "", 0, 0},  // not as the program writes it
      {"VV2411_20241203_0915.zip", false, "", 0, 0},
      {"VV2413_20241203_0915.ZIP", false, "", 0, 0},   // no month 13
      {"VV2400_20241203_0915.ZIP", false, "", 0, 0},
      {"VV24x1_20241203_0915.ZIP", false, "", 0, 0},
      {"XX2411_20241203_0915.ZIP", false, "", 0, 0},
      {"VVV2411_20241203_0915.ZIP", false, "", 0, 0},
      {"NORMY_20230229_0915.ZIP", false, "", 0, 0},    // no 29 February in 2023
      {"NORMY_20241131_0915.ZIP", false, "", 0, 0},
      {"NORMY_20241203_2400.ZIP", false, "", 0, 0},
      {"NORMY_20241203_0960.ZIP", false, "", 0, 0},
      {"NORMY_2024120_30915.ZIP", false, "", 0, 0},
      {"NORMY_20241203_0915.ZIP.$$$", false, "", 0, 0},
      {"NORMY_20241203_0915.ZIP ", false, "", 0, 0},
      {"KOPIA_NORMY_20241203_0915.ZIP", false, "", 0, 0},
      {"NORMY20241203_0915.ZIP", false, "", 0, 0},
      {"NORMY_20241203_0915.ZIX", false, "", 0, 0},
      {"_20241203_0915.ZIP", false, "", 0, 0},
      {"NORMY_+2024120_0915.ZIP", false, "", 0, 0},
      {"FF2412_20250101_2359.ZIP", true, "FF", 2024, 12},
      {"VV2411_20241203_0915.ZIP.ZKTMP", false, "", 0, 0},  // a copy being written
      {"XVV2411_20241203_0915.ZIP", false, "", 0, 0},
      {"VV2411_20241203_915.ZIP", false, "", 0, 0},
      {"VV24_20241203_0915.ZIP", false, "", 0, 0},
      {"NORMY_20241203_0915 (1).ZIP", false, "", 0, 0},
      {"ZIPKOPIA.CHK", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = store::parse_archive_name(c.name);
    ASSERT_EQ(c.ours, parts.has_value());
    if (!parts) continue;
    EXPECT_EQ(c.series, parts->series);
    EXPECT_EQ(c.year * 12 + c.month - 1, parts->month);
    EXPECT_EQ(std::string(c.name).substr(std::string(c.name).size() - 17, 8) +
                  std::string(c.name).substr(std::string(c.name).size() - 8, 4),
              parts->stamp);
  }
}

// A name made for a night reads back as that night's, and a night that is no real date
// makes a name no folder rule takes for an archive.
TEST(ArchiveNames, AMadeNameReadsBack) {
  EXPECT_EQ("_20241203_0915.ZIP", store::name_stamp("20241203", "0915"));
  const auto main = store::parse_archive_name("VV2411" + store::name_stamp("20241203", "0915"));
  ASSERT_TRUE(main);
  EXPECT_EQ("202412030915", main->stamp);
  EXPECT_EQ(2024 * 12 + 10, main->month);
  EXPECT_FALSE(store::parse_archive_name("NORMY" + store::name_stamp("20241232", "0915")));
}

}  // namespace

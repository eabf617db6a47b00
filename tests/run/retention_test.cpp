#include "run/retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_log.h"
#include "common/run_record.h"
#include "platform/scripted/scripted.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDataDir;
using Names = std::vector<std::string>;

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
    const auto parts = run::parse_archive_name(c.name);
    ASSERT_EQ(c.ours, parts.has_value());
    if (!parts) continue;
    EXPECT_EQ(c.series, parts->series);
    EXPECT_EQ(c.year * 12 + c.month - 1, parts->month);
    EXPECT_EQ(std::string(c.name).substr(std::string(c.name).size() - 17, 8) +
                  std::string(c.name).substr(std::string(c.name).size() - 8, 4),
              parts->stamp);
  }
}

// Names of archives of one series, one a day at 21:00 from a date on, for `days` days.
Names nightly(const std::string& series, int year, int month, int day, int days) {
  Names out;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  for (int i = 0; i < days; ++i) {
    std::tm t = tm;
    t.tm_mday += i;
    std::mktime(&t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%04d%02d%02d_2100.ZIP", series.c_str(), t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday);
    out.push_back(buf);
  }
  return out;
}

Names operator+(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RetentionPlan, TableOfCases) {
  struct Case {
    const char* what;
    Names names;
    common::Retention keys;
    Names tonight;
    Names removed;
  };
  const Names ten_in_march = nightly("NORMY", 2024, 3, 1, 10);  // 1..10 March
  const Case cases[] = {
      {"off: nothing removed", ten_in_march, {0, 24}, {"NORMY_20240310_2100.ZIP"}, {}},
      {"the newest keep stay", ten_in_march, {7, 24}, {"NORMY_20240310_2100.ZIP"},
       {"NORMY_20240301_2100.ZIP", "NORMY_20240302_2100.ZIP", "NORMY_20240303_2100.ZIP"}},
      {"never fewer than three, whatever the keys", ten_in_march, {1, 0},
       {"NORMY_20240310_2100.ZIP"},
       Names(ten_in_march.begin(), ten_in_march.begin() + 7)},
      {"tonight's archive not in the folder: nothing", ten_in_march, {1, 0},
       {"NORMY_20240311_2100.ZIP"}, {}},
      {"no archive tonight: nothing", ten_in_march, {1, 0}, {}, {}},
      {"another series' archive tonight prunes only that series",
       ten_in_march + nightly("POJEMNIK", 2024, 3, 1, 4), {1, 0},
       {"POJEMNIK_20240304_2100.ZIP"}, {"POJEMNIK_20240301_2100.ZIP"}},
      {"VV and FF are series of their own",
       nightly("FF2402", 2024, 3, 1, 5) + nightly("VV2402", 2024, 3, 1, 5), {1, 0},
       {"VV2402_20240305_2100.ZIP"}, {"VV2402_20240301_2100.ZIP", "VV2402_20240302_2100.ZIP"}},
      {"the newest of each of the last months",
       nightly("NORMY", 2024, 1, 30, 5) + nightly("NORMY", 2024, 3, 30, 5), {1, 2},
       {"NORMY_20240403_2100.ZIP"},
       // kept: the newest three, the newest of April and of March; the rest of March,
       // February and January (not among the last two months) go
       {"NORMY_20240130_2100.ZIP", "NORMY_20240131_2100.ZIP", "NORMY_20240201_2100.ZIP",
        "NORMY_20240202_2100.ZIP", "NORMY_20240203_2100.ZIP", "NORMY_20240330_2100.ZIP"}},
      {"a month without archives is not one of the last months",
       nightly("NORMY", 2024, 1, 31, 1) + nightly("NORMY", 2024, 2, 28, 1) +
           nightly("NORMY", 2024, 4, 1, 4),
       {1, 3}, {"NORMY_20240404_2100.ZIP"}, {"NORMY_20240401_2100.ZIP"}},
      {"the main archive's month is the month in its name",
       // November's books backed up into December, then December's
       nightly("VV2411", 2024, 11, 28, 6) + nightly("VV2412", 2024, 12, 4, 4), {1, 2},
       {"VV2412_20241207_2100.ZIP"},
       {"VV2411_20241128_2100.ZIP", "VV2411_20241129_2100.ZIP", "VV2411_20241130_2100.ZIP",
        "VV2411_20241201_2100.ZIP", "VV2411_20241202_2100.ZIP", "VV2412_20241204_2100.ZIP"}},
      {"tonight's archive stays beside archives stamped later",
       nightly("NORMY", 2099, 1, 1, 3) + nightly("NORMY", 2024, 3, 1, 3), {1, 0},
       {"NORMY_20240303_2100.ZIP"}, {"NORMY_20240301_2100.ZIP", "NORMY_20240302_2100.ZIP"}},
      {"names that only look like ours stay",
       Names{"NORMY_20240301_2100.zip", "NORMY_20240229_2100.ZIP.$$$", "NORMY_20240230_2100.ZIP",
             "XNORMY_20240301_2100.ZIP", "NORMY_20240301_2100.ZIP.old"} +
           nightly("NORMY", 2024, 3, 2, 3),
       {1, 0}, {"NORMY_20240304_2100.ZIP"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.removed, run::plan_removals(c.names, c.keys, c.tonight));
  }
}

// The log's events without their date and time.
std::vector<std::string> events(const TempDataDir& dir) {
  std::vector<std::string> out;
  std::istringstream in(dir.exists("ZIPKOPIA.LOG") ? dir.read("ZIPKOPIA.LOG") : "");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 20) out.push_back(line.substr(20));
  }
  return out;
}

bool logged(const TempDataDir& dir, const std::string& event) {
  const auto all = events(dir);
  return std::find(all.begin(), all.end(), event) != all.end();
}

struct Folder {
  TempDataDir dir;
  platform::scripted::ScriptedClock clock;
  platform::Files& files = platform::native_files();
  common::RunLog log{files, clock};
  common::RunContext run;
  Folder() { run.log = &log; }
};

// Five archives in KOPIE, a link named as an archive among them (to an archive outside),
// a folder and a foreign file with archive names, and a name that only looks like one.
// Answers false where links cannot be made (Wine without the privilege).
bool fill(Folder& f) {
  for (const std::string& name : nightly("NORMY", 2024, 3, 1, 5)) f.dir.write("KOPIE/" + name, "z");
  f.dir.write("elsewhere/NORMY_20240101_2100.ZIP", "keep me");
  std::error_code failed;
  std::filesystem::create_symlink(f.dir.path() + "/elsewhere/NORMY_20240101_2100.ZIP",
                                  f.dir.path() + "/KOPIE/NORMY_20240304_2200.ZIP", failed);
  f.dir.make_dir("KOPIE/NORMY_20240201_2100.ZIP");
  f.dir.write("KOPIE/NORMY_20240202_2100.zip", "not ours: small letters");
  return !failed;
}

TEST(PruneFolder, LinksFoldersAndLookalikesNeitherGoNorCount) {
  Folder f;
  if (!fill(f)) GTEST_SKIP() << "no symbolic links here";
  run::prune_folder(f.files, f.run, "KOPIE", {1, 0}, false, {"NORMY_20240305_2100.ZIP"});
  // The newest three real archives stay; the link, had it counted, would have been one.
  for (const char* name : {"NORMY_20240303_2100.ZIP", "NORMY_20240304_2100.ZIP",
                           "NORMY_20240305_2100.ZIP", "NORMY_20240304_2200.ZIP",
                           "NORMY_20240201_2100.ZIP", "NORMY_20240202_2100.zip"})
    EXPECT_TRUE(f.dir.exists(std::string("KOPIE/") + name)) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(f.dir.path() + "/KOPIE/NORMY_20240304_2200.ZIP"));
  EXPECT_EQ("keep me", f.dir.read("elsewhere/NORMY_20240101_2100.ZIP"));
  EXPECT_FALSE(f.dir.exists("KOPIE/NORMY_20240301_2100.ZIP"));
  EXPECT_FALSE(f.dir.exists("KOPIE/NORMY_20240302_2100.ZIP"));
  EXPECT_TRUE(logged(f.dir, "removed old archive KOPIE\\NORMY_20240301_2100.ZIP"));
  EXPECT_FALSE(f.log.incomplete());
}

TEST(PruneFolder, DryRunRemovesNothing) {
  Folder f;
  (void)fill(f);
  run::prune_folder(f.files, f.run, "KOPIE", {1, 0}, true, {"NORMY_20240305_2100.ZIP"});
  for (const std::string& name : nightly("NORMY", 2024, 3, 1, 5))
    EXPECT_TRUE(f.dir.exists("KOPIE/" + name)) << name;
  EXPECT_TRUE(logged(f.dir, "would remove KOPIE\\NORMY_20240301_2100.ZIP"));
  EXPECT_TRUE(logged(f.dir, "would remove KOPIE\\NORMY_20240302_2100.ZIP"));
  for (const std::string& e : events(f.dir)) EXPECT_EQ(std::string::npos, e.find("removed old"));
}

TEST(PruneFolder, AFailedRemovalIsAWarningAndTheRestGoOn) {
  Folder f;
  for (const std::string& name : nightly("NORMY", 2024, 3, 1, 5)) f.dir.write(name, "z");
  // Held by another open: Windows refuses to delete it, and so does the Linux backend.
  const platform::Opened held = f.files.open("NORMY_20240301_2100.ZIP", platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.file);
  run::prune_folder(f.files, f.run, "", {1, 0}, false, {"NORMY_20240305_2100.ZIP"});
  EXPECT_TRUE(f.dir.exists("NORMY_20240301_2100.ZIP"));
  EXPECT_FALSE(f.dir.exists("NORMY_20240302_2100.ZIP"));
  ASSERT_EQ(1u, f.log.warnings().size());
  EXPECT_EQ("old archive NORMY_20240301_2100.ZIP NOT removed (DOS Error 32)", f.log.warnings()[0]);
  EXPECT_FALSE(f.log.incomplete());
}

// What the run knows of tonight decides which folder's series are pruned.
TEST(PruneOldArchives, OnlyAfterTonightsArchiveAndCopyAreSafe) {
  struct Case {
    const char* what;
    bool verified, failed, incomplete, copied;
    bool data_pruned, backup_pruned;
  };
  const Case cases[] = {
      {"verified and copied", true, false, false, true, true, true},
      {"verified, copy not made", true, false, false, false, true, false},
      {"a table left out", true, false, true, true, false, false},
      {"not verified", false, true, false, false, false, false},
      {"not in the record at all", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    common::RunVars v;
    v.run.log = &f.log;
    v.ini.data_retention = {1, 0};
    v.ini.backup_retention = {1, 0};
    v.M_KOPIE_DO = "KOPIE";
    const Names names = nightly("NORMY", 2024, 3, 1, 5);
    for (const std::string& name : names) {
      f.dir.write(name, "z");
      f.dir.write("KOPIE/" + name, "z");
    }
    const std::string tonight = names.back();
    v.PLIK_NOR = tonight;
    if (c.verified || c.failed) common::record_archive(v.run, tonight, 2, 10, c.verified);
    if (c.failed) v.failed_archives.insert(tonight);
    if (c.incomplete) v.incomplete_archives.insert(tonight);
    if (c.verified) common::record_copy(v.run, tonight, "KOPIE\\" + tonight, c.copied);
    run::prune_old_archives(f.files, v);
    EXPECT_EQ(!c.data_pruned, f.dir.exists(names[0]));
    EXPECT_EQ(!c.backup_pruned, f.dir.exists("KOPIE/" + names[0]));
    EXPECT_TRUE(f.dir.exists(names[2]));
    EXPECT_TRUE(f.dir.exists("KOPIE/" + names[2]));
  }
}

// A backup folder that is the data directory under another name holds the archives
// themselves: the stricter keys of the backup folder must not apply to them as well.
TEST(PruneOldArchives, ABackupFolderThatIsTheDataDirectoryIsPrunedOnce) {
  Folder f;
  common::RunVars v;
  v.run.log = &f.log;
  v.ini.data_retention = {7, 0};
  v.ini.backup_retention = {1, 0};
  v.M_KOPIE_DO = ".";
  const Names names = nightly("NORMY", 2024, 3, 1, 9);
  for (const std::string& name : names) f.dir.write(name, "z");
  v.PLIK_NOR = names.back();
  common::record_archive(v.run, names.back(), 2, 10, true);
  common::record_copy(v.run, names.back(), ".\\" + names.back(), true, "the archive itself");
  run::prune_old_archives(f.files, v);
  EXPECT_FALSE(f.dir.exists(names[1]));
  EXPECT_TRUE(f.dir.exists(names[2]));
}

}  // namespace

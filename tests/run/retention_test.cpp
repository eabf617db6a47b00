#include "run/retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "common/run_log.h"
#include "common/run_record.h"
#include "platform/scripted/scripted.h"
#include "support/forwarding_files.h"
#include "support/nightly_names.h"
#include "support/temp_dir.h"

namespace {

using testing_support::nightly;
using testing_support::TempDataDir;
using Names = std::vector<std::string>;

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
  run::prune_folder(f.files, f.run, {"KOPIE", {1, 0}, false, {"NORMY_20240305_2100.ZIP"}});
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

// Each removal stands in the log before it is made: a run killed while it removes leaves a
// trace of what went.
TEST(PruneFolder, TheIntentIsLoggedBeforeTheRemoval) {
  struct LogFirst : testing_support::ForwardingFiles {
    const TempDataDir* dir = nullptr;
    std::vector<std::string> unannounced;
    platform::OsError remove(std::string_view name) override {
      if (!logged(*dir, "removing old archive " + std::string(name)))
        unannounced.emplace_back(name);
      return ForwardingFiles::remove(name);
    }
  };
  Folder f;
  LogFirst files;
  files.dir = &f.dir;
  for (const std::string& name : nightly("NORMY", 2024, 3, 1, 5)) f.dir.write(name, "z");
  const Names removed =
      run::prune_folder(files, f.run, {"", {1, 0}, false, {"NORMY_20240305_2100.ZIP"}});
  EXPECT_EQ((Names{"NORMY_20240301_2100.ZIP", "NORMY_20240302_2100.ZIP"}), removed);
  EXPECT_EQ(Names{}, files.unannounced);
}

// A dry run names what would go and what stays, and why, and removes nothing; a night
// that removes names nothing that stays.
TEST(PruneFolder, DryRunNamesWhatStaysAndWhyAndRemovesNothing) {
  Folder f;
  (void)fill(f);
  run::prune_folder(f.files, f.run, {"KOPIE", {1, 0}, true, {"NORMY_20240305_2100.ZIP"}});
  for (const std::string& name : nightly("NORMY", 2024, 3, 1, 5))
    EXPECT_TRUE(f.dir.exists("KOPIE/" + name)) << name;
  std::vector<std::string> said;
  for (const std::string& e : events(f.dir))
    if (e.starts_with("kept ") || e.starts_with("would remove ") || e.starts_with("remov"))
      said.push_back(e);
  EXPECT_EQ((Names{"kept KOPIE\\NORMY_20240303_2100.ZIP: newest 3",
                   "kept KOPIE\\NORMY_20240304_2100.ZIP: newest 3",
                   "kept KOPIE\\NORMY_20240305_2100.ZIP: tonight, newest 3",
                   "would remove KOPIE\\NORMY_20240301_2100.ZIP",
                   "would remove KOPIE\\NORMY_20240302_2100.ZIP"}),
            said);

  Folder night;
  (void)fill(night);
  run::prune_folder(night.files, night.run,
                    {"KOPIE", {1, 0}, false, {"NORMY_20240305_2100.ZIP"}});
  EXPECT_FALSE(logged(night.dir, "kept KOPIE\\NORMY_20240305_2100.ZIP: tonight, newest 3"));
  EXPECT_TRUE(logged(night.dir, "removed old archive KOPIE\\NORMY_20240301_2100.ZIP"));
}

TEST(PruneFolder, AFailedRemovalIsAWarningAndTheRestGoOn) {
  Folder f;
  for (const std::string& name : nightly("NORMY", 2024, 3, 1, 5)) f.dir.write(name, "z");
  // Held by another open: Windows refuses to delete it, and so does the Linux backend.
  const platform::Opened held = f.files.open("NORMY_20240301_2100.ZIP", platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.file);
  run::prune_folder(f.files, f.run, {"", {1, 0}, false, {"NORMY_20240305_2100.ZIP"}});
  EXPECT_TRUE(f.dir.exists("NORMY_20240301_2100.ZIP"));
  EXPECT_FALSE(f.dir.exists("NORMY_20240302_2100.ZIP"));
  ASSERT_EQ(1u, f.log.warnings().size());
  EXPECT_EQ("old archive NORMY_20240301_2100.ZIP NOT removed (DOS Error 32)", f.log.warnings()[0]);
  EXPECT_FALSE(f.log.incomplete());
}

// Copies in KOPIE recorded as made by this data directory, as its earlier nights would
// have recorded them.
void record_as_ours(Folder& f, const Names& names) {
  run::RetentionRecords records;
  for (const std::string& name : names) {
    run::CopyMade made;
    ASSERT_TRUE(archive::file_crc32(f.files, "KOPIE\\" + name, made.crc, made.bytes));
    records.copies[name] = made;
  }
  f.dir.write(std::string(run::kRecordsName), run::records_text(records));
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
    v.ini.retention_keep_days = 0;
    v.M_KOPIE_DO = "KOPIE";
    const Names names = nightly("NORMY", 2024, 3, 1, 5);
    for (const std::string& name : names) {
      f.dir.write(name, "z");
      f.dir.write("KOPIE/" + name, "z");
    }
    record_as_ours(f, Names(names.begin(), names.end() - 1));
    const std::string tonight = names.back();
    common::name_archive(v.run, common::Series::SharedTables, tonight);
    if (c.verified || c.failed) common::record_archive(v.run, tonight, 2, 10, c.verified);
    if (c.incomplete) common::record_incomplete(v.run, tonight);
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
  v.ini.retention_keep_days = 0;
  v.M_KOPIE_DO = ".";
  const Names names = nightly("NORMY", 2024, 3, 1, 9);
  for (const std::string& name : names) f.dir.write(name, "z");
  common::name_archive(v.run, common::Series::SharedTables, names.back());
  common::record_archive(v.run, names.back(), 2, 10, true);
  common::record_copy(v.run, names.back(), ".\\" + names.back(), true, "the archive itself");
  run::prune_old_archives(f.files, v);
  EXPECT_FALSE(f.dir.exists(names[1]));
  EXPECT_TRUE(f.dir.exists(names[2]));
}

}  // namespace

namespace {

// Nights of one data directory with the NORMY series alone, each night's archive made,
// verified and (when `copied`) copied to KOPIE, then retention by keys {3, 0} in both
// folders and no days kept.
struct Nights {
  Folder f;
  int day = 0;
  std::set<std::string> warnings;
  bool copied = false;

  // The night of `d` March at 21:00, suspect or not, with the copies tonight's re-check
  // found bad (the re-check runs when the copies are made); answers the archive's name.
  std::string night(int d, bool suspect, const Names& failed_copies = {}) {
    const std::string name = nightly("NORMY", 2024, 3, d, 1).front();
    f.dir.write(name, "archive of night " + std::to_string(d));
    common::RunVars v;
    common::RunLog log{f.files, f.clock};
    v.run.log = &log;
    v.ini.data_retention = {3, 0};
    v.ini.backup_retention = {3, 0};
    v.ini.retention_keep_days = 0;
    v.M_KOPIE_DO = "KOPIE";
    common::name_archive(v.run, common::Series::SharedTables, name);
    v.C_DATA = name.substr(6, 8);
    v.C_CZAS = name.substr(15, 4);
    common::record_archive(v.run, name, 1, 10, true);
    if (copied) {
      f.dir.write("KOPIE/" + name, f.dir.read(name));
      common::record_copy(v.run, name, "KOPIE\\" + name, true);
    }
    if (suspect) common::record_suspect(v.run, "24\\11\\kontrah.dbf", "not a dBASE table any more");
    if (copied) v.run.record()->recheck.emplace();
    for (const std::string& c : failed_copies) common::record_recheck_failure(v.run, "KOPIE\\" + c);
    run::prune_old_archives(f.files, v);
    for (const std::string& w : log.warnings()) warnings.insert(w);
    return name;
  }
  std::set<int> days_in(const std::string& folder = "") {
    std::set<int> out;
    for (int d = 1; d <= 31; ++d)
      if (f.dir.exists(folder + nightly("NORMY", 2024, 3, d, 1).front())) out.insert(d);
    return out;
  }
};

}  // namespace

// Sound nights, an attack of four suspect nights, then sound nights again: nothing from
// before the attack goes while it lasts, and afterwards its archives count for nothing.
TEST(PruneOldArchives, SuspectNightsHoldAndThenCountForNothing) {
  Nights n;
  for (int d = 1; d <= 6; ++d) n.night(d, false);
  EXPECT_EQ((std::set<int>{4, 5, 6}), n.days_in());
  for (int d = 7; d <= 10; ++d) n.night(d, true);
  // the newest three sound archives stay through the attack; of its own, tonight's
  EXPECT_EQ((std::set<int>{4, 5, 6, 10}), n.days_in());
  const auto records = [&] { return run::parse_records(n.f.dir.read(std::string(run::kRecordsName))); };
  ASSERT_TRUE(records());
  EXPECT_EQ("202403072100", records()->suspect_since) << "the first night of the attack";
  const Names attack = nightly("NORMY", 2024, 3, 7, 4);
  EXPECT_EQ(std::set<std::string>(attack.begin(), attack.end()), records()->suspect);
  n.night(11, false);
  EXPECT_EQ((std::set<int>{5, 6, 11}), n.days_in());
  EXPECT_EQ("", records()->suspect_since);
  n.night(12, false);
  EXPECT_EQ((std::set<int>{6, 11, 12}), n.days_in());
  EXPECT_TRUE(n.warnings.empty());
}

// Records that cannot be read leave retention unsure of every archive before tonight: they
// stay from then on; a missing file on a sound night is the first night of the records.
TEST(PruneOldArchives, DamagedRecordsKeepEverythingBeforeThem) {
  Nights n;
  for (int d = 1; d <= 5; ++d) n.f.dir.write(nightly("NORMY", 2024, 3, d, 1).front(), "old");
  n.f.dir.write(std::string(run::kRecordsName), "zipkopia retention records 1\r\nsuspect-since 2");
  n.night(6, false);
  n.night(7, false);
  n.night(8, false);
  EXPECT_EQ((std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}), n.days_in());
  ASSERT_EQ(1u, n.warnings.size());
  EXPECT_EQ("retention records ZIPKOPIA.RET damaged: every archive made before tonight is kept "
            "until it is removed by hand",
            *n.warnings.begin());
  n.night(9, false);  // the records go on from the night they were found damaged
  EXPECT_EQ((std::set<int>{1, 2, 3, 4, 5, 7, 8, 9}), n.days_in());

  Nights missing;  // the first night of the records: what stood before counts as sound
  for (int d = 1; d <= 5; ++d) missing.f.dir.write(nightly("NORMY", 2024, 3, d, 1).front(), "old");
  missing.night(6, false);
  EXPECT_EQ((std::set<int>{4, 5, 6}), missing.days_in());
  EXPECT_TRUE(missing.warnings.empty());

  Nights missing_suspect;  // ... but not on a suspect night: the records may have been lost
  for (int d = 1; d <= 5; ++d)
    missing_suspect.f.dir.write(nightly("NORMY", 2024, 3, d, 1).front(), "old");
  missing_suspect.night(6, true);
  missing_suspect.night(7, false);
  EXPECT_EQ((std::set<int>{1, 2, 3, 4, 5, 7}), missing_suspect.days_in());
}

// Nothing goes on a night whose records cannot be written: what it would remove may be
// what the next night needs to know of.
TEST(PruneOldArchives, NothingGoesWhenTheRecordsCannotBeWritten) {
  struct NoRecords : testing_support::ForwardingFiles {
    platform::Opened open(std::string_view name, platform::OpenMode mode) override {
      if (name.starts_with(run::kRecordsName) && mode != platform::OpenMode::Read)
        return {nullptr, {platform::kAccessDenied}};
      return ForwardingFiles::open(name, mode);
    }
  };
  Folder f;
  NoRecords files;
  common::RunVars v;
  v.run.log = &f.log;
  v.ini.data_retention = {1, 0};
  v.ini.retention_keep_days = 0;
  const Names names = nightly("NORMY", 2024, 3, 1, 5);
  for (const std::string& name : names) f.dir.write(name, "z");
  common::name_archive(v.run, common::Series::SharedTables, names.back());
  common::record_archive(v.run, names.back(), 2, 10, true);
  run::prune_old_archives(files, v);
  for (const std::string& name : names) EXPECT_TRUE(f.dir.exists(name)) << name;
  ASSERT_EQ(1u, f.log.warnings().size());
  EXPECT_EQ("retention records ZIPKOPIA.RET cannot be written (DOS Error 5): nothing is removed "
            "while they cannot be",
            f.log.warnings()[0]);
}

// In the backup folder only the copies this data directory made go; a copy that failed its
// re-check stays, that night and the nights after.
TEST(PruneOldArchives, OnlyOurCopiesGoAndNeverOneThatFailedItsRecheck) {
  Nights n;
  n.copied = true;
  // Another office's copies in the same folder, one with one of our names written over.
  for (int d = 1; d <= 8; d += 2) n.f.dir.write("KOPIE/" + nightly("NORMY", 2024, 3, d, 1).front(), "theirs");
  n.night(2, false);
  n.night(4, false);
  const std::string failed = n.night(6, false);
  n.night(8, false, {failed});
  n.night(10, false, {failed});  // found bad again each night, until it is mended
  n.night(12, false, {failed});
  // ours: 8, 10, 12 the newest three and 6 failed; 2 and 4 gone; theirs all stay
  EXPECT_EQ((std::set<int>{1, 3, 5, 6, 7, 8, 10, 12}), n.days_in("KOPIE/"));
  // A copy of ours written over with other bytes of the same size is not ours any more.
  n.f.dir.write("KOPIE/" + nightly("NORMY", 2024, 3, 8, 1).front(), "archive of night X");
  n.night(14, false, {failed});
  EXPECT_EQ((std::set<int>{1, 3, 5, 6, 7, 8, 10, 12, 14}), n.days_in("KOPIE/"));
  EXPECT_TRUE(logged(n.f.dir, "5 copies in KOPIE left as not ours: this data directory's records "
                              "do not show them as its own"));
  // Nor is one written over with bytes of another size: it holds no place among ours.
  n.f.dir.write("KOPIE/" + nightly("NORMY", 2024, 3, 12, 1).front(), "another office's night 12");
  // The failed copy mended: the re-check finds it good, and it goes by the rules again.
  n.night(16, false);
  EXPECT_EQ((std::set<int>{1, 3, 5, 7, 8, 10, 12, 14, 16}), n.days_in("KOPIE/"));
  // The removal is logged before it is made, so that a run killed in between leaves a trace.
  const auto all = events(n.f.dir);
  const auto removing =
      std::find(all.begin(), all.end(), "removing old archive KOPIE\\NORMY_20240302_2100.ZIP");
  ASSERT_NE(all.end(), removing);
  ASSERT_NE(all.end(), removing + 1);
  EXPECT_EQ("removed old archive KOPIE\\NORMY_20240302_2100.ZIP", *(removing + 1));
}

TEST(RetentionRecords, TextRoundTripAndAnythingButAWholeSoundTextIsRefused) {
  run::RetentionRecords r;
  r.suspect_since = "202411300915";
  r.unknown_before = "202411010000";
  r.suspect = {"VV2411_20241130_0915.ZIP", "NORMY_20241130_0915.ZIP"};
  r.copies["VV2411_20241129_0915.ZIP"] = {24680, 0x0BADF00D};
  r.copies["NORMY_20241129_0915.ZIP"] = {0, 0xFFFFFFFF};
  r.failed = {"VV2411_20241128_0915.ZIP"};
  const std::string good = run::records_text(r);
  EXPECT_EQ(r, run::parse_records(good));
  EXPECT_EQ(run::RetentionRecords{}, run::parse_records(run::records_text({})));
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const auto at = t.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  const std::pair<std::string, const char*> cases[] = {
      {"", "empty"},
      {good.substr(0, good.size() - 2), "cut short before its last line break"},
      {good.substr(0, good.find("end")), "no end line"},
      {changed("end 7", "end 8"), "the count does not add up"},
      {changed("records 1", "records 2"), "another header"},
      {changed("suspect-since 202411300915", "suspect-since 20241130"), "a short stamp"},
      {changed("unknown-before 202411010000", "suspect-since 202411010000"), "since twice"},
      {changed("0BADF00D", "0badf00d"), "a CRC not as written"},
      {changed("0BADF00D", "BADF00D"), "a short CRC"},
      {changed("copy 24680", "copy -24680"), "a size that is no number"},
      {changed("failed VV2411_20241128_0915.ZIP", "failed NOTES.TXT"), "not an archive name"},
      {changed("NORMY_20241130_0915.ZIP", "VV2411_20241130_0915.ZIP"), "a suspect name twice"},
      {changed("NORMY_20241129_0915.ZIP", "VV2411_20241129_0915.ZIP"), "a copy twice"},
      {changed("failed VV2411_20241128_0915.ZIP",
               "failed VV2411_20241128_0915.ZIP\r\nfailed VV2411_20241128_0915.ZIP"),
       "a failed name twice"},
      {changed("failed ", "faild "), "a line of no known kind"},
      {good + "copy", "a line begun after the end"},
  };
  for (const auto& [text, what] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(run::parse_records(text));
  }
}

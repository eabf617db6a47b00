/*
 * Tests of the nightly backup run, built on a Backup fixture. The fixture pairs real files in a
 * temporary data directory with a scripted clock, console and shell. It calls run::backup_run,
 * then reads back the screen rows, the RunVars names and each archive's sorted entry names through
 * zip_check. The tests cover four archive sets named from one clock reading, and the marker files
 * that choose the side sets. They also cover names set when nothing is built, replacement on a
 * second run in the same minute, the month folder notice, paths shown safely before their tables
 * are read, and progress shown only on a terminal. The remaining tests cover threaded compression
 * with a password, a full MAIN run, and the alert for a table left out.
 */
#include "run/backup_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../archive/zip_check.h"
#include "common/helpers.h"
#include "platform/scripted/scripted.h"
#include "run/run.h"
#include "support/drive_root.h"
#include "support/forwarding_files.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDataDir;

// The scripted clock, with every reading counted; each reading after the first is a
// minute later, so a second reading would show in the names. Its steady clock moves on a
// tenth of a second at each reading.
class CountingClock : public platform::Clock {
 public:
  // Wraps the scripted clock; the scripted clock itself stays the one tests set.
  explicit CountingClock(platform::scripted::ScriptedClock& c) : clock_(c) {}
  // The first reading adds 0 minutes and the second adds 1, so a second reading of 09:15 would
  // read 09:16 and change every name.
  platform::DateTime now() override {
    platform::DateTime t = clock_.now();
    t.minute += readings++;
    return t;
  }
  // Returns 100, 200, 300 ms and so on, one step per reading.
  long long steady_ms() override { return steady += 100; }
  // Public so tests can check the count and reset it between runs.
  int readings = 0;
  long long steady = 0;

 private:
  platform::scripted::ScriptedClock& clock_;
};

// Member order matters: clock is built from scripted.clock, and sys from clock and scripted's
// parts, so both are declared after scripted.
struct Backup {
  TempDataDir dir;
  platform::scripted::ScriptedSystem scripted;
  CountingClock clock{scripted.clock};
  // Real files in the temporary directory, with the counting clock and the scripted console and
  // shell.
  platform::System sys{platform::native_files(), clock, scripted.console, scripted.shell};
  console::Terminal term{scripted.console};
  common::RunVars v;

  Backup() {
    // 2024-12-03 09:15:00 gives C_DATA "20241203" and C_CZAS "0915". With VV "VV" and folder
    // 24\11, the expected main name is VV2411_20241203_0915.ZIP.
    scripted.clock.set({2024, 12, 3, 9, 15, 0});
    v.HH = "24\\11";
    v.VV = "VV";
  }
  void tables(std::initializer_list<std::string_view> names) const {
    // Each table holds "table " plus its own name, so no two files have the same bytes.
    for (std::string_view n : names) dir.write(n, "table " + std::string(n));
  }
  void run() { run::backup_run(sys, term, v); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (int r = 0; r < platform::kRows; ++r)
      if (auto row = common::trim(term.row_text(r)); !row.empty()) out.push_back(row);
    return out;
  }
  std::vector<std::string> entries(std::string_view archive) const {
    std::vector<std::string> names;
    // Sorted, so checks do not depend on the order of entries in the archive.
    for (const auto& e : zip_check::parse(dir.read(archive)).entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

using Names = std::vector<std::string>;

TEST(BackupRun, FourSetsInTheirOrderWithTheirNames) {
  Backup b;
  // TORVANK.TXT and NOR.DBF are both present, so all four sets are made. FV_ZAM/FAKT.DBF, BLAT.DBF
  // and TORVANK.TXT are present but expected in no archive.
  b.tables({"24/11/slow.dbf", "24/11/dok.dbf", "FV_ZAM/DOW001.DBF", "FV_ZAM/DOW002.DBF",
            "FV_ZAM/FAKT.DBF", "POJEMNIK/POJ.DBF", "POJEMNIK/POJHIST.DBF", "NOR.DBF",
            "WYR.DBF", "BLAT.DBF", "TORVANK.TXT"});
  b.run();

  // Under CountingClock, a second reading would have shown up as 0916 in some name.
  EXPECT_EQ(1, b.clock.readings) << "one time stamp for the whole run";
  EXPECT_EQ("20241203", b.v.C_DATA);
  EXPECT_EQ("0915", b.v.C_CZAS);
  EXPECT_EQ("VV2411_20241203_0915.ZIP", b.v.PLIK_ZIP);
  EXPECT_EQ("FV_ZAM_20241203_0915.ZIP", b.v.PLIK_ZAM);
  EXPECT_EQ("POJEMNIK_20241203_0915.ZIP", b.v.PLIK_POJ);
  EXPECT_EQ("NORMY_20241203_0915.ZIP", b.v.PLIK_NOR);
  EXPECT_EQ((Names{"24/11/dok.dbf", "24/11/slow.dbf"}), b.entries(b.v.PLIK_ZIP));
  EXPECT_EQ((Names{"FV_ZAM/DOW001.DBF", "FV_ZAM/DOW002.DBF"}), b.entries(b.v.PLIK_ZAM));
  EXPECT_EQ((Names{"POJEMNIK/POJ.DBF", "POJEMNIK/POJHIST.DBF"}), b.entries(b.v.PLIK_POJ));
  EXPECT_EQ((Names{"NOR.DBF", "WYR.DBF"}), b.entries(b.v.PLIK_NOR));
  // Tonight's archives, named in order and each built whole and verified (the run keeps
  // its record without a log as well).
  const std::vector<common::ArchiveRecord>& tonight = b.v.run.record()->archives;
  // The record's order must be main, orders, containers, then shared tables, matching the four
  // names.
  const std::pair<std::string, common::Series> named[] = {
      {b.v.PLIK_ZIP, common::Series::Main}, {b.v.PLIK_ZAM, common::Series::Orders},
      {b.v.PLIK_POJ, common::Series::Containers}, {b.v.PLIK_NOR, common::Series::SharedTables}};
  ASSERT_EQ(4u, tonight.size());
  for (std::size_t i = 0; i < tonight.size(); ++i) {
    SCOPED_TRACE(named[i].first);
    EXPECT_EQ(named[i].first, tonight[i].name);
    EXPECT_TRUE(tonight[i].series == named[i].second);
    EXPECT_TRUE(tonight[i].finished && tonight[i].safe());
  }

  // The screen was cleared, then one line per file, the sets in order.
  const Names lines = b.lines();
  // Two files per set, eight lines in all. The shared-tables lines carry no folder prefix, hence
  // the empty strings.
  ASSERT_EQ(8u, lines.size());
  const std::string_view folders[] = {"24\\11\\", "24\\11\\", "FV_ZAM\\", "FV_ZAM\\",
                                      "POJEMNIK\\", "POJEMNIK\\", "", ""};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(lines[i].starts_with(folders[i]));
  }
  EXPECT_TRUE(b.term.row_text(0).find_first_not_of(' ') == std::string::npos);
}

TEST(BackupRun, MarkersDecideTheSideSets) {
  struct Case {
    bool torvank, nor;
    std::string_view what;
  };
  // TORVANK.TXT governs the orders and containers sets together, and NOR.DBF governs the
  // shared-tables set.
  const Case cases[] = {{false, true, "no TORVANK.TXT: main and shared tables only"},
                        {true, false, "no NOR.DBF: no shared-tables archive"},
                        {false, false, "neither: the main archive alone"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Backup b;
    b.tables({"24/11/slow.dbf", "24/11/dok.dbf", "FV_ZAM/DOW001.DBF", "FV_ZAM/DOW002.DBF",
              "POJEMNIK/POJ.DBF", "POJEMNIK/POJHIST.DBF", "WYR.DBF", "FIRMA.DBF"});
    if (c.torvank) b.tables({"TORVANK.TXT"});
    if (c.nor) b.tables({"NOR.DBF"});
    b.run();
    EXPECT_TRUE(b.dir.exists(b.v.PLIK_ZIP));
    // An empty name means the set was not made.
    EXPECT_EQ(c.torvank, !b.v.PLIK_ZAM.empty());
    EXPECT_EQ(c.torvank, !b.v.PLIK_POJ.empty());
    EXPECT_EQ(c.nor, !b.v.PLIK_NOR.empty());
    for (const std::string* name : {&b.v.PLIK_ZAM, &b.v.PLIK_POJ, &b.v.PLIK_NOR})
      if (!name->empty()) {
        EXPECT_TRUE(b.dir.exists(*name)) << *name;
      }
  }
}

TEST(BackupRun, NamesAreSetWhenNoArchiveCanBeBuilt) {
  Backup b;
  // One table (and a hidden one, which does not count): no main archive. TORVANK.TXT
  // without the side folders: their names all the same.
  b.tables({"24/11/slow.dbf", "24/11/.kopia.dbf", "TORVANK.TXT"});
  b.run();
  EXPECT_EQ("VV2411_20241203_0915.ZIP", b.v.PLIK_ZIP);
  EXPECT_EQ("FV_ZAM_20241203_0915.ZIP", b.v.PLIK_ZAM);
  EXPECT_EQ("POJEMNIK_20241203_0915.ZIP", b.v.PLIK_POJ);
  EXPECT_FALSE(b.dir.exists(b.v.PLIK_ZIP));
  EXPECT_FALSE(b.dir.exists(b.v.PLIK_ZAM));
  EXPECT_FALSE(b.dir.exists(b.v.PLIK_POJ));
  EXPECT_TRUE(b.v.PLIK_NOR.empty());
  // No archive was built, so no file line reached the screen.
  EXPECT_TRUE(b.lines().empty());
  // Named, but not built: not failed either (the delivery still tries them), and nothing
  // the summary tells.
  ASSERT_EQ(3u, b.v.run.record()->archives.size());
  for (const common::ArchiveRecord& a : b.v.run.record()->archives) {
    EXPECT_FALSE(a.failed()) << a.name;
    EXPECT_FALSE(a.reported()) << a.name;
  }
}

TEST(BackupRun, SecondRunInTheSameMinuteReplacesTheArchives) {
  Backup b;
  b.tables({"24/11/slow.dbf", "24/11/dok.dbf"});
  b.run();
  const std::string first = b.dir.read(b.v.PLIK_ZIP);
  // Resetting the count makes the second run read 09:15 again, so it produces the same name.
  // Identical bytes and 2 entries, not 4, show the archive was replaced rather than added to.
  b.clock.readings = 0;
  b.run();
  EXPECT_EQ(first, b.dir.read(b.v.PLIK_ZIP));
  EXPECT_EQ(2u, b.entries(b.v.PLIK_ZIP).size());
}

TEST(BackupRun, ShowsTheMonthFolderForASecondFirst) {
  Backup b;
  b.tables({"24/11/slow.dbf", "24/11/dok.dbf"});
  // One second before the minute: the run shows the month folder notice, and on_wait captures row
  // 17 at each wait.
  b.scripted.clock.set({2024, 12, 3, 9, 14, 59});
  std::vector<std::string> at_wait;
  b.scripted.console.on_wait = [&](const platform::ScreenImage& img) {
    at_wait.push_back(testing_support::row_chars(img, 17));
  };
  b.run();
  ASSERT_EQ(1u, at_wait.size());
  EXPECT_NE(std::string::npos, at_wait[0].find("24\\11"));
  ASSERT_EQ(1u, b.scripted.console.waits().size());
  // A single wait with a 1000 ms limit.
  EXPECT_EQ(1000, b.scripted.console.waits()[0].limit_ms);
  // The stamp is taken after the notice's second.
  EXPECT_EQ("0915", b.v.C_CZAS);
  for (const std::string& line : b.lines()) EXPECT_EQ(std::string::npos, line.find("\xBA"));
}

// The real files, with the screen as the console showed it each time a table was opened.
class WatchedFiles : public testing_support::ForwardingFiles {
 public:
  // Before forwarding each open to the real files, records every name ending in .DBF, in any
  // letter case, with the screen shown at that moment.
  explicit WatchedFiles(const platform::scripted::ScriptedConsole& console) : console_(console) {}
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    if (common::upper(name).ends_with(".DBF")) reads.emplace_back(std::string(name), console_.shown());
    return real().open(name, mode);
  }
  std::vector<std::pair<std::string, platform::ScreenImage>> reads;

 private:
  const platform::scripted::ScriptedConsole& console_;
};

std::vector<std::string> rows_of(const platform::ScreenImage& img) {
  std::vector<std::string> rows;
  for (int r = 0; r < platform::kRows; ++r)
    rows.push_back(common::trim(testing_support::row_chars(img, r)));
  return rows;
}

TEST(BackupRun, EachPathIsShownSafelyBeforeItsTableIsRead) {
  Backup b;
#ifdef _WIN32
  const std::string planted = "24/11/kasa.dbf";  // Windows names hold no control characters
#else
  // The name holds an escape sequence and a line break. shown_path turns slashes into backslashes,
  // then passes the result through console::printable, as the plain lines are expected to show it.
  const std::string planted = "24/11/a\x1b[31mb\nc.dbf";  // ESC and a line break in the name
#endif
  std::string shown_path = planted;
  std::replace(shown_path.begin(), shown_path.end(), '/', '\\');
  shown_path = console::printable(shown_path);
  b.tables({"24/11/slow.dbf", planted, "NOR.DBF", "WYR.DBF"});
  WatchedFiles files(b.scripted.console);
  platform::System sys{files, b.clock, b.scripted.console, b.scripted.shell};
  run::backup_run(sys, b.term, b.v);

  // Four tables are opened: slow.dbf, the planted name, NOR.DBF and WYR.DBF.
  ASSERT_EQ(4u, files.reads.size());
  for (const auto& [path, shown] : files.reads) {
    SCOPED_TRACE(path);
    const std::vector<std::string> rows = rows_of(shown);
    const auto line = std::find(rows.begin(), rows.end(), console::printable(path));
    ASSERT_NE(rows.end(), line) << "the path is on the screen before its table is read";
    // Row 17 held the month notice during its wait, and it must be cleared before any table is
    // read.
    EXPECT_EQ(std::string::npos, rows[17].find("24\\11")) << "the month notice is gone";
    for (const std::string& row : rows)
      EXPECT_EQ(std::string::npos, row.find_first_of("\x1b\n")) << row;
  }
  const auto& lines = b.scripted.console.transcript_lines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), shown_path))
      << "the plain lines show it the same way";
  // The archive entry keeps the raw bytes of the name, unlike the screen.
  EXPECT_EQ((Names{planted, "24/11/slow.dbf"}), b.entries(b.v.PLIK_ZIP))
      << "the archive keeps the real name";
}

TEST(BackupRun, ALargeTableShowsHowFarItIsOnlyWhileItIsArchived) {
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "without a terminal");
    Backup b;
    b.scripted.console.set_interactive(terminal);
    b.tables({"24/11/slow.dbf", "NOR.DBF", "WYR.DBF"});
    std::string big;
    // About 9.5 million bytes of numbered text, large enough for several progress updates while it
    // is compressed.
    for (int i = 0; big.size() < 9'500'000; ++i) big += "FV/" + std::to_string(i) + " faktura netto ";
    b.dir.write("24/11/big.dbf", big);
    std::vector<std::string> percents;  // the big table's line as each update showed it
    // Called at each screen update. Any row with a percent sign must be the big table's line.
    b.scripted.console.on_present = [&](const platform::ScreenImage& img) {
      for (const std::string& row : rows_of(img)) {
        if (row.find('%') == std::string::npos) continue;
        EXPECT_TRUE(row.starts_with("24\\11\\big.dbf ")) << row;
        percents.push_back(row);
      }
    };
    b.run();
    if (terminal) {
      ASSERT_GE(percents.size(), 2u);
      // "24\11\big.dbf" is 13 characters, and 5 more follow at every update, so the line keeps one
      // width while the number grows.
      for (const std::string& row : percents) EXPECT_EQ(13u + 5u, row.size()) << row;
      EXPECT_NE(percents.front(), percents.back()) << "it goes on";
    } else {
      // Without a terminal no percentage is ever shown.
      EXPECT_EQ(0u, percents.size());
    }
    for (const std::string& row : rows_of(b.scripted.console.shown()))
      EXPECT_EQ(std::string::npos, row.find('%')) << "gone at the end: " << row;
    for (const std::string& line : b.scripted.console.transcript_lines())
      EXPECT_EQ(std::string::npos, line.find('%')) << line;
    EXPECT_EQ((Names{"24/11/big.dbf", "24/11/slow.dbf"}), b.entries(b.v.PLIK_ZIP));
  }
}

// A large table goes through several compressing threads (under Wine too: the Windows
// build's threads); the archive holds it whole, and a path line was shown for it.
TEST(BackupRun, LargeTableOnSeveralThreads) {
  Backup b;
  std::string big;
  // About 1.5 MiB of numbered lines, large enough to be split among the three threads set below.
  for (int i = 0; big.size() < 1500 * 1024; ++i)
    big += " KS/" + std::to_string(i) + " Nowak " + std::to_string(i * 7919 % 100000) + ".00";
  b.dir.write("24/11/ksiega.dbf", big);
  b.tables({"24/11/slow.dbf"});
  // Each entry, decrypted with this password, must equal its source file.
  b.v.ZIP_HASLO = "Tremol";
  b.v.threads = 3;
  b.run();
  const auto a = zip_check::parse(b.dir.read(b.v.PLIK_ZIP));
  ASSERT_EQ(2u, a.entries.size());
  for (const auto& e : a.entries)
    EXPECT_TRUE(b.dir.read(e.name) == zip_check::contents(e, "Tremol")) << e.name;
  EXPECT_EQ(2u, b.lines().size());
}

TEST(BackupRun, WholeRunWithFfPrefixAndPassword) {
  TempDataDir dir;
  testing_support::DriveRoot drives(dir.path() + "/drives");  // the copies' C:\ZIP
  dir.write("24/11/slow.dbf", "slow table");
  dir.write("24/11/empty.dbf", "");
  // With FF.TXT and ZIPHASLO.TXT present, the expected name starts with FF, and the entries open
  // with a password.
  dir.write("FF.TXT", "");
  dir.write("ZIPHASLO.TXT", "");
  platform::scripted::ScriptedSystem scripted;
  auto sys = scripted.system();
  console::Terminal term(scripted.console);
  common::RunVars v;
  // The argument "11.24" selects the 24/11 folder, which gives the 2411 in
  // FF2411_20241203_0915.ZIP.
  EXPECT_EQ(0, run::MAIN(sys, term, v, {"11.24"}));
  EXPECT_EQ("FF2411_20241203_0915.ZIP", v.PLIK_ZIP);
  const auto a = zip_check::parse(dir.read(v.PLIK_ZIP));
  ASSERT_EQ(2u, a.entries.size());
  for (const auto& e : a.entries) {
    // Bit 0 of the entry flags is set only on the non-empty table, so empty.dbf is stored without
    // it.
    EXPECT_EQ(e.size != 0, (e.flags & 1) != 0) << e.name;
    EXPECT_EQ(dir.read(e.name),
              zip_check::contents(e, "Tremol"));
  }
}

// A table that cannot go in stops the run with the error report on a terminal: Retry,
// once the table is in order again, takes it; Default goes on without it.
TEST(BackupRun, TableLeftOutComesToTheAlert) {
  for (const int key : {'R', 'D'}) {
    SCOPED_TRACE(static_cast<char>(key));
    Backup b;
    b.tables({"24/11/slow.dbf", "24/11/dok.dbf"});
    const std::string big = b.dir.path() + "/24/11/ksiega.dbf";
    { std::ofstream(big).put('x'); }
    // resize_file leaves a hole, so the 4 GiB table (0x100000000 bytes) takes no real disk space
    // yet stands at 4 GiB for the run.
    std::filesystem::resize_file(big, 0x100000000ull);  // sparse: 4 GiB
    std::vector<std::string> alerts;
    b.scripted.console.on_wait = [&](const platform::ScreenImage&) {
      // The alert's text is on rows 10 and 11. The month folder's wait has no "Error" there and is
      // skipped.
      const std::string rows = b.term.row_text(10) + b.term.row_text(11);
      if (rows.find("Error") == std::string::npos) return;  // the month folder's window
      alerts.push_back(rows);
      // Shrinking the table to 1000 bytes while the alert waits lets Retry read it in.
      if (key == 'R') std::filesystem::resize_file(big, 1000);
    };
    b.scripted.console.type(key, 2000);  // after the month folder's second
    b.run();
    ASSERT_EQ(1u, alerts.size());
    EXPECT_NE(std::string::npos,
              alerts[0].find("Error BASE/2020  Table left out: 24\\11\\ksiega.dbf - 4 GiB or"))
        << alerts[0];
    const Names want = key == 'R' ? Names{"24/11/dok.dbf", "24/11/ksiega.dbf", "24/11/slow.dbf"}
                                  : Names{"24/11/dok.dbf", "24/11/slow.dbf"};
    EXPECT_EQ(want, b.entries(b.v.PLIK_ZIP));
    // A table left out leaves its archive verified but not complete.
    const common::ArchiveRecord& main = b.v.run.record()->archives.at(0);
    EXPECT_TRUE(main.verified);
    // The archive is complete only after Retry took the table in; with Default it stays verified
    // but incomplete.
    EXPECT_EQ(key == 'R', main.complete);
  }
}

}  // namespace

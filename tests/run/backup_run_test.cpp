#include "run/backup_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "../archive/zip_check.h"
#include "common/helpers.h"
#include "platform/scripted/scripted.h"
#include "run/run.h"
#include "support/drive_root.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDataDir;

// The scripted clock, with every reading counted; each reading after the first is a
// minute later, so a second reading would show in the names.
class CountingClock : public platform::Clock {
 public:
  explicit CountingClock(platform::scripted::ScriptedClock& c) : clock_(c) {}
  platform::DateTime now() override {
    platform::DateTime t = clock_.now();
    t.minute += readings++;
    return t;
  }
  int readings = 0;

 private:
  platform::scripted::ScriptedClock& clock_;
};

struct Backup {
  TempDataDir dir;
  platform::scripted::ScriptedSystem scripted;
  CountingClock clock{scripted.clock};
  platform::System sys{platform::native_files(), clock, scripted.console, scripted.shell};
  console::Terminal term{scripted.console};
  common::RunVars v;

  Backup() {
    scripted.clock.set({2024, 12, 3, 9, 15, 0});
    v.HH = "24\\11";
    v.VV = "VV";
  }
  void tables(std::initializer_list<std::string_view> names) const {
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
    for (const auto& e : zip_check::parse(dir.read(archive)).entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

using Names = std::vector<std::string>;

TEST(BackupRun, FourSetsInTheirOrderWithTheirNames) {
  Backup b;
  b.tables({"24/11/slow.dbf", "24/11/dok.dbf", "FV_ZAM/DOW001.DBF", "FV_ZAM/DOW002.DBF",
            "FV_ZAM/FAKT.DBF", "POJEMNIK/POJ.DBF", "POJEMNIK/POJHIST.DBF", "NOR.DBF",
            "WYR.DBF", "BLAT.DBF", "TORVANK.TXT"});
  b.run();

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

  // The screen was cleared, then one line per file, the sets in order.
  const Names lines = b.lines();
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
  EXPECT_TRUE(b.lines().empty());
}

TEST(BackupRun, SecondRunInTheSameMinuteReplacesTheArchives) {
  Backup b;
  b.tables({"24/11/slow.dbf", "24/11/dok.dbf"});
  b.run();
  const std::string first = b.dir.read(b.v.PLIK_ZIP);
  b.clock.readings = 0;
  b.run();
  EXPECT_EQ(first, b.dir.read(b.v.PLIK_ZIP));
  EXPECT_EQ(2u, b.entries(b.v.PLIK_ZIP).size());
}

TEST(BackupRun, ShowsTheMonthFolderForASecondFirst) {
  Backup b;
  b.tables({"24/11/slow.dbf", "24/11/dok.dbf"});
  b.scripted.clock.set({2024, 12, 3, 9, 14, 59});
  std::vector<std::string> at_wait;
  b.scripted.console.on_wait = [&](const platform::ScreenImage& img) {
    std::string row;
    for (int c = 0; c < platform::kCols; ++c) row.push_back(static_cast<char>(img.at(17, c).ch));
    at_wait.push_back(row);
  };
  b.run();
  ASSERT_EQ(1u, at_wait.size());
  EXPECT_NE(std::string::npos, at_wait[0].find("24\\11"));
  ASSERT_EQ(1u, b.scripted.console.waits().size());
  EXPECT_EQ(1000, b.scripted.console.waits()[0].limit_ms);
  // The stamp is taken after the notice's second.
  EXPECT_EQ("0915", b.v.C_CZAS);
  for (const std::string& line : b.lines()) EXPECT_EQ(std::string::npos, line.find("\xBA"));
}

TEST(BackupRun, WholeRunWithFfPrefixAndPassword) {
  TempDataDir dir;
  testing_support::DriveRoot drives(dir.path() + "/drives");  // the copies' C:\ZIP
  dir.write("24/11/slow.dbf", "slow table");
  dir.write("24/11/empty.dbf", "");
  dir.write("FF.TXT", "");
  dir.write("ZIPHASLO.TXT", "");
  platform::scripted::ScriptedSystem scripted;
  auto sys = scripted.system();
  console::Terminal term(scripted.console);
  common::RunVars v;
  EXPECT_EQ(0, run::MAIN(sys, term, v, {"11.24"}));
  EXPECT_EQ("FF2411_20241203_0915.ZIP", v.PLIK_ZIP);
  const auto a = zip_check::parse(dir.read(v.PLIK_ZIP));
  ASSERT_EQ(2u, a.entries.size());
  for (const auto& e : a.entries) {
    EXPECT_EQ(e.size != 0, (e.flags & 1) != 0) << e.name;
    EXPECT_EQ(dir.read(e.name),
              zip_check::contents(e, "Tremol"));
  }
}

}  // namespace

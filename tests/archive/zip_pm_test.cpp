#include "archive/zip_pm.h"

#include <gtest/gtest.h>

#include "platform/scripted/scripted.h"
#include "support/temp_dir.h"
#include "zip_check.h"

namespace {

using testing_support::TempDataDir;

// One builder call; records what it told its progress.
struct Builder {
  platform::scripted::ScriptedSystem sys;
  common::RunVars v;
  std::vector<std::string> started;

  void run(std::string_view archive, std::string_view folder, std::string_view mask,
           std::optional<int> mode = 0) {
    archive::Progress progress;
    progress.start = [this](std::string_view path) { started.emplace_back(path); };
    archive::ZIP_PM(sys.system().files, v, archive, folder, mask, mode, progress);
  }
};

std::vector<std::string> entry_names(const std::string& bytes) {
  std::vector<std::string> names;
  for (const auto& r : zip_check::parse(bytes).entries) names.push_back(r.name);
  return names;
}

TEST(ZipPm, MonthFolderTablesInListingOrderWithOneLineEach) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "slow table");
  dir.write("24/11/KONTA.DBF", "accounts table");
  dir.write("24/11/.hidden.dbf", "hidden");
  dir.write("24/11/notes.txt", "not a table");
  dir.make_dir("24/11/sub.dbf");
  Builder b;
  b.run("VV2411_20241203_0915.ZIP", "24\\11", "*.DBF");

  std::vector<std::string> want_lines, want_names;
  for (const std::string& n : platform::native_files().list("24\\11\\*.DBF")) {
    want_lines.push_back("24\\11\\" + n);
    want_names.push_back("24/11/" + n);
  }
  ASSERT_EQ(2u, want_lines.size());
  EXPECT_EQ(want_lines, b.started);
  EXPECT_EQ(want_names, entry_names(dir.read("VV2411_20241203_0915.ZIP")));
  EXPECT_TRUE(zip_check::python_ok("VV2411_20241203_0915.ZIP"));
}

TEST(ZipPm, FewerThanTwoTablesBuildNothingAndModeZeroRemovesTheOldArchive) {
  struct Case {
    std::vector<std::string> tables;
    std::optional<int> mode;
    bool old_kept;
    std::string_view what;
  };
  const Case cases[] = {
      {{"24/11/slow.dbf"}, 0, false, "one table, mode 0"},
      {{}, 0, false, "no folder, mode 0"},
      {{"24/11/slow.dbf"}, std::nullopt, true, "one table, no mode"},
      {{"24/11/slow.dbf"}, 1, true, "one table, mode 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDataDir dir;
    for (const auto& t : c.tables) dir.write(t, "table");
    dir.write("A.ZIP", "archive of an earlier run");
    Builder b;
    b.run("A.ZIP", "24\\11", "*.DBF", c.mode);
    EXPECT_EQ(c.old_kept, dir.exists("A.ZIP"));
    EXPECT_TRUE(b.started.empty());
  }
}

TEST(ZipPm, ModeZeroStartsAfreshOtherModesAdd) {
  TempDataDir dir;
  dir.write("FV_ZAM/DOW1.DBF", "order one");
  dir.write("FV_ZAM/DOW2.DBF", "order two");
  dir.write("FV_ZAM/FAK.DBF", "not an order");
  Builder b;
  b.run("Z.ZIP", "FV_ZAM", "DOW*.DBF");
  EXPECT_EQ(2u, entry_names(dir.read("Z.ZIP")).size());
  b.run("Z.ZIP", "FV_ZAM", "DOW*.DBF");
  EXPECT_EQ(2u, entry_names(dir.read("Z.ZIP")).size());
  b.run("Z.ZIP", "FV_ZAM", "DOW*.DBF", std::nullopt);
  EXPECT_EQ(4u, entry_names(dir.read("Z.ZIP")).size());
}

TEST(ZipPm, DataDirectoryTakesOnlyTheSharedTables) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> want;  // entries, sorted
    std::string_view what;
  };
  const Case cases[] = {
      {{"NOR.DBF", "BLAT.DBF"}, {"NOR.DBF"}, "two listed, one taken"},
      {{"nor.dbf", "X.DBF"}, {"nor.dbf"}, "letter case ignored, kept in the name"},
      {{"NOR.DBF", "WYR.DBF", "FIRMA.DBF", "SLOW.DBF"}, {"FIRMA.DBF", "NOR.DBF", "WYR.DBF"},
       "all three"},
      {{"FIRMA1.DBF", "XNOR.DBF", "NOR.DBF.DBF"}, {"NOR.DBF.DBF"}, "a prefix test"},
      {{"NOR.DBF"}, {}, "one table alone: nothing"},
      {{"BLAT.DBF", "X.DBF"}, {}, "none of the three: nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDataDir dir;
    for (const auto& f : c.files) dir.write(f, "table " + f);
    Builder b;
    b.run("NORMY.ZIP", "", "*.DBF");
    if (c.want.empty()) {
      EXPECT_FALSE(dir.exists("NORMY.ZIP"));
      EXPECT_TRUE(b.started.empty());
      continue;
    }
    auto names = entry_names(dir.read("NORMY.ZIP"));
    const auto& lines = b.started;
    EXPECT_EQ(names, lines) << "the console shows what the archive gets, in its order";
    std::sort(names.begin(), names.end());
    EXPECT_EQ(c.want, names);
  }
}

TEST(ZipPm, BlankFolderIsTheDataDirectory) {
  TempDataDir dir;
  dir.write("NOR.DBF", "n");
  dir.write("WYR.DBF", "w");
  Builder b;
  b.run("NORMY.ZIP", "   ", "*.DBF");
  EXPECT_EQ(2u, entry_names(dir.read("NORMY.ZIP")).size());
}

TEST(ZipPm, PasswordEncryptsEveryEntryButAnEmptyOne) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "slow table");
  dir.write("24/11/empty.dbf", "");
  dir.write("24/11/abc.dbf", "abc");
  Builder b;
  b.v.ZIP_HASLO = "Tremol";
  b.run("A.ZIP", "24\\11", "*.DBF");
  const auto a = zip_check::parse(dir.read("A.ZIP"));
  ASSERT_EQ(3u, a.entries.size());
  for (const auto& r : a.entries) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.size != 0, (r.flags & 1) != 0);
  }
  EXPECT_TRUE(zip_check::unzip_ok("A.ZIP", "Tremol"));
  EXPECT_TRUE(zip_check::sevenzip_ok("A.ZIP", "Tremol"));
}

}  // namespace

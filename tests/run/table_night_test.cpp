// Whole nights on real files with real dBASE tables: a table damaged between two nights
// makes a suspect night (status 2, the log, the summary, the ledger kept), and the night's
// re-check finds an old copy whose tables are no tables or hold other records than the
// ledger recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive/zip_pm.h"
#include "platform/scripted/scripted.h"
#include "run/run.h"
#include "run/table_watch.h"
#include "settings/dbf_format.h"
#include "support/drive_root.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDataDir;

// A table of `records` records of 200 bytes of book-like text.
std::string book(int records) {
  const std::vector<std::uint8_t> header = settings::dbf::build_header(
      {{"opis", 'C', 120, 0}, {"kontrah", 'C', 79, 0}}, static_cast<std::uint32_t>(records),
      {2024, 11, 30});
  std::string t(header.begin(), header.end());
  for (int i = 0; i < records; ++i) {
    std::string r = " faktura FV/" + std::to_string(1000 + i) + "/11 zakup towaru netto " +
                    std::to_string(i * 37 % 1000) + ",00";
    r.resize(121, ' ');
    r += "Kowalski Sp. z o.o. ul. Dluga " + std::to_string(i % 40);
    r.resize(200, ' ');
    t += r;
  }
  return t + '\x1a';
}

std::string noise(std::size_t n) {
  std::string s;
  std::uint32_t x = 2929;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(x >> 24));
  }
  return s;
}

struct Office {
  TempDataDir dir;
  testing_support::DriveRoot drives{dir.path() + "/drives"};
  platform::scripted::ScriptedSystem scripted;
  platform::System sys = scripted.system();
  int day = 0;

  Office() { books(); }
  void books() {
    dir.write("24/11/slow.dbf", book(40));
    dir.write("24/11/kasa.dbf", book(30));
    dir.write("24/11/dok.dbf", book(25));
  }
  std::string copies() const {
#ifdef _WIN32
    return "C:/ZIP";
#else
    return dir.path() + "/drives/c/ZIP";
#endif
  }
  static std::string main_of(int night) {
    return "VV2411_202412" + std::string(night < 10 ? "0" : "") + std::to_string(night) +
           "_0915.ZIP";
  }
  int night() {
    scripted.clock.set({2024, 12, ++day, 9, 15, 0});
    console::Terminal term(scripted.console);
    common::RunVars v;
    return run::MAIN(sys, term, v, {});
  }
  std::vector<std::string> log() const {
    std::vector<std::string> events;
    std::istringstream in(dir.read("ZIPKOPIA.LOG"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string event = line.size() > 20 ? line.substr(20) : line;
      if (event.starts_with("start, ")) events.clear();
      events.push_back(event);
    }
    return events;
  }
  bool logged(const std::string& line) const {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string ledger_night() {
    const auto l = run::read_ledger(sys.files);
    return l ? l->night : "none";
  }
};

TEST(TableNights, ADamagedTableMakesSuspectNightsUntilItIsSoundAgain) {
  Office o;
  ASSERT_EQ(0, o.night());
  EXPECT_EQ("20241201_0915", o.ledger_night());

  o.dir.write("24/11/kasa.dbf", noise(book(30).size()));
  for (int attacked = 2; attacked <= 3; ++attacked) {
    SCOPED_TRACE("night " + std::to_string(attacked));
    EXPECT_EQ(2, o.night());
    EXPECT_TRUE(o.logged("table 24\\11\\kasa.dbf looks damaged: not a dBASE table any more "
                         "(no dBASE header; last night 30 records), and does not compress any "
                         "more (100 % of its size; last night 7 %)"));
    EXPECT_TRUE(o.logged("suspect night: 1 table looks damaged; the ledger keeps the tables "
                         "of the night 20241201_0915 as its baseline"));
    // The night's archives are made and copied all the same.
    EXPECT_TRUE(std::filesystem::exists(o.copies() + "/" + Office::main_of(attacked)));
    const std::string summary = o.dir.read("ZIPKOPIA.LAST");
    EXPECT_NE(std::string::npos,
              summary.find("\"suspect_tables\": [{\"path\": \"24\\\\11\\\\kasa.dbf\", "
                           "\"reason\": \"not a dBASE table any more"));
    EXPECT_EQ("20241201_0915", o.ledger_night());
  }

  o.books();  // restored
  EXPECT_EQ(0, o.night());
  EXPECT_EQ("20241204_0915", o.ledger_night());
  EXPECT_NE(std::string::npos, o.dir.read("ZIPKOPIA.LAST").find("\"suspect_tables\": []"));
}

// Night 1's copy replaced by an archive of the same name made of other tables; night 2's
// re-check reads it back.
TEST(TableNights, TheRecheckFindsACopyWhoseTablesAreNotWhatTheNightArchived) {
  struct Case {
    std::string slow;     // slow.dbf in the copy
    bool keep_ledger;     // false: the ledger is gone, the copy unknown to it
    std::string problem;  // empty: the copy passes
    std::string_view what;
  };
  const Case cases[] = {
      {noise(book(40).size()), true, "24\\11\\slow.dbf is not a dBASE table",
       "no table where the ledger recorded one"},
      {book(39), true, "24\\11\\slow.dbf holds 39 records where the ledger recorded 40",
       "other records than recorded"},
      {noise(book(40).size()), false, "24\\11\\slow.dbf is not a dBASE table",
       "no table, and no ledger"},
      {book(39), false, "", "a table, and no ledger to compare its records with"},
      {"", false, "", "an empty table, and no ledger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Office o;
    ASSERT_EQ(0, o.night());
    // The stand-in copy, made by the builder of the other tables.
    o.dir.write("24/11/slow.dbf", c.slow);
    common::RunVars v;
    archive::ZIP_PM(o.sys.files, v, {"OTHER.ZIP", "24\\11", "*.DBF", 0});
    std::filesystem::rename(o.dir.path() + "/OTHER.ZIP", o.copies() + "/" + Office::main_of(1));
    o.books();
    if (!c.keep_ledger) std::filesystem::remove(o.dir.path() + "/ZIPKOPIA.TAB");

    const std::string line = "copy C:\\ZIP\\" + Office::main_of(1) + " NOT verified on re-check: ";
    EXPECT_EQ(c.problem.empty() ? 0 : 2, o.night());
    if (c.problem.empty()) {
      const std::vector<std::string> lines = o.log();
      EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.starts_with(line); }));
    } else {
      EXPECT_TRUE(o.logged(line + c.problem));
    }
  }
}

}  // namespace

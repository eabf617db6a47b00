// Whole nights on real files with real dBASE tables: a table damaged between two nights
// makes a suspect night (status 2, the log, the summary, the ledger kept), and the night's
// re-check finds an old copy whose tables are no tables or hold other records than the
// ledger recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/zip_pm.h"
#include "common/helpers.h"
#include "common/run_log.h"
#include "platform/scripted/scripted.h"
#include "run/run.h"
#include "run/table_watch.h"
#include "settings/dbf_format.h"
#include "support/drive_root.h"
#include "support/forwarding_files.h"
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

// Every table renamed away, slow.dbf with them: no month folder is left to back up, and
// the night still finds last night's tables gone.
TEST(TableNights, TablesRenamedAwayWithTheMonthsSlowDbfAreFoundGone) {
  Office o;
  ASSERT_EQ(0, o.night());
  for (const char* t : {"slow.dbf", "kasa.dbf", "dok.dbf"})
    std::filesystem::rename(o.dir.path() + "/24/11/" + t,
                            o.dir.path() + "/24/11/" + t + ".locked");
  EXPECT_EQ(2, o.night());
  EXPECT_TRUE(o.logged("no tables: BRAK BAZ 01\\01"));
  EXPECT_TRUE(o.logged("table 24\\11\\slow.dbf looks damaged: renamed away: "
                       "24\\11\\slow.dbf.locked stands in its place (last night 40 records)"));
  EXPECT_EQ("20241201_0915", o.ledger_night());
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

// judge_the_tables on its own: tables shown to a watch as the builder would, a ledger on
// disk, the run's log.
struct Judge {
  TempDataDir dir;
  platform::scripted::ScriptedSystem scripted;
  platform::System sys = scripted.system();
  common::RunVars v;
  common::RunLog log{sys.files, scripted.clock};
  run::TableWatch watch;
  archive::TableCalls calls = watch.calls();

  Judge() {
    v.run.log = &log;
    v.C_DATA = "20241203";
    v.C_CZAS = "2100";
  }
  // The builder reading `path` (standing in the data directory with these bytes) into the
  // archive being built.
  void read(const std::string& path, const std::string& bytes) {
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    dir.write(name, bytes);
    archive::ByteSight* sight = calls.sight(path);
    sight->start(bytes.size());
    sight->bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    calls.added(path, bytes.size(), bytes.size() / 7);
  }
  std::optional<run::Ledger> ledger() { return run::read_ledger(sys.files); }
};

TEST(JudgeTables, ATableLeftOutKeepsItsMarkAndNothingReadKeepsTheLedger) {
  Judge first;
  first.watch.building("VV2411_20241202_2100.ZIP");
  first.read("24\\11\\slow.dbf", book(40));
  first.read("24\\11\\kasa.dbf", book(30));
  first.v.C_DATA = "20241202";
  run::judge_the_tables(first.sys.files, first.v, first.watch);
  const std::optional<run::Ledger> before = first.ledger();
  ASSERT_TRUE(before);
  EXPECT_EQ(30u, before->tables.at("24\\11\\kasa.dbf").records);

  // Tonight kasa.dbf stands but is left out; slow.dbf grew.
  Judge night;
  night.dir.write("ZIPKOPIA.TAB", first.dir.read("ZIPKOPIA.TAB"));
  night.dir.write("24/11/kasa.dbf", book(30));
  night.watch.building("VV2411_20241203_2100.ZIP");
  night.read("24\\11\\slow.dbf", book(41));
  run::judge_the_tables(night.sys.files, night.v, night.watch);
  const std::optional<run::Ledger> after = night.ledger();
  ASSERT_TRUE(after);
  EXPECT_EQ("20241203_2100", after->night);
  EXPECT_EQ(41u, after->tables.at("24\\11\\slow.dbf").records);
  EXPECT_EQ(before->tables.at("24\\11\\kasa.dbf"), after->tables.at("24\\11\\kasa.dbf"));
  ASSERT_EQ(2u, after->archives.size());
  EXPECT_EQ(41u, *after->archives[1].entries.at("24\\11\\slow.dbf"));
  EXPECT_FALSE(night.log.incomplete());

  // A night that read no table (no month folder) leaves the ledger as it stands.
  const std::string text = night.dir.read("ZIPKOPIA.TAB");
  Judge empty;
  empty.dir.write("ZIPKOPIA.TAB", text);
  empty.dir.write("24/11/kasa.dbf", book(30));
  empty.dir.write("24/11/slow.dbf", book(41));
  run::judge_the_tables(empty.sys.files, empty.v, empty.watch);
  EXPECT_EQ(text, empty.dir.read("ZIPKOPIA.TAB"));
  EXPECT_FALSE(empty.log.incomplete());
}

// Last night's ledger: slow.dbf a table of 40 records, and archives of many entries, so
// that the file is read and written in several pieces.
run::Ledger last_night(std::size_t entries = 3000) {
  run::Ledger old;
  old.night = "20241202_2100";
  const std::uint64_t size = book(40).size();
  old.tables["24\\11\\slow.dbf"] = {true, size, 40, 0, size / 7};
  for (const char* name : {"A.ZIP", "B.ZIP"}) {
    run::ArchiveMark mark{name, {}};
    for (std::size_t t = 0; t < entries; ++t)
      mark.entries["24\\11\\t" + std::to_string(100000 + t) + ".dbf"] =
          t % 5 ? std::optional<std::uint32_t>(t) : std::nullopt;
    old.archives.push_back(std::move(mark));
  }
  return old;
}

// Where two long texts part, for a failure's message.
std::string first_difference(const std::string& a, const std::string& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const std::size_t n = static_cast<std::size_t>(at.first - a.begin());
  return "at byte " + std::to_string(n) + ": \"" + a.substr(n, 40) + "\" against \"" +
         b.substr(n, 40) + "\"";
}

TEST(JudgeTables, ADamagedLedgerIsNoBaselineAndAWarning) {
  const std::string sound = run::ledger_text(last_night());
  const std::size_t in_b = sound.find("archive B.ZIP") + 5000;
  std::string long_one = run::ledger_text(last_night(120000));
  ASSERT_GT(long_one.size(), run::kLedgerBytes);
  const std::pair<std::string, std::string_view> cases[] = {
      {"zipkopia table ledger 1\r\nnight 20241202_2100\r\n", "no more than its first lines"},
      {sound.substr(0, in_b), "cut short in an archive's section, within a line"},
      {sound.substr(0, sound.find('\n', in_b) + 1), "cut short at a line's end"},
      {sound.substr(0, sound.find("\nentry ", in_b) + 7) + "x" +
           sound.substr(sound.find("\nentry ", in_b) + 7),
       "a damaged line in an archive's section"},
      {sound + "end " + std::to_string(std::stoul(sound.substr(sound.rfind("end ") + 4)) + 1) +
           "\r\n",
       "a second end line that counts the first"},
      {sound + "x", "more after the end line, without a line end"},
      {long_one, "longer than a ledger is written"},
  };
  for (const auto& [text, what] : cases) {
    SCOPED_TRACE(what);
    Judge j;
    j.dir.write("ZIPKOPIA.TAB", text);
    j.watch.building("VV2411_20241203_2100.ZIP");
    j.read("24\\11\\slow.dbf", noise(9000));  // would be suspect against the baseline
    run::judge_the_tables(j.sys.files, j.v, j.watch);
    EXPECT_EQ(std::vector<std::string>{"table ledger ZIPKOPIA.TAB damaged: no baseline tonight"},
              j.log.warnings());
    EXPECT_FALSE(j.log.incomplete());
    const std::optional<run::Ledger> l = j.ledger();
    ASSERT_TRUE(l);
    EXPECT_EQ("20241203_2100", l->night);
    ASSERT_EQ(1u, l->archives.size());  // the old archives went with the damaged file
  }
}

// The old archives' sections are copied from the old file, not held: the new file reads
// as the whole text of the same ledger would, whether the old file's lines end in CR LF
// or LF alone, and when another line stands among an archive's entries.
TEST(JudgeTables, TheOldArchivesAreCopiedAsTheWholeTextWouldHoldThem) {
  const run::Ledger old = last_night();
  const std::string text = run::ledger_text(old);
  std::string lf_only = text;
  std::erase(lf_only, '\r');
  // slow.dbf's table line moved into the middle of B.ZIP's entries.
  std::string split = text;
  const std::size_t table_at = split.find("\ntable ") + 1;
  const std::size_t table_end = split.find('\n', table_at) + 1;
  const std::string table_line = split.substr(table_at, table_end - table_at);
  split.erase(table_at, table_end - table_at);
  split.insert(split.find("entry", split.find("t101500.dbf", split.find("archive B.ZIP"))),
               table_line);
  ASSERT_EQ(old, run::parse_ledger(split));
  const std::pair<std::string, std::string_view> cases[] = {
      {text, "as written"},
      {lf_only, "lines ended by LF alone"},
      {split, "a table line among the entries"}};
  for (const auto& [old_text, what] : cases) {
    SCOPED_TRACE(what);
    Judge j;
    j.dir.write("ZIPKOPIA.TAB", old_text);
    j.watch.building("VV2411_20241203_2100.ZIP");
    j.read("24\\11\\slow.dbf", book(3));  // read twice into one archive: the last counts
    j.read("24\\11\\slow.dbf", book(41));
    j.watch.building("A.ZIP");  // made again tonight: it leaves its old place
    j.read("24\\11\\kasa.dbf", book(30));
    run::judge_the_tables(j.sys.files, j.v, j.watch);
    EXPECT_TRUE(j.log.warnings().empty());

    run::Ledger next = old;
    next.night = "20241203_2100";
    next.tables = {{"24\\11\\slow.dbf", j.watch.tables().at("24\\11\\slow.dbf").mark},
                   {"24\\11\\kasa.dbf", j.watch.tables().at("24\\11\\kasa.dbf").mark}};
    next.archives.erase(next.archives.begin());
    next.archives.push_back({"VV2411_20241203_2100.ZIP", {{"24\\11\\slow.dbf", 41}}});
    next.archives.push_back({"A.ZIP", {{"24\\11\\kasa.dbf", 30}}});
    const std::string written = j.dir.read("ZIPKOPIA.TAB"), whole = run::ledger_text(next);
    EXPECT_TRUE(written == whole) << first_difference(written, whole);
  }
}

// The files of the data directory, but the first write to a temporary file fails as on a
// full disk; the writes after it go through.
class OneWriteFails final : public testing_support::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    platform::Opened opened = ForwardingFiles::open(name, mode);
    if (opened.file && common::is_temp_name(name))
      opened.file = std::make_unique<Failing>(std::move(opened.file));
    return opened;
  }

 private:
  class Failing final : public testing_support::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    platform::OsError write(const void* data, std::size_t n) override {
      if (!failed_) return failed_ = true, platform::OsError{112};
      return ForwardingFile::write(data, n);
    }

   private:
    bool failed_ = false;
  };
};

// A write that fails part-way (the first piece of the new file lost, the rest written)
// leaves the old ledger as it stood and no temporary file.
TEST(JudgeTables, ALedgerThatCannotBeWrittenWholeLeavesTheOldOne) {
  Judge j;
  const std::string text = run::ledger_text(last_night());
  ASSERT_GT(text.size(), 2 * 64 * 1024u);
  j.dir.write("ZIPKOPIA.TAB", text);
  j.watch.building("VV2411_20241203_2100.ZIP");
  j.read("24\\11\\slow.dbf", book(41));
  OneWriteFails files(j.sys.files);
  run::judge_the_tables(files, j.v, j.watch);
  EXPECT_EQ(std::vector<std::string>{"table ledger ZIPKOPIA.TAB cannot be written (DOS Error "
                                     "112); it stays as it was"},
            j.log.warnings());
  EXPECT_EQ(text, j.dir.read("ZIPKOPIA.TAB"));
  EXPECT_FALSE(std::filesystem::exists(j.dir.path() + "/ZIPKOPIA.TAB.ZKTMP"));
}

TEST(JudgeTables, TheLedgerRemembersTheNewestArchivesAndAnArchiveMadeAgainOnce) {
  Judge j;
  run::Ledger old;
  old.night = "20241202_2100";
  for (std::size_t i = 0; i < run::kLedgerArchives; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%zu.ZIP", i);
    old.archives.push_back({name, {{"x.dbf", 1}}});
  }
  old.archives.back().name = "VV2411_20241203_2100.ZIP";  // made again tonight
  j.dir.write("ZIPKOPIA.TAB", run::ledger_text(old));
  j.watch.building("VV2411_20241203_2100.ZIP");
  j.read("24\\11\\slow.dbf", book(3));
  j.watch.building("NORMY_20241203_2100.ZIP");
  j.read("NOR.DBF", book(2));
  run::judge_the_tables(j.sys.files, j.v, j.watch);
  const std::optional<run::Ledger> l = j.ledger();
  ASSERT_TRUE(l);
  ASSERT_EQ(run::kLedgerArchives, l->archives.size());
  EXPECT_EQ("A1.ZIP", l->archives.front().name);  // the oldest went
  EXPECT_EQ("VV2411_20241203_2100.ZIP", l->archives[run::kLedgerArchives - 2].name);
  EXPECT_EQ(3u, *l->archives[run::kLedgerArchives - 2].entries.at("24\\11\\slow.dbf"));
  EXPECT_EQ("NORMY_20241203_2100.ZIP", l->archives.back().name);
}

// A month of many tables fills the ledger's bytes long before its count of archives: the
// night lets the oldest go, so that the next night and the re-check still read it.
TEST(JudgeTables, ALedgerOfManyTablesStaysReadable) {
  Judge j;
  run::Ledger old;
  old.night = "20241202_2100";
  for (int a = 0; a < 4; ++a) {
    run::ArchiveMark mark{"A" + std::to_string(a) + ".ZIP", {}};
    for (int t = 0; t < 30000; ++t) mark.entries["24\\11\\t" + std::to_string(100000 + t) + ".dbf"] = 7;
    old.archives.push_back(std::move(mark));
  }
  // The last archive grows until the ledger is a line short of its limit.
  const std::size_t line = std::string("entry 7 24\\11\\t100000.dbf\r\n").size();
  std::size_t size = run::ledger_text(old).size();
  for (int t = 30000; size + line <= run::kLedgerBytes; ++t, size += line)
    old.archives.back().entries["24\\11\\t" + std::to_string(100000 + t) + ".dbf"] = 7;
  const std::string text = run::ledger_text(old);
  ASSERT_LE(text.size(), run::kLedgerBytes);
  ASSERT_GT(text.size() + line, run::kLedgerBytes);
  j.dir.write("ZIPKOPIA.TAB", text);
  j.watch.building("VV2411_20241203_2100.ZIP");
  for (int t = 0; t < 3; ++t) j.read("24\\11\\n" + std::to_string(t) + ".dbf", book(2));
  run::judge_the_tables(j.sys.files, j.v, j.watch);
  const std::optional<run::Ledger> l = j.ledger();
  ASSERT_TRUE(l);
  ASSERT_EQ(4u, l->archives.size());
  EXPECT_EQ("A1.ZIP", l->archives.front().name);
  EXPECT_EQ("VV2411_20241203_2100.ZIP", l->archives.back().name);
  EXPECT_TRUE(j.log.warnings().empty());
  // The file as the whole text of the same ledger would hold it.
  run::Ledger next = old;
  next.night = "20241203_2100";
  next.archives.erase(next.archives.begin());
  next.archives.push_back({"VV2411_20241203_2100.ZIP", {}});
  for (const auto& [path, seen] : j.watch.tables()) {
    next.tables[path] = seen.mark;
    next.archives.back().entries[path] = 2;
  }
  const std::string written = j.dir.read("ZIPKOPIA.TAB"), whole = run::ledger_text(next);
  EXPECT_LE(written.size(), run::kLedgerBytes);
  EXPECT_TRUE(written == whole) << first_difference(written, whole);
}

}  // namespace

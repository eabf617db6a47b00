// The ledger of the tables: its file's text, and the rules that make a night suspect,
// as a table of nights against one baseline: each signal alone, signals together, and
// the days of an office's normal life that must raise none.
#include "run/table_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "common/helpers.h"

namespace {

using run::Ledger;
using run::TableMark;
using run::TablesTonight;

// A table of `live` records of 168 bytes that compressed to 15 %.
TableMark book(std::uint32_t live, std::uint32_t deleted = 0) {
  // The 322 and the trailing 1 are added to the 168-byte records as the shown code writes them.
  // book(1204) gives 322 + 202272 + 1 = 202595 bytes, and 202595 * 15 / 100 rounds down to 30389
  // deflated.
  const std::uint64_t size = 322 + 168ull * (live + deleted) + 1;
  // The record count holds the deleted records as well. So book(300, 200) counts 500 records, 200
  // of them deleted.
  return {true, size, live + deleted, deleted, size * 15 / 100};
}

// Last night: a month folder of six tables (two of them work tables) and three shared ones.
Ledger baseline() {
  Ledger l;
  l.night = "20241202_2100";
  // kasa.dbf alone carries deleted records, so the cases can pack it or mark all of it deleted.
  // FIRMA.DBF at three records stays below 4 KiB.
  l.tables = {{"24\\11\\slow.dbf", book(1204)},   {"24\\11\\dok.dbf", book(800)},
              {"24\\11\\kasa.dbf", book(300, 200)}, {"24\\11\\kontrah.dbf", book(1204)},
              {"24\\11\\tmp.dbf", book(40)},       {"24\\11\\_robocza.dbf", book(12)},
              {"NOR.DBF", book(90)},               {"WYR.DBF", book(60)},
              {"FIRMA.DBF", book(3)}};
  return l;
}

// Tonight as last night: every table read again, every file where it stood.
TablesTonight same_as(const Ledger& l) {
  // Each case starts from this copy, so no case sees another's changes.
  TablesTonight t;
  for (const auto& [path, mark] : l.tables) {
    // An empty reason goes with every table that still reads as a table.
    t.tables[path] = {mark, {}};
    // The presence map is keyed by the upper-cased path and gives back the path as written. A file
    // stands whatever the case of its name.
    t.present[common::upper(path)] = path;
  }
  return t;
}

// Records a file that was read but is no table: zero counts, the read size and compressed size,
// and `why`. The suspect reasons quote `why` in parentheses.
void not_a_table(TablesTonight& t, const std::string& path, std::uint64_t size,
                 std::string why, std::uint64_t deflated) {
  t.tables[path] = {{false, size, 0, 0, deflated}, std::move(why)};
}

void gone(TablesTonight& t, const std::string& path) {
  // Removing the path from both maps means the file was neither read nor stands. Erasing it from
  // `tables` alone only leaves it unread.
  t.tables.erase(path);
  t.present.erase(common::upper(path));
}

// Only the mark is replaced, so the path stays present and its reason stays empty.
void emptied(TablesTonight& t, const std::string& path) { t.tables[path].mark = book(0); }

const std::string kSlow = "24\\11\\slow.dbf", kDok = "24\\11\\dok.dbf",
                  kKasa = "24\\11\\kasa.dbf", kKontrah = "24\\11\\kontrah.dbf",
                  kTmp = "24\\11\\tmp.dbf", kRobocza = "24\\11\\_robocza.dbf";

TEST(SuspectNight, EachSignalAloneTogetherAndNormalLife) {
  struct Case {
    std::function<void(TablesTonight&)> night;
    std::set<std::string> suspect;  // the tables named
    std::string words;              // what one of their reasons says, in part
    std::string_view what;
  };
  const Case cases[] = {
      // Normal life.
      {[](TablesTonight&) {}, {}, "", "the same tables"},
      {[](TablesTonight& t) { t.tables[kSlow].mark = book(1400); }, {}, "", "a table growing"},
      {[](TablesTonight& t) {
         // A new table must go into both maps. Its presence key is upper-cased like the others.
         t.tables["24\\11\\nowa.dbf"] = {book(5), {}};
         t.present["24\\11\\NOWA.DBF"] = "24\\11\\nowa.dbf";
       }, {}, "", "a table added"},
      {[](TablesTonight& t) { t.tables[kKasa].mark = book(300); }, {}, "",
       "a table packed: its deleted records removed"},
      {[](TablesTonight& t) { t.tables[kKasa].mark = book(0, 500); }, {}, "",
       "one table's records all marked deleted"},
      {[](TablesTonight& t) {
         emptied(t, kTmp);
         emptied(t, kRobocza);
       }, {}, "",
       "the work tables emptied"},
      {[](TablesTonight& t) {
         // Three of nine tables is too small a share to raise a mass loss, even with two of them
         // work tables.
         for (const std::string& p : {kTmp, kRobocza, kDok}) emptied(t, p);
       }, {}, "", "three tables emptied, a third of them: not the share"},
      {[](TablesTonight& t) {
         // The loop walks a copy because it erases from and adds to `tables` itself. substr(6)
         // drops the six characters of "24\\11\\".
         for (const auto& [path, mark] : std::map(t.tables))
           if (path.starts_with("24\\11\\")) {
             t.tables.erase(path);
             // `present` still holds the old month's paths, so they stand unread rather than
             // vanish.
             t.tables["24\\12\\" + path.substr(6)] = {book(1), {}};
           }
       }, {}, "", "the first night of a new month folder: last month's tables stand"},
      {[](TablesTonight& t) {
         // Halving gives 1204 to 602, 800 to 400, kasa's 300 live to 150 with no deleted, and 40
         // to 20. Five of nine tables fall, but by half, not nearly all.
         for (const std::string& p : {kSlow, kDok, kKasa, kKontrah, kTmp})
           t.tables[p].mark = book(t.tables[p].mark.live() / 2);
       }, {}, "", "most tables packed to half at once: far from nearly all"},
      {[](TablesTonight& t) { t.tables.erase(kSlow); }, {}, "",
       "a table left out: it stands, unread"},
      {[](TablesTonight& t) { gone(t, kKontrah); }, {}, "", "one table removed"},
      {[](TablesTonight& t) { not_a_table(t, kTmp, 0, "0 bytes", 0); }, {}, "",
       "a work table cut to 0 bytes"},
      {[](TablesTonight& t) {
         // book(3) is 322 + 504 + 1 = 827 bytes. It compresses to its full size here and is still
         // not named.
         t.tables["FIRMA.DBF"].mark.deflated = t.tables["FIRMA.DBF"].mark.size;
       }, {}, "", "a table below 4 KiB stops compressing: too small to tell"},
      // Each signal alone.
      {[](TablesTonight& t) { not_a_table(t, kKontrah, 202000, "no dBASE header", 30000); },
       {kKontrah}, "not a dBASE table any more (no dBASE header; last night 1,204 records)",
       "a table is no dBASE table any more"},
      {[](TablesTonight& t) { t.tables[kSlow].mark.deflated = t.tables[kSlow].mark.size; },
       {kSlow}, "does not compress any more (100 % of its size; last night 15 %)",
       "a table stops compressing"},
      {[](TablesTonight& t) {
         gone(t, kKontrah);
         // The old name is gone from both maps, while a longer name built on it now stands in
         // `present`.
         t.present["24\\11\\KONTRAH.DBF.LOCKED"] = "24\\11\\kontrah.dbf.locked";
       }, {kKontrah}, "renamed away: 24\\11\\kontrah.dbf.locked stands in its place",
       "a table renamed away"},
      // Two signals together: many tables and a large share of them.
      {[](TablesTonight& t) {
         // Five of nine is over half, and each falls to zero. The reason quoted is dok.dbf's.
         for (const std::string& p : {kSlow, kDok, kKasa, kKontrah, kTmp}) emptied(t, p);
       }, {kSlow, kDok, kKasa, kKontrah, kTmp},
       "lost nearly all its records (0 left of 800); 5 of 9 tables", "most tables emptied"},
      {[](TablesTonight& t) {
         // One table fewer than the case above, and no table is named.
         for (const std::string& p : {kSlow, kDok, kKasa, kKontrah}) emptied(t, p);
       }, {}, "", "four of nine emptied: under half"},
      {[](TablesTonight& t) {
         // The map is copied since not_a_table writes into `tables` while it is walked. The quoted
         // twelve records are _robocza.dbf's.
         for (const auto& [path, mark] : std::map(t.tables)) not_a_table(t, path, 0, "0 bytes", 0);
       }, {kSlow, kDok, kKasa, kKontrah, kTmp, kRobocza, "NOR.DBF", "WYR.DBF", "FIRMA.DBF"},
       "cut to 0 bytes (last night 12 records); 9 of 9", "every table cut to 0 bytes"},
      {[](TablesTonight& t) {
         for (const std::string& p : {kSlow, kDok, kKasa, kKontrah, kTmp}) gone(t, p);
       }, {kSlow, kDok, kKasa, kKontrah, kTmp}, "vanished (last night 800 records)",
       "most tables vanished"},
      {[](TablesTonight& t) {
         // Setting the compressed size to the read size makes each file both headerless and
         // incompressible.
         for (const auto& [path, mark] : std::map(t.tables))
           not_a_table(t, path, mark.mark.size, "no dBASE header", mark.mark.size);
       }, {kSlow, kDok, kKasa, kKontrah, kTmp, kRobocza, "NOR.DBF", "WYR.DBF", "FIRMA.DBF"},
       "not a dBASE table any more (no dBASE header; last night 1,204 records), and does not "
       "compress any more (100 % of its size; last night 15 %)",
       "every table random bytes: both signals on each"},
  };
  const Ledger last = baseline();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TablesTonight tonight = same_as(last);
    c.night(tonight);
    // The ledger is passed by pointer, and the case below shows null is accepted.
    const auto suspects = run::suspect_tables(&last, tonight);
    std::set<std::string> named;
    for (const auto& s : suspects) named.insert(s.path);
    EXPECT_EQ(c.suspect, named);
    // The words are checked only when something is named. An empty `words` matches any reason,
    // since find of an empty string gives 0.
    if (!suspects.empty()) {
      // Any one reason may hold the words, because the order of the suspects is not pinned here.
      EXPECT_TRUE(std::any_of(suspects.begin(), suspects.end(), [&](const auto& s) {
        return s.reason.find(c.words) != std::string::npos;
      })) << suspects.front().reason;
    }
  }
}

// Both signals of a mass loss are needed: half of two tables is not enough tables.
TEST(SuspectNight, TwoTablesOfTwoEmptiedAreNotAMassLoss) {
  Ledger last;
  // Both tables are emptied below, a share of two in two, yet the count of tables is too small.
  last.tables = {{kTmp, book(40)}, {kRobocza, book(12)}};
  TablesTonight tonight = same_as(last);
  emptied(tonight, kTmp);
  emptied(tonight, kRobocza);
  EXPECT_TRUE(run::suspect_tables(&last, tonight).empty());
}

TEST(SuspectNight, NoLedgerNoBaselineNoSuspect) {
  TablesTonight tonight = same_as(baseline());
  // Every table reads as a 0-byte non-table, which the baseline cases would name.
  for (auto& [path, seen] : tonight.tables) seen = {{false, 50000, 0, 0, 50000}, "0 bytes"};
  EXPECT_TRUE(run::suspect_tables(nullptr, tonight).empty());
}

TEST(SuspectNight, ATableThatWasNoTableLastNightRaisesNothing) {
  Ledger last = baseline();
  // Last night's ledger already marks kontrah.dbf as no table. Tonight repeating that is no
  // change.
  last.tables[kKontrah] = {false, 202000, 0, 0, 202000};
  TablesTonight tonight = same_as(last);
  not_a_table(tonight, kKontrah, 202000, "no dBASE header", 202000);
  EXPECT_TRUE(run::suspect_tables(&last, tonight).empty());
}

// A ledger's text with `lines` (`more` of them) added before its end line, the count of
// the end line made to match them; with no more lines given, the old end line stays as one
// of them.
std::string with_lines(const std::string& text, std::size_t added, const std::string& more) {
  // rfind finds the last end line, so a text that already has two end lines adds to the last one.
  const std::size_t end_at = text.rfind("end ");
  // The count after "end " is read by stoul, which stops at the "\r". With `more` empty, the whole
  // text, old end line included, is kept before the new end line.
  return text.substr(0, more.empty() ? text.size() : end_at) + more + "end " +
         std::to_string(std::stoul(text.substr(end_at + 4)) + added) + "\r\n";
}

TEST(Ledger, TextRoundTripAndOnlyAWholeSoundTextIsTaken) {
  Ledger l = baseline();
  // A path holding blanks and a non-table mark both must survive the round trip.
  l.tables["24\\11\\nazwa z blankiem.dbf"] = {false, 7, 0, 0, 7};
  // An entry's count may be absent, as tmp.dbf's is, and the text must keep it absent.
  l.archives = {{"VV2411_20241202_2100.ZIP", {{kSlow, 1204}, {kTmp, std::nullopt}}},
                {"NORMY_20241202_2100.ZIP", {{"NOR.DBF", 90}}}};
  const std::string text = run::ledger_text(l);
  EXPECT_EQ(l, run::parse_ledger(text));

  // Only the first match is replaced. " 1204 0 " hits the first table line of 1204 records with
  // none deleted.
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::pair<std::string, const char*> cases[] = {
      {"", "empty"},
      {text.substr(0, text.size() - 2), "cut short before its last line break"},
      {text.substr(0, text.find("archive ")), "cut at a line break: no end line"},
      {changed("ledger 1", "ledger 2"), "another version"},
      {changed("end ", "end 1"), "a count that does not add up"},
      {changed("table dbase", "table maybe"), "neither dbase nor other"},
      {changed(" 1204 0 ", " 1204 1205 "), "more deleted than records"},
      {changed("entry 1204", "entry x"), "a count that is no number"},
      {changed("table dbase", "tabel dbase"), "a line of no kind"},
      {text + "x", "more after the end line, without a line end"},
      {with_lines(text, 1, ""), "a second end line that counts the first"},
      {with_lines(text, 2, "entry 1 AAA.DBF\r\nentry 2 NOR.DBF\r\n"),
       "a path named twice in an archive, not next to each other"},
  };
  // Each broken text must be refused as a whole, with no partial ledger returned.
  for (const auto& [bad, what] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(run::parse_ledger(bad));
  }
  // Entries out of order, each named once, and lines ended by LF alone are still sound.
  std::string unordered = with_lines(text, 1, "entry 1 AAA.DBF\r\n");
  // Every "\r" goes, so each line ends with LF alone.
  std::erase(unordered, '\r');
  const std::optional<Ledger> read = run::parse_ledger(unordered);
  ASSERT_TRUE(read);
  // archives[1] is NORMY, the second archive written, and the added entry is read back with its
  // count of 1.
  EXPECT_EQ(1u, *read->archives[1].entries.at("AAA.DBF"));
}

TEST(Ledger, TheTextKeepsWithinItsLimitLettingTheOldestArchivesGo) {
  Ledger full;
  full.night = "20241203_2100";
  full.tables["24\\11\\slow.dbf"] = {true, 4096, 12, 0, 900};
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"})
    full.archives.push_back({name, {{"24\\11\\slow.dbf", 12}, {"NOR.DBF", std::nullopt}}});
  // The size of the untrimmed text is the yardstick for each limit below.
  const std::size_t whole = run::ledger_text(full).size();
  // {limit, the archives left}: at the limit nothing goes; a byte less takes only the
  // oldest; far less leaves the tables alone.
  const std::vector<std::pair<std::size_t, std::vector<std::string>>> cases = {
      {whole, {"A.ZIP", "B.ZIP", "C.ZIP"}},
      {whole - 1, {"B.ZIP", "C.ZIP"}},
      {whole - 57, {"B.ZIP", "C.ZIP"}},  // the 57 bytes of A's three lines
      {whole - 60, {"C.ZIP"}},
      {10, {}},
  };
  for (const auto& [limit, left] : cases) {
    Ledger l = full;
    // The call trims `l` itself, dropping archives from the front of the vector. `l` is read back
    // after it.
    const std::string text = run::ledger_text_within(l, limit);
    std::vector<std::string> names;
    for (const auto& a : l.archives) names.push_back(a.name);
    EXPECT_EQ(left, names) << limit;
    // The text returned is always the text of the trimmed ledger.
    EXPECT_EQ(run::ledger_text(l), text);
    // The limit may be missed only when no archive is left to drop, as with the limit of 10.
    EXPECT_TRUE(text.size() <= limit || left.empty()) << limit;
    // Tables are never dropped, however small the limit.
    EXPECT_EQ(full.tables, run::parse_ledger(text)->tables);
  }
}

TEST(Ledger, NumbersAreGroupedByThousands) {
  EXPECT_EQ("0", run::grouped(0));
  EXPECT_EQ("999", run::grouped(999));
  EXPECT_EQ("1,204", run::grouped(1204));
  // The largest 32-bit value takes three separators.
  EXPECT_EQ("4,294,967,295", run::grouped(4294967295u));
  // One record is written in the singular.
  EXPECT_EQ("1 record", run::records_text(1));
}

}  // namespace

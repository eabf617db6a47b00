/*
 * Tests building a table from a comma-separated definition: parsing the field list, creating the
 * table through a temporary numbered structure table, and the timed retries when a file is held.
 * Each test makes a fresh Env with a scripted clock and console and opens a TableStore on it. It
 * then calls TWORZ or NET_USE and checks the files left in the data directory, the console's
 * recorded waits and the structure read back. HookedFiles replaces the file layer where a test
 * must seize a file at the moment it is opened or refuse its deletion.
 */
#include "settings/tworz.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/helpers.h"
#include "held_file.h"
#include "settings/settings_table.h"
#include "settings_fixture.h"

namespace settings {
namespace {

using settings_test::Env;
using settings_test::HeldFile;

// The table name, then groups of name, type, length and decimals; the padded name and the
// lower-case type still have to yield NAME and C, as the test below checks.
constexpr std::string_view kDefinition{"tab,NAME  ,C, 12,  0,CODE,c,3,0"};

// Names are compared through dbf::field_name_of, so only differences that survive it count.
bool same_fields(const std::vector<FieldDef>& a, const std::vector<FieldDef>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (dbf::field_name_of(a[i].name) != dbf::field_name_of(b[i].name) || a[i].type != b[i].type ||
        a[i].length != b[i].length || a[i].decimals != b[i].decimals)
      return false;
  return true;
}

// The table is opened shared under its own name as alias; when use reports an error the list is
// empty, which any comparison with a real structure then fails.
std::vector<FieldDef> fields_of(Env& env, std::string_view table) {
  TableStore store(env.system, env.term, env.run);
  if (store.use(table, table, settings::Sharing::Shared)) return {};
  return store.structure();
}

TEST(FieldList, ParsedAsTheDefinitionSays) {
  EXPECT_TRUE(same_fields(parse_field_list("A,C,3,0"), parse_field_list("A,C,3,0,")))
      << "trailing comma is harmless";
  EXPECT_TRUE(same_fields({{"A", 'C', 12, 2}, {"B", 'N', 7, 0}},
                          parse_field_list("A ,C, 12,  2,B,N,  7x,")));
  const std::vector<FieldDef> blat = parse_field_list(kBlatDefinition.substr(5));
  ASSERT_EQ(10u, blat.size());
  const std::vector<FieldDef> want{{"KOPIE_DO", 'C', 30, 0},  {"E_MAIL_DO", 'C', 30, 0},
                                   {"E_MAIL_Z", 'C', 30, 0},  {"HASLO", 'C', 30, 0},
                                   {"SMTP", 'C', 30, 0},      {"PORT", 'C', 5, 0},
                                   {"ADRES_FTP", 'C', 30, 0}, {"USER_FTP", 'C', 30, 0},
                                   {"HASLO_FTP", 'C', 20, 0}, {"X", 'C', 1, 0}};
  EXPECT_TRUE(same_fields(want, blat));
}

TEST(Tworz, CreatesTheTableAndLeavesNoStructureTable) {
  struct Case {
    bool leftover;
    std::string_view what;
  };
  // Run once with a stale strukt07.dbf in the directory, the name this test expects under a clock
  // at second 07, and once without it.
  for (const Case& c : {Case{false, "no strukt07.dbf"}, Case{true, "strukt07.dbf left over"}}) {
    SCOPED_TRACE(c.what);
    Env env;  // the clock stands at 09:15:07
    if (c.leftover) env.dir.write("strukt07.dbf", "left over");
    env.dir.write("TAB.DBF", "an older table");
    TableStore store(env.system, env.term, env.run);
    // Slot 5 is selected first so the test can see TWORZ put the current slot back.
    store.select(5);
    EXPECT_TRUE(TWORZ(env.system, env.term, store, kDefinition));
    EXPECT_EQ(5, store.current_slot());
    EXPECT_FALSE(env.dir.exists("strukt07.dbf"));
    EXPECT_FALSE(env.dir.exists("strukt08.dbf"));
    EXPECT_TRUE(same_fields({{"NAME", 'C', 12, 0}, {"CODE", 'C', 3, 0}}, fields_of(env, "tab")));
    // A 32-byte header, one 32-byte descriptor for each of the two fields and three closing bytes:
    // the table has no records.
    EXPECT_EQ(32u + 64 + 2 + 1, env.bytes("tab.dbf").size()) << "replaced by an empty table";
  }
}

TEST(Tworz, StructureTableHeldByAnotherProcessMovesToTheNextNumber) {
  Env env;
  env.dir.write("strukt07.dbf", "held");
  // Held exclusively, strukt07 cannot be used, so TWORZ takes the next number and strukt08 must be
  // deleted again afterwards.
  const HeldFile held("strukt07.dbf", platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.held());
  TableStore store(env.system, env.term, env.run);
  EXPECT_TRUE(TWORZ(env.system, env.term, store, kDefinition));
  EXPECT_EQ("held", env.bytes("strukt07.dbf"));
  EXPECT_FALSE(env.dir.exists("strukt08.dbf"));
  EXPECT_EQ(2u, fields_of(env, "tab").size());
  EXPECT_TRUE(env.scripted.console.waits().empty()) << "no retry was needed";
}

TEST(Tworz, StructureTableHeldOnEveryAttemptGivesUpAfterFiveSeconds) {
  Env env;
  // The first exclusive open of the structure table finds it just taken by another
  // process, which keeps it: as when two runs create tables in the same second.
  settings_test::HookedFiles files;
  std::unique_ptr<HeldFile> holder;
  // Takes the structure table shared just before its first exclusive open, then lets the real open
  // go ahead so that it fails.
  files.on_open = [&](std::string_view n, platform::OpenMode m) -> std::optional<platform::Opened> {
    if (!holder && m == platform::OpenMode::Exclusive && n.starts_with("strukt"))
      holder = std::make_unique<HeldFile>(std::string(n), platform::OpenMode::Shared);
    return std::nullopt;
  };
  platform::System system{files, env.scripted.clock, env.scripted.console, env.scripted.shell};
  env.dir.write("tab.dbf", "old table");
  std::string message;
  platform::DateTime message_at;
  // Keeps only the first time row 17 shows the message, together with the clock at that moment.
  env.scripted.console.on_wait = [&](const platform::ScreenImage&) {
    if (env.term.row_text(17).find("Plik strukt.dbf niedostepny") != std::string::npos &&
        message.empty()) {
      message = env.term.row_text(17);
      message_at = env.scripted.clock.now();
    }
  };
  TableStore store(system, env.term, env.run);
  store.select(3);
  EXPECT_FALSE(TWORZ(system, env.term, store, kDefinition));
  ASSERT_TRUE(holder && holder->held());
  EXPECT_EQ(3, store.current_slot());
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(9, message_at.hour);
  EXPECT_EQ(15, message_at.minute);
  EXPECT_EQ(7 + 5, message_at.second) << "five attempts a second apart";
  // Five waits of a second each move the clock from 07 to 12; the message's own wait makes six.
  ASSERT_EQ(6u, env.scripted.console.waits().size());  // five retries and the message
  for (const auto& w : env.scripted.console.waits()) EXPECT_EQ(1000, w.limit_ms);
  // The old table is already deleted when the structure step fails.
  EXPECT_FALSE(env.dir.exists("tab.dbf")) << "nothing created, the old table gone";
  EXPECT_TRUE(env.dir.exists("strukt07.dbf")) << "the structure table stays";
}

TEST(Tworz, NoStructureTableNameCanBeFreedStillEnds) {
  // Every strukt00..99 exists and none can be deleted: the search gives up after one
  // round instead of running for ever.
  Env env;
  for (int i = 0; i < 100; ++i) env.dir.write("strukt" + common::STR2(i == 0 ? 100 : i) + ".dbf", "x");
  settings_test::HookedFiles files;
  int removes = 0;
  files.on_remove = [&](std::string_view n) -> std::optional<platform::OsError> {
    if (!n.starts_with("strukt")) return std::nullopt;
    ++removes;
    return platform::OsError{platform::kSharingViolation};
  };
  platform::System system{files, env.scripted.clock, env.scripted.console, env.scripted.shell};
  TableStore store(system, env.term, env.run);
  (void)TWORZ(system, env.term, store, kDefinition);
  // A bound of roughly one delete attempt per name proves the search stops after a single round.
  EXPECT_LE(removes, 101);
}

TEST(NetUse, KeyEndsTheWaitEarlyAndIsUsedUp) {
  Env env;
  env.dir.write("t.dbf", "x");
  const HeldFile held("t.dbf", platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.held());
  // The key arrives 300 ms into the first wait.
  env.scripted.console.type('a', 300);
  TableStore store(env.system, env.term, env.run);
  // Two attempts: the first wait ends early on 'a' and takes the key, the second waits the full
  // second with no key, so 0.3 s plus 1 s moves the clock from 07 to 08.
  EXPECT_FALSE(NET_USE(env.term, store, "t", "t", settings::Sharing::Exclusive, 2));
  ASSERT_EQ(2u, env.scripted.console.waits().size());
  EXPECT_EQ('a', env.scripted.console.waits()[0].key);
  EXPECT_EQ(-1, env.scripted.console.waits()[1].key);
  EXPECT_EQ(8, env.scripted.clock.now().second) << "0.3 s and 1 s";
}

}  // namespace
}  // namespace settings

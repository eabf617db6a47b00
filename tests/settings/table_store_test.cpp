/*
 * Exercises TableStore directly: creating tables, opening them in numbered slots with an alias and
 * a sharing mode, and reading and writing fields of the current record. It also covers copying and
 * appending between tables, and the error report for bad files and missing fields. Byte offsets
 * follow the dBASE III layout the store writes: a 32-byte header, 32 bytes per field descriptor, a
 * terminator pair, fixed-width records each led by a flag byte, then 0x1A. A use() result converts
 * to false on success and carries the OS error code otherwise.
 */
#include "settings/table_store.h"

#include <gtest/gtest.h>


#include "console/error_report.h"
#include "settings/settings_table.h"
#include "settings/tworz.h"
#include "settings_fixture.h"
#include "support/screen.h"

namespace settings {
namespace {

using settings_test::Env;
using settings_test::u16;
using settings_test::u32;
using settings_test::u8;
using testing_support::quit_report;

// Records of these fields are 9 bytes (flag, 6 for NAME, 2 for CODE), after a header of 32 + 2*32
// + 2 = 98 bytes.
const std::vector<FieldDef> kTwoFields{{"NAME", 'C', 6, 0}, {"CODE", 'C', 2, 0}};

TEST(TableStore, NewSettingsTableAfterOneSaveIsByteExact) {
  Env env;
  {
    TableStore store(env.system, env.term, env.run);
    OTWORZ_BLAT(env.system, env.term, store);
    store.write(KOPIE_DO, "D:\\KOPIE");
    store.write(HASLO_FTP, "0123456789");
    store.close();
  }
  const std::string b = env.bytes("blat.dbf");
  ASSERT_EQ(592u, b.size());
  EXPECT_EQ(0x03u, u8(b, 0));
  // The year is stored as years since 1900, so 2024 is 124.
  EXPECT_EQ(124u, u8(b, 1));  // 2024-12-03, the scripted clock
  EXPECT_EQ(12u, u8(b, 2));
  EXPECT_EQ(3u, u8(b, 3));
  EXPECT_EQ(1u, u32(b, 4));
  // Header length 354 and record length 237 follow from the ten fields and their summed widths
  // plus the flag byte.
  EXPECT_EQ(354u, u16(b, 8));
  EXPECT_EQ(237u, u16(b, 10));
  EXPECT_EQ(std::string(20, '\0'), b.substr(12, 20));

  struct Desc { std::string_view name; unsigned width; };
  const Desc want[] = {{"KOPIE_DO", 30}, {"E_MAIL_DO", 30}, {"E_MAIL_Z", 30}, {"HASLO", 30},
                       {"SMTP", 30},     {"PORT", 5},       {"ADRES_FTP", 30}, {"USER_FTP", 30},
                       {"HASLO_FTP", 20}, {"X", 1}};
  for (std::size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(want[i].name);
    // Descriptor i starts at 32 + 32*i. It holds an 11-byte NUL-padded name, the type, four zero
    // bytes, the width, the decimals and 14 zero bytes.
    std::string d = b.substr(32 + 32 * i, 32);
    std::string name(want[i].name);
    name.resize(11, '\0');
    EXPECT_EQ(name, d.substr(0, 11));
    EXPECT_EQ('C', d[11]);
    EXPECT_EQ(std::string(4, '\0'), d.substr(12, 4));
    EXPECT_EQ(want[i].width, u8(d, 16));
    EXPECT_EQ(0u, u8(d, 17));
    EXPECT_EQ(std::string(14, '\0'), d.substr(18, 14));
  }
  // The descriptors end with 0x0D and a zero byte; record 1's flag follows at 354.
  EXPECT_EQ(std::string("\x0D\0", 2), b.substr(352, 2));
  EXPECT_EQ(' ', b[354]);
  EXPECT_EQ("D:\\KOPIE" + std::string(22, ' '), b.substr(355, 30));
  // HASLO_FTP starts after seven 30-wide fields and PORT: 355 + 210 + 5 = 570.
  EXPECT_EQ("0123456789" + std::string(10, ' '), b.substr(355 + 30 * 7 + 5, 20));
  EXPECT_EQ(0x1Au, u8(b, 591));
}

TEST(TableStore, EveryByteValueSurvivesAndValuesArePaddedOrCut) {
  Env env;
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  TableStore store(env.system, env.term, env.run);
  ASSERT_TRUE(store.create("bytes", {{"A", 'C', 254, 0}, {"B", 'C', 3, 0}}));
  // The new table has no records, so the store opens at end of file.
  ASSERT_FALSE(store.use("bytes", "bytes", settings::Sharing::Exclusive));
  EXPECT_TRUE(store.eof());
  EXPECT_EQ(std::string(3, ' '), store.read("B"));  // end of file: blanks
  store.write("B", "xyz");                           // ... and no effect
  store.append_blank();
  // Field names match regardless of case.
  store.write("a", all.substr(0, 254));
  store.write("B", "abcdef");
  store.close();
  // The table name also matches regardless of case, and a shared open sees the record written
  // before.
  ASSERT_FALSE(store.use("BYTES", "bytes", settings::Sharing::Shared));
  EXPECT_EQ(1u, store.record_count());
  EXPECT_EQ(all.substr(0, 254), store.read("A"));
  EXPECT_EQ("abc", store.read("B"));
  store.write("A", all.substr(200));  // 56 bytes, padded
  store.write("b", "");
  store.close();
  ASSERT_FALSE(store.use("bytes", "b", settings::Sharing::Exclusive));
  EXPECT_EQ(all.substr(200) + std::string(254 - 56, ' '), store.read("A"));
  EXPECT_EQ("   ", store.read("B"));
  store.close();
  // One record of 1 + 254 + 3 = 258 bytes after a two-field header, plus the end-of-file byte.
  EXPECT_EQ(32u + 64 + 2 + 258 + 1, env.bytes("bytes.dbf").size());
}

TEST(TableStore, HeaderDateIsThatOfTheLastWrite) {
  Env env;
  TableStore store(env.system, env.term, env.run);
  ASSERT_TRUE(store.create("t", kTwoFields));  // 2024-12-03
  ASSERT_FALSE(store.use("t", "t", settings::Sharing::Exclusive));
  store.append_blank();
  store.close();
  const std::string created = env.bytes("t.dbf");
  env.scripted.clock.set({2025, 1, 15, 8, 0, 0});
  // Reading after the clock has moved must not touch the header date.
  ASSERT_FALSE(store.use("t", "t", settings::Sharing::Exclusive));
  EXPECT_EQ("      ", store.read("NAME"));
  store.close();
  EXPECT_EQ(created, env.bytes("t.dbf")) << "reading leaves the file alone";
  ASSERT_FALSE(store.use("t", "t", settings::Sharing::Exclusive));
  store.write("NAME", "x");
  store.close();
  const std::string written = env.bytes("t.dbf");
  // Bytes 1 to 3 are the years since 1900, the month and the day of the new clock.
  EXPECT_EQ(std::string("\x7D\x01\x0F", 3), written.substr(1, 3));
  // Bytes 4 to 97 (count, lengths, reserved bytes and descriptors) stay as they were created.
  EXPECT_EQ(created.substr(4, 94), written.substr(4, 94));
}

// A run that ends through Quit leaves its tables behind with the stack: whatever was
// written into their current records still reaches the files, with the header's date.
TEST(TableStore, QuitUnwindingTheStoreWritesItsPendingRecords) {
  Env env;
  {
    TableStore store(env.system, env.term, env.run);
    ASSERT_TRUE(store.create("one", kTwoFields));
    ASSERT_TRUE(store.create("two", kTwoFields));
    ASSERT_FALSE(store.use("one", "one", settings::Sharing::Exclusive));
    store.append_blank();
    store.write("NAME", "anna");
    store.close();
  }
  env.scripted.clock.set({2025, 1, 15, 8, 0, 0});
  env.scripted.console.set_interactive(false);
  // Without a terminal the field error throws, and the store's destructor must write both slots'
  // records while the stack unwinds.
  const std::string report = quit_report([&] {
    TableStore store(env.system, env.term, env.run);
    ASSERT_FALSE(store.use("one", "one", settings::Sharing::Exclusive));
    store.write("NAME", "ewa");  // an existing record changed
    store.select(2);
    ASSERT_FALSE(store.use("two", "two", settings::Sharing::Exclusive));
    store.append_blank();
    store.write("CODE", "pl");  // a new record filled in
    store.write("NOPE", "x");   // ends the run
  });
  ASSERT_EQ(0u, report.find("Error BASE/1007  Field not found: TWO->NOPE")) << report;
  const std::size_t first = 32 + 64 + 2;  // header and field list of kTwoFields
  // Each expected record is the flag, NAME padded to 6 and CODE padded to 2; the new record in
  // two.dbf has only CODE set.
  for (const auto& [file, record] : {std::pair{"one.dbf", " ewa     "},
                                     std::pair{"two.dbf", "       pl"}}) {
    SCOPED_TRACE(file);
    const std::string b = env.bytes(file);
    EXPECT_EQ(std::string("\x7D\x01\x0F", 3), b.substr(1, 3)) << "the date of the change";
    EXPECT_EQ(1u, u32(b, 4));
    EXPECT_EQ(std::string(record) + "\x1A", b.substr(first)) << "the record on file";
  }
}

TEST(TableStore, SharedOpensExcludeOnlyExclusiveOnes) {
  Env env;
  TableStore store(env.system, env.term, env.run);
  ASSERT_TRUE(store.create("t", kTwoFields));
  // The second argument is the alias, so one file can be open in several slots.
  ASSERT_FALSE(store.use("t", "a", settings::Sharing::Shared));
  store.select(2);
  EXPECT_FALSE(store.use("t", "b", settings::Sharing::Shared));
  store.select(3);
  // Two shared opens block an exclusive one; once both are closed, the exclusive open succeeds.
  EXPECT_EQ(platform::kSharingViolation, store.use("t", "c", settings::Sharing::Exclusive).code);
  store.select(1);
  store.close();
  store.select(2);
  store.close();
  store.select(3);
  EXPECT_FALSE(store.use("t", "c", settings::Sharing::Exclusive));
}

TEST(TableStore, SlotsAreIndependent) {
  Env env;
  TableStore store(env.system, env.term, env.run);
  ASSERT_TRUE(store.create("one", kTwoFields));
  ASSERT_TRUE(store.create("two", {{"OTHER", 'C', 4, 0}}));
  ASSERT_FALSE(store.use("one", "one", settings::Sharing::Exclusive));
  store.append_blank();
  store.write("NAME", "first");
  store.select(7);
  EXPECT_FALSE(store.in_use());
  ASSERT_FALSE(store.use("two", "two", settings::Sharing::Exclusive));
  // field_pos counts from 1 and gives 0 for a name the slot's table lacks.
  EXPECT_EQ(0, store.field_pos("NAME"));
  EXPECT_EQ(1, store.field_pos("other"));
  store.select(1);
  // The alias comes back upper case.
  EXPECT_EQ("ONE", store.alias());
  EXPECT_EQ("first ", store.read("NAME"));
  // Our own second exclusive open of a held table meets the sharing violation.
  store.select(8);
  EXPECT_EQ(platform::kSharingViolation, store.use("one", "again", settings::Sharing::Exclusive).code);
  EXPECT_FALSE(store.in_use());
}

TEST(TableStore, CopyAndAppendKeepDeletedMarksAndMatchFieldsByName) {
  Env env;
  TableStore store(env.system, env.term, env.run);
  ASSERT_TRUE(store.create("src", kTwoFields));
  ASSERT_FALSE(store.use("src", "src", settings::Sharing::Exclusive));
  for (std::string_view v : {"alpha", "beta", "gamma"}) {
    store.append_blank();
    store.write("NAME", v);
    store.write("CODE", "c");
  }
  store.close();
  // Mark the second record deleted, as another program would.
  std::string b = env.bytes("src.dbf");
  // Offset 98 + 9 is the flag byte of the second 9-byte record.
  b[32 + 64 + 2 + 9] = '*';
  env.dir.write("src.dbf", b);

  ASSERT_FALSE(store.use("src", "src", settings::Sharing::Exclusive));
  ASSERT_TRUE(store.copy_to("copy"));
  store.close();
  // Made on the same clock date, the copy is byte-identical to the source.
  EXPECT_EQ(b, env.bytes("copy.dbf")) << "records, marks and structure";

  // Fields come in another order and width: NAME is cut to 3, NEW stays blank, and CODE fits in 1.
  ASSERT_TRUE(store.create("dst", {{"CODE", 'C', 1, 0}, {"NEW", 'C', 3, 0}, {"NAME", 'C', 3, 0}}));
  ASSERT_FALSE(store.use("dst", "dst", settings::Sharing::Exclusive));
  ASSERT_TRUE(store.append_from("copy"));
  // After the append the store stands at end of file; go_top returns it to the first record.
  EXPECT_TRUE(store.eof());
  EXPECT_EQ(3u, store.record_count());
  store.go_top();
  EXPECT_EQ("alp", store.read("NAME"));
  EXPECT_EQ("   ", store.read("NEW"));
  EXPECT_FALSE(store.deleted());
  store.close();
  const std::string d = env.bytes("dst.dbf");
  // Destination records are 1 + 1 + 3 + 3 = 8 bytes after a header of 32 + 96 + 2, and the second
  // record keeps its deleted mark.
  EXPECT_EQ(" c   alp*c   bet c   gam\x1A", d.substr(32 + 96 + 2));
}

TEST(TableStore, BadFilesEndInTheErrorReport) {
  struct Case {
    std::string content;
    std::string_view want;
    std::string_view what;
  };
  const auto header = dbf::build_header(kTwoFields, 3, {});
  const std::string three_promised(header.begin(), header.end());
  // Ten bytes cannot hold three 9-byte records. The last case claims a header length of 20, less
  // than the 32-byte fixed header.
  const Case cases[] = {
      {"", "Error BASE/1005  Corruption detected: bad.dbf (file truncated)", "empty file"},
      {"Hello, world\r\n", "Error BASE/1005  Corruption detected: bad.dbf (not a dBASE table)",
       "text file"},
      {three_promised + std::string(10, ' '),
       "Error BASE/1005  Corruption detected: bad.dbf (file truncated)", "records missing"},
      {std::string("\x03\x7c\x0c\x03\x01\0\0\0\x14\0\x09\0", 12) + std::string(100, '\0'),
       "Error BASE/1005  Corruption detected: bad.dbf (damaged header)", "header length 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    env.dir.write("bad.dbf", c.content);
    env.scripted.console.set_interactive(false);
    TableStore store(env.system, env.term, env.run);
    // Without a terminal, the corruption error ends the run and is also written to error.log,
    // while the file stays unchanged.
    const std::string report = quit_report([&] { (void)store.use("bad", "bad", settings::Sharing::Exclusive); });
    EXPECT_EQ(0u, report.find(c.want)) << report;
    EXPECT_NE(std::string::npos, env.bytes("error.log").find(c.want));
    EXPECT_EQ(c.content, env.bytes("bad.dbf")) << "left as it was";
  }
}

TEST(TableStore, FieldAccessWithoutTableOrFieldIsReported) {
  Env env;
  env.scripted.console.set_interactive(false);
  TableStore store(env.system, env.term, env.run);
  // Reading with no table in the slot, writing an unknown field and opening a missing file each
  // end the run with their own BASE error.
  EXPECT_EQ(0u, quit_report([&] { store.read("KOPIE_DO"); })
                    .find("Error BASE/1006  Table not in use: KOPIE_DO"));
  ASSERT_TRUE(store.create("t", kTwoFields));
  ASSERT_FALSE(store.use("t", "t", settings::Sharing::Exclusive));
  EXPECT_EQ(0u, quit_report([&] { store.write("nope", "x"); })
                    .find("Error BASE/1007  Field not found: T->NOPE"));
  EXPECT_EQ(0u, quit_report([&] { (void)store.use("missing", "m", settings::Sharing::Exclusive); })
                    .find("Error BASE/1001  Open error: missing.dbf\r\n(DOS Error 2)"));

  // With a keyboard, Default goes on without effect.
  env.scripted.console.set_interactive(true);
  // Answered Default, the read gives an empty string and the open returns the OS error code.
  env.scripted.console.type('D');
  EXPECT_EQ("", store.read("KOPIE_DO"));
  env.scripted.console.type('D');
  EXPECT_EQ(platform::kFileNotFound, store.use("missing", "m", settings::Sharing::Exclusive).code);
}

}  // namespace
}  // namespace settings

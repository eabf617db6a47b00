/*
 * Checks the settings table from outside the table code. Tables are saved through TableStore and
 * OTWORZ_BLAT as the settings screen saves them, or are written by a Python script. The bytes on
 * disk, an independent Python reader and the values WCZYTAJ_BLAT loads into RunVars are then
 * compared against the layout fixed in kLayout. Old layouts are checked to be rebuilt record by
 * record through the parking table xxx.dbf. A failure during that rebuild, or a hold by another
 * process, is checked to leave the old or parked data on disk.
 */
#include "settings/settings_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>

#include "common/helpers.h"
#include "console/error_report.h"
#include "held_file.h"
#include "settings/scramble.h"
#include "settings_fixture.h"
#include "support/drive_root.h"
#include "support/screen.h"

namespace settings {
namespace {

using settings_test::Env;
using settings_test::HeldFile;
using settings_test::u32;
using testing_support::quit_report;

// Where each field of the current layout sits in a record (after the flag byte).
struct Place { std::string_view name; std::size_t offset, width; };
// Offsets count from the record's start, where byte 0 is the deletion flag, so each offset is one
// plus the widths before it. For example, PORT sits at 151 after five 30-wide fields (1 + 5*30).
// field_at depends on these widths matching what OTWORZ_BLAT creates.
constexpr Place kLayout[] = {{KOPIE_DO, 1, 30},    {E_MAIL_DO, 31, 30}, {E_MAIL_Z, 61, 30},
                             {HASLO, 91, 30},      {SMTP, 121, 30},     {PORT, 151, 5},
                             {ADRES_FTP, 156, 30}, {USER_FTP, 186, 30}, {HASLO_FTP, 216, 20},
                             {X, 236, 1}};
// kHeader is 32 fixed bytes, ten 32-byte field descriptors and a two-byte terminator (32 + 320 + 2
// = 354). kRecord is the flag byte plus the summed field widths (1 + 236 = 237). A one-record
// table is therefore 354 + 237 + 1 = 592 bytes, counting the end-of-file byte.
constexpr std::size_t kHeader = 354, kRecord = 237;

// Record numbers start at 1, so record 2's PORT is the 5 bytes at 354 + 237 + 151 = 742. A name
// missing from kLayout gives "?", which no padded expected value equals.
std::string field_at(const std::string& table, std::size_t n, std::string_view name) {
  for (const Place& p : kLayout)
    if (p.name == name) return table.substr(kHeader + (n - 1) * kRecord + p.offset, p.width);
  return "?";
}
// The flag byte is ' ' for a live record and '*' for a deleted one.
char flag_at(const std::string& table, std::size_t n) { return table.at(kHeader + (n - 1) * kRecord); }

// An Env whose drive letters map into its own data directory.
struct DriveEnv : Env {
  // Drive letters resolve below the data directory, so the C: and D: folders that loading creates
  // can be checked on disk.
  testing_support::DriveRoot drives{dir.path() + "/drives"};
  DriveEnv() {
    // Only the drive roots exist at first; any folder under them must come from the code under
    // test.
    for (const char* d : {"drives/c", "drives/d"}) dir.make_dir(d);
  }
};

// Writes a table with the outside writer (make_table.py) from a JSON description.
void python_table(Env& env, std::string_view name, const std::string& json) {
  // The spec goes into the data directory so the script can read it by full path.
  env.dir.write("spec.json", json);
  int status = 0;
  const std::string out = settings_test::run_python(
      "make_table.py", env.dir.path() + "/" + std::string(name) + " " + env.dir.path() + "/spec.json",
      status);
  // When the script fails, its merged output is shown.
  ASSERT_EQ(0, status) << out;
  // The spec is removed so only the table remains beside the other files.
  std::filesystem::remove(env.dir.path() + "/spec.json");
}

// A settings table saved once, as the settings screen saves it.
using Values = std::vector<std::pair<std::string_view, std::string>>;
void save_settings(Env& env, const Values& values) {
  TableStore store(env.system, env.term, env.run);
  // On a fresh directory OTWORZ_BLAT leaves one record to write into, so the writes fill record 1
  // of blat.dbf and close puts it on disk.
  OTWORZ_BLAT(env.system, env.term, store);
  for (const auto& [field, value] : values) store.write(field, value);
  store.close();
}

TEST(SettingsTable, NewTableIsReadBackByAnIndependentReader) {
  Env env;
  // HASLO_FTP gets exactly ten characters, so the stored 20-byte field is those ten plus ten
  // blanks.
  save_settings(env, Values{{KOPIE_DO, "D:\\KOPIE"}, {HASLO_FTP, "0123456789"}});
  int status = 0;
  const std::string out =
      settings_test::run_python("read_table.py", env.dir.path() + "/blat.dbf", status);
  ASSERT_EQ(0, status) << out;
  // read_table.py prints each field as name, type, width and decimals, then each record as live or
  // deleted with its values in hex. This checks the layout and the bytes without going through the
  // table code.
  EXPECT_NE(std::string::npos, out.find("F KOPIE_DO C 30 0\nF E_MAIL_DO C 30 0\n")) << out;
  EXPECT_NE(std::string::npos,
            out.find("F HASLO_FTP C 20 0\nF X C 1 0\nR live KOPIE_DO=443a5c4b4f504945"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("HASLO_FTP=3031323334353637383920202020202020202020 X=20\n"))
      << out;
}

TEST(WczytajBlat, LoadsTrimmedMailAndUntrimmedFtpSettings) {
  DriveEnv env;
  // KOPIE_DO, E_MAIL_DO, PORT and USER_FTP are stored with leading blanks on purpose: the first
  // three must come back trimmed, while USER_FTP keeps its blanks.
  save_settings(env, Values{{KOPIE_DO, "  D:\\KOPIE"},
                      {E_MAIL_DO, " biuro@firma.pl"},
                      {E_MAIL_Z, "kopie@firma.pl"},
                      {HASLO, MOJ_ENCODE(common::pad("tajne haslo", 30))},
                      {SMTP, "smtp.firma.pl"},
                      {PORT, "  587"},
                      {ADRES_FTP, "ftp.firma.pl"},
                      {USER_FTP, " jan"},
                      {HASLO_FTP, MOJ_DECODE2(common::pad("ftppassword12", 20))}});
  // Kept so the test can show that loading changes nothing but the folder field.
  const std::string before = env.bytes("blat.dbf");
  common::RunVars v;
  WCZYTAJ_BLAT(env.system, env.term, v);
  EXPECT_EQ("D:\\KOPIE", v.M_KOPIE_DO);
  // The backup folder is created during the load, under the D: root of DriveEnv.
  EXPECT_TRUE(std::filesystem::is_directory(env.dir.path() + "/drives/d/KOPIE"));
  EXPECT_EQ("biuro@firma.pl", v.mail.recipient);
  EXPECT_EQ("kopie@firma.pl", v.mail.sender);
  EXPECT_EQ("tajne haslo", v.mail.password);
  EXPECT_EQ("smtp.firma.pl", v.mail.smtp);
  EXPECT_EQ("587", v.mail.port);
  // The stored FTP password holds 20 bytes, but only ten survive decoding.
  EXPECT_EQ("ftppasswor", v.ftp.password) << "ten significant characters";
  EXPECT_EQ(common::pad("ftp.firma.pl", 30), v.ftp.address);
  EXPECT_EQ(common::pad(" jan", 30), v.ftp.user);

  // Only the folder changed: it lost its leading blanks.
  const std::string after = env.bytes("blat.dbf");
  ASSERT_EQ(592u, after.size());
  EXPECT_EQ(common::pad("D:\\KOPIE", 30), field_at(after, 1, KOPIE_DO));
  // Offset 385 is the first byte after record 1's KOPIE_DO (354 + 1 + 30); the header and KOPIE_DO
  // itself are left to the checks above.
  EXPECT_EQ(before.substr(385), after.substr(385));
}

TEST(WczytajBlat, BlankRecordAndEmptyTable) {
  struct Case {
    bool with_record;
    std::string_view what;
  };
  // A table with one blank record and a freshly created table with no record must both give the
  // defaults.
  for (const Case& c : {Case{true, "blank record"}, Case{false, "no record"}}) {
    SCOPED_TRACE(c.what);
    DriveEnv env;
    if (c.with_record) save_settings(env, {});
    else TWORZ_BLAT(env.system, env.term, env.run);
    const std::string before = env.bytes("blat.dbf");
    common::RunVars v;
    WCZYTAJ_BLAT(env.system, env.term, v);
    EXPECT_EQ("C:\\ZIP", v.M_KOPIE_DO);
    EXPECT_TRUE(std::filesystem::is_directory(env.dir.path() + "/drives/c/ZIP"));
    // A blank HASLO decodes to the key pattern rather than to an empty string; HASLO_FTP behaves
    // the same way.
    EXPECT_EQ(stored_constant30(), v.mail.password) << "a blank HASLO is not an empty password";
    EXPECT_EQ(stored_constant10(), v.ftp.password);
    EXPECT_EQ(std::string(30, ' '), v.ftp.address);
    const std::string after = env.bytes("blat.dbf");
    // The default folder is written back when a record exists; a table without records stays byte
    // for byte the same.
    if (c.with_record)
      EXPECT_EQ(common::pad("C:\\ZIP", 30), field_at(after, 1, KOPIE_DO));
    else
      EXPECT_EQ(before, after) << "the write-back has nowhere to go";
  }
}

// The old layout has fields the current one lacks (UWAGI, ILE, DATA) mixed among the kept ones.
// The caller chooses HASLO_FTP's descriptor or leaves it out. Record 2 is deleted and has a
// six-character PORT; record 3 fills only two fields.
std::string three_records_json(std::string_view ftp_field) {
  std::string fields =
      R"([["KOPIE_DO","C",30,0],["E_MAIL_DO","C",30,0],["UWAGI","C",12,0],["E_MAIL_Z","C",30,0],)"
      R"(["HASLO","C",30,0],["SMTP","C",30,0],["PORT","C",5,0],["ILE","N",6,0],)"
      R"(["ADRES_FTP","C",30,0],["USER_FTP","C",30,0])";
  if (!ftp_field.empty()) fields += std::string(",") + std::string(ftp_field);
  fields += R"(,["DATA","D",8,0],["X","C",1,0]])";
  // HASLO_FTP holds ten high bytes in every record that has it.
  return R"({"fields":)" + fields + R"(,"records":[)"
         R"({"values":{"KOPIE_DO":"D:\\PIERWSZY","E_MAIL_DO":"a@b.pl","UWAGI":"uwaga","ILE":"12","HASLO":"\u00e9\u00e9","HASLO_FTP":"\u00c1\u00c2\u00c3\u00c4\u00c5\u00c6\u00c7\u00c8\u00c9\u00ca","DATA":"20240101","SMTP":"smtp.a.pl","PORT":"25","ADRES_FTP":"ftp.a.pl","USER_FTP":"jan","X":"x"}},)"
         R"({"deleted":true,"values":{"KOPIE_DO":"D:\\USUNIETY","PORT":"123456"}},)"
         R"({"values":{"KOPIE_DO":"D:\\TRZECI","E_MAIL_Z":"z@b.pl"}}]})";
}

TEST(OtworzBlat, OldLayoutsAreRebuiltWithEveryRecord) {
  struct Case {
    std::string_view ftp_field;
    bool rebuilt;
    std::string_view what;
  };
  // Only a HASLO_FTP narrower than 20, or none at all, counts as an old layout; a wider one is
  // left as it is.
  const Case cases[] = {
      {R"(["HASLO_FTP","C",10,0])", true, "HASLO_FTP 10 wide"},
      {"", true, "no HASLO_FTP"},
      {R"(["HASLO_FTP","C",20,0])", false, "HASLO_FTP 20 wide"},
      {R"(["HASLO_FTP","C",24,0])", false, "HASLO_FTP wider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    python_table(env, "BLAT.DBF", three_records_json(c.ftp_field));
    const std::string before = env.bytes("BLAT.DBF");
    {
      TableStore store(env.system, env.term, env.run);
      OTWORZ_BLAT(env.system, env.term, store);
      // After a rebuild the store is open on the new table at its first record, just as without a
      // rebuild.
      ASSERT_TRUE(store.in_use());
      EXPECT_FALSE(store.eof());
      EXPECT_EQ(common::pad("D:\\PIERWSZY", 30), store.read(KOPIE_DO)) << "on the first record";
      store.close();
    }
    // The parking table must be gone after a successful rebuild.
    EXPECT_FALSE(env.dir.exists("xxx.dbf"));
    // The rebuilt table is created under its lower-case name.
    const std::string t = env.bytes(c.rebuilt ? "blat.dbf" : "BLAT.DBF");
    // A rebuilt table replaces BLAT.DBF, so only the untouched cases keep the upper-case file.
    EXPECT_EQ(!c.rebuilt, env.dir.exists("BLAT.DBF"));
    if (!c.rebuilt) {
      EXPECT_EQ(before, t) << "left as it was";
      continue;
    }
    // Three records of the current layout take 354 + 3*237 + 1 = 1066 bytes; the count at offset 4
    // includes the deleted record.
    ASSERT_EQ(kHeader + 3 * kRecord + 1, t.size());
    EXPECT_EQ(3u, u32(t, 4));

    EXPECT_EQ(' ', flag_at(t, 1));
    EXPECT_EQ('*', flag_at(t, 2));
    EXPECT_EQ(' ', flag_at(t, 3));
    EXPECT_EQ(common::pad("D:\\PIERWSZY", 30), field_at(t, 1, KOPIE_DO));
    EXPECT_EQ(common::pad("a@b.pl", 30), field_at(t, 1, E_MAIL_DO));
    EXPECT_EQ(common::pad("\xE9\xE9", 30), field_at(t, 1, HASLO));
    EXPECT_EQ(common::pad("25", 5), field_at(t, 1, PORT));
    EXPECT_EQ(common::pad("jan", 30), field_at(t, 1, USER_FTP));
    EXPECT_EQ("x", field_at(t, 1, X));
    // Ten high bytes from a 10-wide field come over unchanged and are followed by ten blanks; with
    // no old field, the new one is all blanks.
    EXPECT_EQ(c.ftp_field.empty() ? std::string(20, ' ')
                                  : "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA" + std::string(10, ' '),
              field_at(t, 1, HASLO_FTP));
    EXPECT_EQ(common::pad("D:\\USUNIETY", 30), field_at(t, 2, KOPIE_DO));
    // The old PORT held six characters; the new field keeps the first five.
    EXPECT_EQ("12345", field_at(t, 2, PORT)) << "cut to the new width";
    EXPECT_EQ(common::pad("z@b.pl", 30), field_at(t, 3, E_MAIL_Z));
    EXPECT_EQ('\x1A', t.back());

    // The independent reader agrees about the structure and the deleted record.
    int status = 0;
    const std::string out =
        settings_test::run_python("read_table.py", env.dir.path() + "/blat.dbf", status);
    ASSERT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("F HASLO_FTP C 20 0\nF X C 1 0\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("UWAGI")) << "extra fields dropped";
    // The deleted record stays deleted in the rebuilt table.
    EXPECT_NE(std::string::npos, out.find("R deleted KOPIE_DO=443a5c5553554e494554")) << out;
  }
}

TEST(OtworzBlat, FailedCopyDuringTheUpgradeKeepsTheOldTable) {
  // xxx.dbf held by another process: the records cannot be parked, so the old table must
  // not be deleted.
  Env env;
  python_table(env, "BLAT.DBF", three_records_json(R"(["HASLO_FTP","C",10,0])"));
  const std::string before = env.bytes("BLAT.DBF");
  // Its content is checked afterwards to show the rebuild did not overwrite it.
  env.dir.write("xxx.dbf", "someone else's");
  // An exclusive hold by another process makes the copy into xxx.dbf fail.
  const HeldFile held("xxx.dbf", platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.held());
  {
    TableStore store(env.system, env.term, env.run);
    OTWORZ_BLAT(env.system, env.term, store);
    // The old table stays open and readable, so the run can go on with it.
    EXPECT_TRUE(store.in_use());
    EXPECT_EQ(common::pad("D:\\PIERWSZY", 30), store.read(KOPIE_DO));
  }
  EXPECT_EQ(before, env.bytes("BLAT.DBF"));
  EXPECT_EQ("someone else's", env.bytes("xxx.dbf"));
}

TEST(OtworzBlat, FailedAppendDuringTheUpgradeKeepsTheParkedRecords) {
  // The parked copy cannot be read back (the user answers Default): it must stay.
  Env env;
  settings_test::HookedFiles files;
  // Only read opens of xxx.dbf fail, so the records can be parked but the append cannot read them
  // back.
  files.on_open = [](std::string_view n, platform::OpenMode m) -> std::optional<platform::Opened> {
    if (m == platform::OpenMode::Read && n == "xxx.dbf")
      return platform::Opened{nullptr, {platform::kAccessDenied}};
    return std::nullopt;
  };
  // Only file calls go through the hooks; the clock, console and shell stay scripted.
  platform::System system{files, env.scripted.clock, env.scripted.console, env.scripted.shell};
  python_table(env, "BLAT.DBF", three_records_json(""));
  // Answers Default to the alert for the failed open.
  env.scripted.console.type('D');
  {
    TableStore store(system, env.term, env.run);
    OTWORZ_BLAT(system, env.term, store);
  }
  ASSERT_TRUE(env.dir.exists("xxx.dbf"));
  const std::string parked = env.bytes("xxx.dbf");
  // The parked copy still holds all three records, the last among them.
  EXPECT_EQ(3u, u32(parked, 4));
  EXPECT_NE(std::string::npos, parked.find("D:\\TRZECI"));
}

// A table held by another process (the settings screen) costs a backup run its settings
// alone: the alert "Open error" with DOS error 32 is answered Default without a terminal,
// and nothing is loaded, made or written. On a terminal Retry tries the open again.
TEST(SettingsTable, HeldByAnotherProcessTheRunGoesOnWithoutTheSettings) {
  DriveEnv env;
  save_settings(env, Values{{KOPIE_DO, "D:\\KOPIE"}});
  const std::string before = env.bytes("blat.dbf");
  // Held in an optional so the wait callback below can end the hold while the alert is on screen.
  auto held = std::make_optional<HeldFile>("BLAT.DBF", platform::OpenMode::Exclusive);
  ASSERT_TRUE(held->held());
  env.scripted.console.set_interactive(false);  // a scheduled run

  common::RunVars v;
  // Without a terminal the alert is answered Default. The load reports failure and leaves RunVars,
  // the table and the drive untouched, with no error.log written.
  EXPECT_FALSE(WCZYTAJ_BLAT(env.system, env.term, v));
  EXPECT_EQ("", v.M_KOPIE_DO);
  EXPECT_FALSE(env.dir.exists("error.log"));
  EXPECT_EQ(before, env.bytes("blat.dbf"));
  EXPECT_FALSE(std::filesystem::exists(env.dir.path() + "/drives/d/KOPIE"));

  // On a terminal: the screen ends while the alert waits, and Retry loads the settings.
  env.scripted.console.set_interactive(true);
  // R is queued as the answer; the callback runs while the console waits for a key.
  env.scripted.console.type('R');
  std::string alert;
  env.scripted.console.on_wait = [&](const platform::ScreenImage&) {
    // Rows 10 and 11 hold the alert's two lines. The hold is released here, before Retry opens the
    // table again.
    alert = env.term.row_text(10) + env.term.row_text(11);
    held.reset();
  };
  EXPECT_TRUE(WCZYTAJ_BLAT(env.system, env.term, v));
  EXPECT_NE(std::string::npos, alert.find("Error BASE/1001  Open error: blat.dbf")) << alert;
  EXPECT_NE(std::string::npos, alert.find("(DOS Error 32)")) << alert;
  EXPECT_EQ("D:\\KOPIE", v.M_KOPIE_DO);
  EXPECT_TRUE(std::filesystem::exists(env.dir.path() + "/drives/d/KOPIE"));

  // The settings screen's open meets a hold and ends in the report, as before.
  const HeldFile again("BLAT.DBF", platform::OpenMode::Exclusive);
  env.scripted.console.set_interactive(false);
  TableStore store(env.system, env.term, env.run);
  // Without a terminal, the settings screen's open ends the run with QuitRun instead of going on.
  EXPECT_THROW(OTWORZ_BLAT(env.system, env.term, store), console::QuitRun);
}

TEST(SettingsTable, OldLayoutEndsARunAtTheMissingField) {
  DriveEnv env;
  python_table(env, "BLAT.DBF", three_records_json(""));
  env.scripted.console.set_interactive(false);
  common::RunVars v;
  // WCZYTAJ_BLAT reads the old table as it is, field by field, until it reaches the missing
  // HASLO_FTP, and the report starts with that error.
  const std::string report = quit_report([&] { WCZYTAJ_BLAT(env.system, env.term, v); });
  EXPECT_EQ(0u, report.find("Error BASE/1007  Field not found: BLAT->HASLO_FTP\r\n")) << report;
  EXPECT_EQ("D:\\PIERWSZY", v.M_KOPIE_DO) << "what came before was loaded";
}

}  // namespace
}  // namespace settings

// The settings screen on the scripted console, through the real settings table in a
// temporary data directory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "common/run_vars.h"
#include "console/error_report.h"
#include "console/form.h"
#include "console/terminal.h"
#include "platform/cp852.h"
#include "platform/scripted/scripted.h"
#include "settings/scramble.h"
#include "settings/settings_table.h"
#include "settings/table_store.h"
#include "settings/zrob_blat.h"
#include "support/screen.h"
#include "support/screen_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace key = platform::key;
using common::pad;
using testing_support::row_chars;

// The 5th of December 2024, 14:20: the access code is WROT0514.
constexpr platform::DateTime kNow{2024, 12, 5, 14, 20, 7};
constexpr std::string_view kCode = "wrot0514";

using Keys = std::vector<int>;

Keys text(std::string_view t) {
  Keys keys;
  for (char c : t) keys.push_back(static_cast<unsigned char>(c));
  return keys;
}
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Keys times(int k, int n) { return Keys(static_cast<std::size_t>(n), k); }

const Keys kAccess = text(kCode) + Keys{key::kEnter};
// Enter through the six fields of the first step, "N" kept.
const Keys kFirstStepThrough = times(key::kEnter, 6);
// Enter in the masked password entry: nothing typed.
const Keys kPasswordKept = {key::kEnter};
// Enter through the three FTP fields: the record is written.
const Keys kFtpSave = times(key::kEnter, 3);

using Record = std::map<std::string, std::string>;

// The first record of BLAT.DBF, every field at full width, and the record count.
Record read_table(std::uint32_t* count = nullptr) {
  platform::scripted::ScriptedSystem sys;
  platform::System system = sys.system();
  console::Terminal term(sys.console);
  common::RunContext run;
  settings::TableStore store(system, term, run);
  EXPECT_EQ(store.use("BLAT", "blat", settings::Sharing::Exclusive).code, 0);
  if (count) *count = store.record_count();
  Record r;
  for (const auto& field : store.structure()) r[field.name] = store.read(field.name);
  store.close();
  return r;
}

struct Session {
  platform::scripted::ScriptedSystem sys;
  console::Terminal term{sys.console};
  console::Form form{term};
  common::RunContext context;
  settings::ScreenValues vars;
  platform::System system = sys.system();
  std::vector<platform::ScreenImage> at_waits;
  std::vector<int> wait_limits;

  explicit Session(const platform::DateTime& now = kNow) {
    sys.clock.set(now);
    sys.console.on_wait = [this](const platform::ScreenImage& shown) { at_waits.push_back(shown); };
  }
  bool run(const Keys& keys) {
    for (int k : keys) sys.console.type(k);
    const bool result = settings::ZROB_BLAT_DBF(system, term, form, context, vars);
    EXPECT_EQ(sys.console.keys_left(), 0u) << "keys left unread";
    return result;
  }
  // The screen shown at the wait that answered the n-th scripted key (from 0).
  const platform::ScreenImage& screen_at_key(std::size_t n) const { return at_waits.at(n); }
  // True when a one-second notice with this text was on the screen.
  bool notice_shown(std::string_view message) const {
    const auto& waits = sys.console.waits();
    for (std::size_t i = 0; i < waits.size(); ++i) {
      if (waits[i].limit_ms != 1000) continue;
      if (row_chars(at_waits.at(i), 17).find(message) != std::string::npos) return true;
    }
    return false;
  }
};

// Fills a new table through the screen: folder, addresses, server, port, the mail
// password typed masked, and the FTP settings.
void save_known_values(testing_support::TempDataDir&) {
  Session s;
  const Keys keys = kAccess + text("D:\\KOPIE") + Keys{key::kEnter} + text("to@example.com") +
                    Keys{key::kEnter} + text("me@example.com") + Keys{key::kEnter} +
                    text("smtp.example.com") + Keys{key::kEnter} + text("587") +
                    Keys{key::kEnter, key::kEnter} + text("secret") + Keys{key::kEnter} +
                    text("ftp.example.com") + Keys{key::kEnter} + text("ftpuser") +
                    Keys{key::kEnter} + times(key::kDelete, 10) + text("ftppw") +
                    Keys{key::kEnter};
  ASSERT_TRUE(s.run(keys));
  ASSERT_TRUE(s.notice_shown("Zapisalem"));
}

const Record kKnown = {
    {"KOPIE_DO", pad("D:\\KOPIE", 30)},
    {"E_MAIL_DO", pad("to@example.com", 30)},
    {"E_MAIL_Z", pad("me@example.com", 30)},
    {"HASLO", settings::MOJ_ENCODE(pad("secret", 30))},
    {"SMTP", pad("smtp.example.com", 30)},
    {"PORT", "587  "},
    {"ADRES_FTP", pad("ftp.example.com", 30)},
    {"USER_FTP", pad("ftpuser", 30)},
    {"HASLO_FTP", settings::MOJ_DECODE2(pad("ftppw", 10)) + std::string(10, ' ')},
    {"X", " "},
};

// First start: the table is made with one blank record; the screen shows C:\ZIP, 30
// asterisks for the blank mail password and the FTP constant in plain text. Saving
// without touching anything stores C:\ZIP and leaves both passwords blank.
TEST(SettingsScreen, FirstStartAndSaveUntouched) {
  testing_support::TempDataDir dir;
  Session s;
  EXPECT_TRUE(s.run(kAccess + kFirstStepThrough + kPasswordKept + kFtpSave));

  EXPECT_EQ(testing_support::screen_diff(s.screen_at_key(kAccess.size()),
                                         FIXTURE_DIR "/first_start.txt"),
            "");
  EXPECT_TRUE(s.notice_shown("Zapisalem"));

  std::uint32_t count = 0;
  Record r = read_table(&count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(r["KOPIE_DO"], pad("C:\\ZIP", 30));
  EXPECT_EQ(r["HASLO"], std::string(30, ' '));
  EXPECT_EQ(r["HASLO_FTP"], std::string(20, ' '));
  for (const char* field : {"E_MAIL_DO", "E_MAIL_Z", "SMTP", "ADRES_FTP", "USER_FTP"})
    EXPECT_EQ(r[field], std::string(30, ' ')) << field;
  EXPECT_EQ(r["PORT"], std::string(5, ' '));
}

// Typed values reach the table, passwords scrambled; a second visit with Enter through
// everything rewrites the same values and keeps the mail password.
TEST(SettingsScreen, SavedValuesAndSavingWithoutChanges) {
  testing_support::TempDataDir dir;
  save_known_values(dir);
  EXPECT_EQ(read_table(), kKnown);

  Session again;
  EXPECT_TRUE(again.run(kAccess + kFirstStepThrough + kPasswordKept + kFtpSave));
  EXPECT_TRUE(again.notice_shown("Zapisalem"));
  EXPECT_EQ(read_table(), kKnown);
  // Row 17 showed one asterisk per character of the password.
  EXPECT_EQ(row_chars(again.screen_at_key(kAccess.size()), 17, 44, 7), "****** ");
}

// "T": the mail password is edited in plain text at (17, 44); clearing it stores an
// empty password.
TEST(SettingsScreen, PlainPasswordCleared) {
  testing_support::TempDataDir dir;
  save_known_values(dir);
  Session s;
  const Keys keys = kAccess + times(key::kEnter, 5) + text("T") + times(key::kDelete, 6) +
                    Keys{key::kEnter} + kFtpSave;
  EXPECT_TRUE(s.run(keys));
  // The wait of the first Del: the password in plain text, in the field's colours.
  const auto& plain = s.screen_at_key(kAccess.size() + 6);
  EXPECT_EQ(row_chars(plain, 17, 44, 30), pad("secret", 30));
  EXPECT_EQ(plain.at(17, 44).attr, 0x70);
  EXPECT_EQ(plain.cursor_row, 17);

  Record want = kKnown;
  want["HASLO"] = settings::MOJ_ENCODE(std::string(30, ' '));
  const Record r = read_table();
  EXPECT_EQ(r, want);
  EXPECT_EQ(common::trim(settings::MOJ_DECODE(r.at("HASLO"))), "");
}

// Esc in the first step: the field being edited gets its old value back, the changes
// made to the fields before stay and are saved by the FTP step.
TEST(SettingsScreen, EscInFirstStepKeepsEarlierChanges) {
  testing_support::TempDataDir dir;
  save_known_values(dir);
  Session s;
  const Keys keys = kAccess + text("E:\\NOWE\\") + Keys{key::kEnter} + text("zmiana") +
                    Keys{key::kEsc} + kPasswordKept + kFtpSave;
  EXPECT_TRUE(s.run(keys));
  Record want = kKnown;
  want["KOPIE_DO"] = pad("E:\\NOWE\\", 30);
  EXPECT_EQ(read_table(), want);
}

// Esc in the FTP step: "nie zapisalem", and the changes of all three steps are lost.
TEST(SettingsScreen, EscInFtpStepSavesNothing) {
  testing_support::TempDataDir dir;
  save_known_values(dir);
  Session s;
  const Keys keys = kAccess + text("E:\\NOWE") + times(key::kEnter, 6) + text("inne") +
                    Keys{key::kEnter} + text("ftp.other") + Keys{key::kEsc};
  EXPECT_TRUE(s.run(keys));
  EXPECT_TRUE(s.notice_shown("nie zapisalem"));
  EXPECT_FALSE(s.notice_shown("Zapisalem"));
  EXPECT_EQ(read_table(), kKnown);
}

// Masked entry: a new password typed and ended with Esc is still taken.
TEST(SettingsScreen, MaskedPasswordEndedWithEsc) {
  testing_support::TempDataDir dir;
  save_known_values(dir);
  Session s;
  EXPECT_TRUE(s.run(kAccess + kFirstStepThrough + text("nowe") + Keys{key::kEsc} + kFtpSave));
  EXPECT_EQ(read_table().at("HASLO"), settings::MOJ_ENCODE(pad("nowe", 30)));
}

// A 15-character FTP password is saved as its first 10 characters; the next visit shows
// those 10.
TEST(SettingsScreen, LongFtpPasswordKeepsTen) {
  testing_support::TempDataDir dir;
  save_known_values(dir);
  Session s;
  // The FTP password field holds "ftppw": overwrite it from its first position.
  EXPECT_TRUE(s.run(kAccess + kFirstStepThrough + kPasswordKept +
                    Keys{key::kEnter, key::kEnter} + text("abcdefghijklmno") +
                    Keys{key::kEnter}));
  EXPECT_EQ(read_table().at("HASLO_FTP"),
            settings::MOJ_DECODE2("abcdefghij") + std::string(10, ' '));

  Session next;
  EXPECT_TRUE(next.run(kAccess + kFirstStepThrough + kPasswordKept + kFtpSave));
  EXPECT_EQ(row_chars(next.screen_at_key(kAccess.size()), 22, 44, 20),
            "abcdefghij" + std::string(10, ' '));
}

// The show-password field: x is refused and the field keeps the focus; t becomes T,
// fills the field, ends the first step at once and selects the plain-text entry.
TEST(SettingsScreen, ShowPasswordField) {
  testing_support::TempDataDir dir;
  save_known_values(dir);
  Session s;
  const std::size_t at_x = kAccess.size() + 5;
  const Keys keys = kAccess + times(key::kEnter, 5) + text("x") + text("t") + Keys{key::kEnter} +
                    kFtpSave;
  EXPECT_TRUE(s.run(keys));
  const auto& after_x = s.screen_at_key(at_x + 1);  // waiting for the key after x
  EXPECT_EQ(after_x.at(15, 44).ch, 'X');
  EXPECT_EQ(after_x.cursor_row, 15);
  const auto& after_t = s.screen_at_key(at_x + 2);  // waiting in the plain password field
  EXPECT_EQ(after_t.at(15, 44).ch, 'T');
  EXPECT_EQ(after_t.cursor_row, 17);
  EXPECT_EQ(after_t.cursor_col, 44);
  EXPECT_EQ(row_chars(after_t, 17, 44, 30), pad("secret", 30));
  EXPECT_EQ(s.vars.M_POKAZAC, "T");
  EXPECT_EQ(read_table(), kKnown);
}

// Access refused: two wrong entries, or the right code of the hour before. The screen
// keeps only the time and the date; no table is made.
TEST(SettingsScreen, AccessRefused) {
  struct Case {
    const char* what;
    platform::DateTime now;
    Keys keys;
  };
  const Case cases[] = {
      {"two wrong entries", kNow, text("wrot") + Keys{key::kEnter} + Keys{key::kEnter}},
      {"the code of 14:59 at 15:00", {2024, 12, 5, 15, 0, 0},
       kAccess + kAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDataDir dir;
    Session s(c.now);
    EXPECT_FALSE(s.run(c.keys));
    EXPECT_FALSE(dir.exists("BLAT.DBF"));
    EXPECT_FALSE(dir.exists("blat.dbf"));
    for (int r = 0; r < platform::kRows; ++r) {
      const std::string row = s.term.row_text(r);
      if (r == 1) EXPECT_EQ(row.substr(70), common::time_text(c.now) + "  ");
      else if (r == 2) EXPECT_EQ(row.substr(60, 10), common::date_text(c.now));
      else EXPECT_EQ(row, std::string(80, ' ')) << "row " << r;
    }
  }
}

// A table of three records: the screen shows and saves the first; the others stay.
TEST(SettingsScreen, OnlyTheFirstRecordIsEdited) {
  testing_support::TempDataDir dir;
  {
    platform::scripted::ScriptedSystem sys;
    platform::System system = sys.system();
    console::Terminal term(sys.console);
    common::RunContext run;
    settings::TableStore store(system, term, run);
    ASSERT_TRUE(settings::TWORZ_BLAT(system, term, store));
    ASSERT_EQ(store.use("BLAT", "blat", settings::Sharing::Exclusive).code, 0);
    for (const char* folder : {"A:\\FIRST", "B:\\SECOND", "C:\\THIRD"}) {
      store.append_blank();
      store.write("KOPIE_DO", folder);
    }
    store.close();
  }
  Session s;
  EXPECT_TRUE(s.run(kAccess + text("X") + kFirstStepThrough + kPasswordKept + kFtpSave));
  EXPECT_EQ(row_chars(s.screen_at_key(kAccess.size()), 4, 44, 8), "A:\\FIRST");

  // The copy folder of each record, straight from the file: 354 header bytes, then
  // records of 237 bytes, a flag byte first.
  const std::string file = dir.read("blat.dbf");
  ASSERT_EQ(file.size(), 354u + 3 * 237 + 1);
  std::vector<std::string> folders;
  for (std::size_t n = 0; n < 3; ++n) folders.push_back(common::trim(file.substr(354 + n * 237 + 1, 30)));
  EXPECT_EQ(folders, (std::vector<std::string>{"X:\\FIRST", "B:\\SECOND", "C:\\THIRD"}));
}

// While the screen holds the table, loading the settings for a backup run (a second open
// of the file) fails: without a terminal the run's alert is answered Default and the run
// goes on without its settings, no error.log. The screen itself goes on and saves.
TEST(SettingsScreen, BackupRunMeetsTheHeldTable) {
  testing_support::TempDataDir dir;
  Session s;
  std::string report;
  bool loaded = false;
  s.sys.console.on_wait = [&](const platform::ScreenImage& shown) {
    s.at_waits.push_back(shown);
    if (s.at_waits.size() != kAccess.size() + 1) return;  // the first wait of the form
    platform::scripted::ScriptedSystem other;
    other.console.set_interactive(false);
    platform::System other_system = other.system();
    console::Terminal other_term(other.console);
    common::RunVars other_vars;
    report = testing_support::quit_report([&] {
      loaded = settings::WCZYTAJ_BLAT(other_system, other_term, other_vars);
    });
  };
  EXPECT_TRUE(s.run(kAccess + text("D:\\NOWE") + kFirstStepThrough + kPasswordKept + kFtpSave));
  // The run goes on without the settings: no report, nothing loaded.
  EXPECT_FALSE(loaded);
  EXPECT_EQ("", report);
  EXPECT_FALSE(dir.exists("error.log"));
  EXPECT_EQ(read_table().at("KOPIE_DO"), pad("D:\\NOWE", 30));
}

TEST(SettingsScreen, AccessCode) {
  EXPECT_EQ(settings::access_code({2024, 12, 5, 14, 20, 7}), "WROT0514");
  EXPECT_EQ(settings::access_code({2025, 1, 31, 0, 0, 0}), "WROT3100");
  EXPECT_EQ(settings::access_code({2025, 1, 31, 23, 59, 59}), "WROT3123");
}

}  // namespace

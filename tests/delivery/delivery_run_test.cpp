// The delivery run without a settings table, and the copy failures: real files in a
// temporary data directory, drive letters mapped into it, the console and shell scripted.
#include "run/delivery_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/error_report.h"
#include "settings/scramble.h"
#include "settings/settings_table.h"
#include "settings/table_store.h"
#include "support.h"
#include "support/drive_root.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMain[] = "VV2411_20241203_0915.ZIP";
constexpr char kZam[] = "FV_ZAM_20241203_0915.ZIP";
constexpr char kPoj[] = "POJEMNIK_20241203_0915.ZIP";
constexpr char kNor[] = "NORMY_20241203_0915.ZIP";

class DeliveryRun : public ::testing::Test, public delivery_test::Fixture {
 protected:
  DeliveryRun() {
    v.FTP_ADRES = std::string(30, ' ');  // as a run without settings has it
    v.FTP_USER = std::string(30, ' ');
    v.FTP_HASLO = std::string(20, ' ');
    v.M_EMAIL_DO = v.M_EMAIL_Z = v.M_SMTP = v.M_PORT = v.M_HASLO = "";
    dir.write(kMain, "main archive");
    dir.write("blat.exe", "");  // a mailer that must not be used without settings
    // The alert's text rows, as shown at each wait (a long first line takes two).
    scripted.console.on_wait = [this](const platform::ScreenImage&) {
      alerts.push_back(term.row_text(10) + "|" + term.row_text(11) + "|" + term.row_text(12));
      if (on_alert) on_alert();
    };
  }
  std::string drive(std::string_view rest) const { return dir.path() + "/drives/c/" + std::string(rest); }
  std::string copy_of(std::string_view name) const { return drive("ZIP/" + std::string(name)); }
  static bool same(const std::string& a, const std::string& b) {
    return fs::exists(a) && fs::exists(b) && fs::file_size(a) == fs::file_size(b);
  }

  testing_support::DriveRoot drives{dir.path() + "/drives"};
  std::vector<std::string> alerts;
  std::function<void()> on_alert;
};

TEST_F(DeliveryRun, WithoutSettingsCopiesToCZipOnly) {
  v.PLIK_NOR = kNor;
  v.PLIK_ZAM = kZam;  // named, but without TORVANK.TXT not copied
  dir.write("NOR.DBF", "table");
  dir.write(kNor, "shared tables");
  dir.write(kZam, "order documents");

  run::delivery_run(sys, term, v);

  EXPECT_EQ("main archive", dir.read("drives/c/ZIP/" + std::string(kMain)));
  EXPECT_EQ("shared tables", dir.read("drives/c/ZIP/" + std::string(kNor)));
  EXPECT_FALSE(fs::exists(copy_of(kZam)));
  EXPECT_EQ("C:\\ZIP\\VV2411_20241203_0915.ZIP", v.PLIK_ZIP2);
  EXPECT_EQ("C:\\ZIP\\NORMY_20241203_0915.ZIP", v.PLIK_NOR2);
  EXPECT_TRUE(scripted.shell.commands.empty());
  EXPECT_FALSE(dir.exists("text.txt"));
  EXPECT_TRUE(alerts.empty());
}

TEST_F(DeliveryRun, WithSettingsCopiesToTheirFolderMailsAndUploads) {
  {
    settings::TableStore store(sys, term);
    settings::OTWORZ_BLAT(sys, term, store);
    store.write(settings::KOPIE_DO, "  C:\\KOPIE");
    store.write(settings::E_MAIL_DO, "anna@example.com");
    store.write(settings::E_MAIL_Z, "jan@example.com");
    store.write(settings::HASLO, settings::MOJ_ENCODE(common::pad("tajne", 30)));
    store.write(settings::SMTP, "smtp.example.com");
    store.write(settings::PORT, "587");
    store.write(settings::ADRES_FTP, "ftp.example.com");
    store.write(settings::USER_FTP, "anna");
    store.write(settings::HASLO_FTP, settings::MOJ_DECODE2(common::pad("sekret", 20)));
    store.close();
  }
  dir.write("TORVANK.TXT", "");
  v.PLIK_ZAM = kZam;
  v.PLIK_POJ = kPoj;
  dir.write(kZam, "order documents");
  dir.write(kPoj, "containers");
  std::string script;
  scripted.shell.action = [&](std::string_view line) {
    if (line.starts_with("ftp")) script = dir.read("ftp1.txt");
    return true;
  };

  run::delivery_run(sys, term, v);

  EXPECT_TRUE(alerts.empty());
  for (const char* name : {kMain, kZam, kPoj})
    EXPECT_TRUE(same(dir.path() + "/" + name, drive("KOPIE/" + std::string(name)))) << name;
  EXPECT_EQ("C:\\KOPIE\\FV_ZAM_20241203_0915.ZIP", v.PLIK_ZAM2);
  const std::string tail = " -u jan@example.com -f jan@example.com -pw tajne -port 587";
  const std::string head = "blat.exe text.txt -to anna@example.com -server smtp.example.com ";
  const std::vector<std::string> want = {
      head + "-subject \"kopia danych VAT\" -attach " + kMain + tail,
      head + "-subject \"kopia danych ZAM\" -attach " + kZam + tail,
      head + "-subject \"kopia danych POJ\" -attach " + kPoj + tail,
      "ftp -n -s:ftp1.txt ftp.example.com" + std::string(15, ' '),
  };
  EXPECT_EQ(want, scripted.shell.commands);
  EXPECT_TRUE(script.starts_with("user anna" + std::string(27, ' ') + "sekret    \r\n")) << script;
  EXPECT_FALSE(dir.exists("ftp1.txt"));
}

TEST_F(DeliveryRun, WithoutSettingsAnFtpAddressStillUploads) {
  v.FTP_ADRES = common::pad("ftp.example.com", 30);
  run::delivery_run(sys, term, v);
  ASSERT_EQ(1u, scripted.shell.commands.size());
  EXPECT_TRUE(scripted.shell.commands[0].starts_with("ftp -n -s:ftp1.txt ftp.example.com"));
}

TEST_F(DeliveryRun, OverwritesAnEarlierCopy) {
  dir.write("drives/c/ZIP/" + std::string(kMain), "an older and longer copy of it");
  run::delivery_run(sys, term, v);
  EXPECT_EQ("main archive", dir.read("drives/c/ZIP/" + std::string(kMain)));
}

TEST_F(DeliveryRun, MissingSideArchive) {
  // TORVANK.TXT asks for the side archives; the order-documents one was never written.
  dir.write("TORVANK.TXT", "");
  v.PLIK_ZAM = kZam;
  v.PLIK_POJ = kPoj;
  dir.write(kPoj, "containers");
  const std::string want_alert =
      "Error BASE/2012  Open error: FV_ZAM_20241203_0915.ZIP";
  struct Case {
    int answer;
    bool appears_on_retry;
    bool zam_copied;
    const char* what;
  };
  const Case cases[] = {
      {'D', false, false, "Default skips the copy, the run goes on"},
      {'R', true, true, "Retry copies the archive once it is there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alerts.clear();
    fs::remove_all(drive("ZIP"));
    scripted.console.type(c.answer);
    on_alert = [&] {
      if (c.appears_on_retry) dir.write(kZam, "late order documents");
    };
    run::delivery_run(sys, term, v);
    ASSERT_EQ(1u, alerts.size());
    EXPECT_NE(std::string::npos, alerts[0].find(want_alert)) << alerts[0];
    EXPECT_NE(std::string::npos, alerts[0].find("(DOS Error 2)")) << alerts[0];
    EXPECT_EQ(c.zam_copied, fs::exists(copy_of(kZam)));
    EXPECT_TRUE(same(dir.path() + "/" + kMain, copy_of(kMain)));
    EXPECT_TRUE(same(dir.path() + "/" + kPoj, copy_of(kPoj)));  // the run went on
    fs::remove(dir.path() + "/" + kZam);
  }
}

TEST_F(DeliveryRun, MissingSideArchiveQuitEndsTheRun) {
  dir.write("TORVANK.TXT", "");
  v.PLIK_ZAM = kZam;
  v.PLIK_POJ = kPoj;
  dir.write(kPoj, "containers");
  scripted.console.type('Q');
  EXPECT_THROW(run::delivery_run(sys, term, v), console::QuitRun);
  const std::string log = dir.read("error.log");
  EXPECT_NE(std::string::npos, log.find("Error BASE/2012  Open error: FV_ZAM_20241203_0915.ZIP\r\n"
                                        "(DOS Error 2)\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find("delivery_run")) << log;
  EXPECT_FALSE(fs::exists(copy_of(kPoj)));  // nothing after the Quit
}

// The alert line is cut at the frame, so the tests look at the start of the target path.
TEST_F(DeliveryRun, TargetThatCannotBeCreated) {
  dir.write("drives/c/ZIP", "a file where the folder should be");
  scripted.console.type('D');
  run::delivery_run(sys, term, v);
  ASSERT_EQ(1u, alerts.size());
  EXPECT_NE(std::string::npos,
            alerts[0].find("Error BASE/2012  Create error: C:\\ZIP\\VV2411_2024"))
      << alerts[0];
}

TEST_F(DeliveryRun, WriteThatFails) {
  fs::create_directories(drive("ZIP"));
  fs::create_symlink("/dev/full", copy_of(kMain));  // every write: disk full
  scripted.console.type('D');
  run::delivery_run(sys, term, v);
  ASSERT_EQ(1u, alerts.size());
  EXPECT_NE(std::string::npos,
            alerts[0].find("Error BASE/2016  Write error: C:\\ZIP\\VV2411_2024"))
      << alerts[0];
  EXPECT_NE(std::string::npos, alerts[0].find("(DOS Error 112)")) << alerts[0];
}

TEST_F(DeliveryRun, ArchiveHeldByAnotherProcessIsPassedOverSilently) {
  v.PLIK_NOR = kNor;
  dir.write("NOR.DBF", "table");
  dir.write(kNor, "shared tables");
  platform::Opened held = platform::native_files().open(kMain, platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.file);
  run::delivery_run(sys, term, v);
  EXPECT_TRUE(alerts.empty());
  EXPECT_FALSE(fs::exists(copy_of(kMain)));
  EXPECT_EQ("shared tables", dir.read("drives/c/ZIP/" + std::string(kNor)));
}

}  // namespace

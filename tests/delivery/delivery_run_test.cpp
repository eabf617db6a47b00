// The delivery run without a settings table, and the copy failures: real files in a
// temporary data directory, drive letters mapped into it, the console and shell scripted.
#include "run/delivery_run.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "common/run_log.h"
#include "console/error_report.h"
#include "settings/scramble.h"
#include "settings/settings_table.h"
#include "settings/table_store.h"
#include "support.h"
#include "support/drive_root.h"
#include "support/forwarding_files.h"

namespace {

namespace fs = std::filesystem;

// Tonight's archive names: the main one, which the fixture writes into the data directory for
// every test, and the side archives for order documents, containers and shared tables, which each
// test names with name_tonight and writes as it needs.
constexpr char kMain[] = "VV2411_20241203_0915.ZIP";
constexpr char kZam[] = "FV_ZAM_20241203_0915.ZIP";
constexpr char kPoj[] = "POJEMNIK_20241203_0915.ZIP";
constexpr char kNor[] = "NORMY_20241203_0915.ZIP";

// Combines the gtest base with delivery_test::Fixture, whose data directory, variables v, scripted
// platform and terminal every test uses; drives maps drive letters into the directory, so C:\ZIP
// is drives/c/ZIP.
class DeliveryRun : public ::testing::Test, public delivery_test::Fixture {
 protected:
  DeliveryRun() {
    // The FTP fields are blank-filled to 30, 30 and 20 characters and the mail fields emptied, so
    // a run without settings has nobody to mail and no FTP address.
    v.ftp.address = std::string(30, ' ');  // as a run without settings has it
    v.ftp.user = std::string(30, ' ');
    v.ftp.password = std::string(20, ' ');
    v.mail.recipient = v.mail.sender = v.mail.smtp = v.mail.port = v.mail.password = "";
    dir.write(kMain, "main archive");
    dir.write("blat.exe", "");  // a mailer that must not be used without settings
    v.ini.tries = 1;  // what is delivered, not how often: the recorded shell confirms nothing
    // The alert's text rows, as shown at each wait (a long first line takes two).
    scripted.console.on_wait = [this](const platform::ScreenImage&) {
      // Rows 10 to 12 joined by '|' are kept at every wait, so a first alert line that breaks onto
      // a second row is still found by one search; on_alert then lets a test act while the alert
      // waits, before its answer is taken.
      alerts.push_back(term.row_text(10) + "|" + term.row_text(11) + "|" + term.row_text(12));
      if (on_alert) on_alert();
    };
  }
  // Turns the rest of a C: path into its place under the mapped drive root; copy_of names a copy
  // in C:\ZIP.
  std::string drive(std::string_view rest) const { return dir.path() + "/drives/c/" + std::string(rest); }
  std::string copy_of(std::string_view name) const { return drive("ZIP/" + std::string(name)); }
  // Compares only existence and size; tests that must tell contents apart read the files instead.
  static bool same(const std::string& a, const std::string& b) {
    return fs::exists(a) && fs::exists(b) && fs::file_size(a) == fs::file_size(b);
  }

  /// True when a line of the run log holds the text.
  bool logged(std::string_view text) const {
    // False also when the log was never written.
    return dir.exists("ZIPKOPIA.LOG") &&
           dir.read("ZIPKOPIA.LOG").find(text) != std::string::npos;
  }
  /// The temporary files left in the backup folder.
  std::vector<std::string> temps() const {
    std::vector<std::string> found;
    // A run that made no copy may leave no backup folder at all, which counts as no temporary
    // files.
    if (!fs::exists(drive("ZIP"))) return found;
    for (const auto& e : fs::directory_iterator(drive("ZIP")))
      if (common::is_temp_name(e.path().filename().string()))
        found.push_back(e.path().filename().string());
    return found;
  }

  /// BLAT.DBF with a copy folder (C:\KOPIE), mail and FTP settings.
  void write_settings() {
    settings::TableStore store(sys, term, v.run);
    settings::OTWORZ_BLAT(sys, term, store);
    // The copy folder is given with leading blanks, and the copies still land in C:\KOPIE. The
    // mail password goes in through MOJ_ENCODE and comes out as "-pw tajne"; the FTP password goes
    // in through MOJ_DECODE2 and reaches the FTP script.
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

  testing_support::DriveRoot drives{dir.path() + "/drives"};
  std::vector<std::string> alerts;
  std::function<void()> on_alert;
};

TEST_F(DeliveryRun, WithoutSettingsCopiesToCZipOnly) {
  name_tonight(v.PLIK_NOR, common::Series::SharedTables, kNor);
  name_tonight(v.PLIK_ZAM, common::Series::Orders, kZam);  // named, but without TORVANK.TXT not copied
  dir.write("NOR.DBF", "table");
  dir.write(kNor, "shared tables");
  dir.write(kZam, "order documents");

  run::delivery_run(sys, term, v);

  EXPECT_EQ("main archive", dir.read("drives/c/ZIP/" + std::string(kMain)));
  EXPECT_EQ("shared tables", dir.read("drives/c/ZIP/" + std::string(kNor)));
  EXPECT_FALSE(fs::exists(copy_of(kZam)));
  // The run records each copy's path in its DOS form as the archive's first copy.
  EXPECT_EQ("C:\\ZIP\\VV2411_20241203_0915.ZIP", v.run.record()->archive(kMain).copies.at(0).path);
  EXPECT_EQ("C:\\ZIP\\NORMY_20241203_0915.ZIP", v.run.record()->archive(kNor).copies.at(0).path);
  // Mail fields empty and FTP address blank: neither the mailer nor ftp runs, and text.txt, the
  // mail body, is never written.
  EXPECT_TRUE(scripted.shell.commands.empty());
  EXPECT_FALSE(dir.exists("text.txt"));
  EXPECT_TRUE(alerts.empty());
}

TEST_F(DeliveryRun, WithSettingsCopiesToTheirFolderMailsAndUploads) {
  write_settings();
  dir.write("TORVANK.TXT", "");
  name_tonight(v.PLIK_ZAM, common::Series::Orders, kZam);
  name_tonight(v.PLIK_POJ, common::Series::Containers, kPoj);
  dir.write(kZam, "order documents");
  dir.write(kPoj, "containers");
  std::string script;
  scripted.shell.action = [&](std::string_view line) {
    // ftp1.txt is read while its command runs, since the run removes it afterwards.
    if (line.starts_with("ftp -n -s:ftp1.txt")) script = dir.read("ftp1.txt");
    return delivery_test::ended();
  };

  run::delivery_run(sys, term, v);

  EXPECT_TRUE(alerts.empty());
  for (const char* name : {kMain, kZam, kPoj})
    EXPECT_TRUE(same(dir.path() + "/" + name, drive("KOPIE/" + std::string(name)))) << name;
  EXPECT_EQ("C:\\KOPIE\\FV_ZAM_20241203_0915.ZIP", v.run.record()->archive(kZam).copies.at(0).path);
  // The sender is given both as -u and -f; each archive gets its own mail whose subject names its
  // kind.
  const std::string tail = " -u jan@example.com -f jan@example.com -pw tajne -port 587";
  const std::string head = "blat.exe text.txt -to anna@example.com -server smtp.example.com ";
  const std::vector<std::string> want = {
      head + "-subject \"kopia danych VAT\" -attach " + kMain + tail,
      head + "-subject \"kopia danych ZAM\" -attach " + kZam + tail,
      head + "-subject \"kopia danych POJ\" -attach " + kPoj + tail,
      "ftp -n -s:ftp1.txt ftp.example.com" + std::string(15, ' '),
      "ftp -n -s:ftp2.txt ftp.example.com" + std::string(15, ' '),  // the size query
  };
  EXPECT_EQ(want, scripted.shell.commands);
  // The user line holds the 30-wide user field, four letters and 26 blanks, then one separating
  // blank, hence 27, then the password field and CRLF.
  EXPECT_TRUE(script.starts_with("user anna" + std::string(27, ' ') + "sekret    \r\n")) << script;
  EXPECT_FALSE(dir.exists("ftp1.txt"));
}

// Without a terminal, a mail body that cannot be written (a full data disk) costs the
// mails alone: the copies and the upload are still made, and the run ends with status 2.
TEST_F(DeliveryRun, WithoutATerminalAnUnwritableMailBodyLeavesTheCopiesAndTheUpload) {
  write_settings();
  struct FullForTheBody : testing_support::ForwardingFiles {
    platform::Opened open(std::string_view name, platform::OpenMode mode) override {
      // Only opening text.txt fails, with kDiskFull; every other name goes to the real files, so
      // the copies and the FTP script are still written.
      if (name == "text.txt") return {nullptr, {platform::kDiskFull}};
      return real().open(name, mode);
    }
  } full;
  // Like sys but over the failing files; the clock, console and shell stay scripted, so the
  // commands are still recorded.
  platform::System on_full_disk{full, scripted.clock, scripted.console, scripted.shell};
  scripted.console.set_interactive(false);
  run::delivery_run(on_full_disk, term, v);
  EXPECT_TRUE(same(dir.path() + "/" + kMain, drive("KOPIE/" + std::string(kMain))));
  const std::vector<std::string> want = {
      "ftp -n -s:ftp1.txt ftp.example.com" + std::string(15, ' '),
      "ftp -n -s:ftp2.txt ftp.example.com" + std::string(15, ' '),
  };
  EXPECT_EQ(want, scripted.shell.commands);
  EXPECT_TRUE(logged("mail of VV2411_20241203_0915.ZIP NOT sent: text.txt could not be written"));
  EXPECT_FALSE(dir.exists("error.log"));
  EXPECT_TRUE(run_log.incomplete());
}

TEST_F(DeliveryRun, WithoutSettingsAnFtpAddressStillUploads) {
  // A padded FTP address in v, with no settings table, is enough for the upload and its size
  // query.
  v.ftp.address = common::pad("ftp.example.com", 30);
  run::delivery_run(sys, term, v);
  ASSERT_EQ(2u, scripted.shell.commands.size());
  EXPECT_TRUE(scripted.shell.commands[0].starts_with("ftp -n -s:ftp1.txt ftp.example.com"));
}

TEST_F(DeliveryRun, OverwritesAnEarlierCopy) {
  // The older copy is longer than the archive, so a copy written in place without cutting it short
  // would keep its tail and fail the check.
  dir.write("drives/c/ZIP/" + std::string(kMain), "an older and longer copy of it");
  run::delivery_run(sys, term, v);
  EXPECT_EQ("main archive", dir.read("drives/c/ZIP/" + std::string(kMain)));
}

TEST_F(DeliveryRun, MissingSideArchive) {
  // TORVANK.TXT asks for the side archives; the order-documents one was never written.
  dir.write("TORVANK.TXT", "");
  name_tonight(v.PLIK_ZAM, common::Series::Orders, kZam);
  name_tonight(v.PLIK_POJ, common::Series::Containers, kPoj);
  dir.write(kPoj, "containers");
  const std::string want_alert =
      "Error BASE/2012  Open error: FV_ZAM_20241203_0915.ZIP";
  struct Case {
    int answer;
    bool appears_on_retry;
    bool zam_copied;
    const char* what;
  };
  // 'D' answers Default: the order-documents copy is skipped and the rest delivered. 'R' answers
  // Retry; on_alert writes the archive while the alert waits, so the second try finds it.
  const Case cases[] = {
      {'D', false, false, "Default skips the copy, the run goes on"},
      {'R', true, true, "Retry copies the archive once it is there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alerts.clear();
    // Each pass starts with no alerts and no backup folder, so the copies checked are this pass's
    // own.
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
    // The late archive goes, so that a following pass would find it missing again.
    fs::remove(dir.path() + "/" + kZam);
  }
}

TEST_F(DeliveryRun, WithoutATerminalAMissingSideArchiveIsSkippedAndTheRestDelivered) {
  dir.write("TORVANK.TXT", "");
  name_tonight(v.PLIK_ZAM, common::Series::Orders, kZam);
  name_tonight(v.PLIK_POJ, common::Series::Containers, kPoj);
  dir.write(kPoj, "containers");
  v.ftp.address = common::pad("ftp.example.com", 30);
  scripted.console.set_interactive(false);
  run::delivery_run(sys, term, v);
  EXPECT_TRUE(scripted.console.waits().empty()) << "no alert waits";
  EXPECT_FALSE(dir.exists("error.log"));
  EXPECT_FALSE(fs::exists(copy_of(kZam)));
  EXPECT_TRUE(same(dir.path() + "/" + kMain, copy_of(kMain)));
  EXPECT_TRUE(same(dir.path() + "/" + kPoj, copy_of(kPoj)));
  ASSERT_EQ(2u, scripted.shell.commands.size());  // the upload and its size query
  EXPECT_TRUE(scripted.shell.commands[0].starts_with("ftp -n -s:ftp1.txt"));
  EXPECT_TRUE(logged("alert Error BASE/2012  Open error: FV_ZAM_20241203_0915.ZIP (DOS Error 2): "
                     "answered Default (no terminal)"));
  EXPECT_TRUE(logged("copy C:\\ZIP\\FV_ZAM_20241203_0915.ZIP NOT made: Open error "
                     "FV_ZAM_20241203_0915.ZIP (DOS Error 2)"));
  EXPECT_TRUE(run_log.incomplete());
}

TEST_F(DeliveryRun, MissingSideArchiveQuitEndsTheRun) {
  dir.write("TORVANK.TXT", "");
  name_tonight(v.PLIK_ZAM, common::Series::Orders, kZam);
  name_tonight(v.PLIK_POJ, common::Series::Containers, kPoj);
  dir.write(kPoj, "containers");
  scripted.console.type('Q');
  // Q makes delivery_run throw QuitRun; error.log gets the alert's two lines, each ended by CRLF,
  // and the function's name.
  EXPECT_THROW(run::delivery_run(sys, term, v), console::QuitRun);
  const std::string log = dir.read("error.log");
  EXPECT_NE(std::string::npos, log.find("Error BASE/2012  Open error: FV_ZAM_20241203_0915.ZIP\r\n"
                                        "(DOS Error 2)\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find("delivery_run")) << log;
  // The containers archive comes after the order documents, so the Quit leaves it uncopied.
  EXPECT_FALSE(fs::exists(copy_of(kPoj)));  // nothing after the Quit
}

// The alert's first line is too long for one row: it breaks before the target path, which
// the next row shows whole.
TEST_F(DeliveryRun, TargetThatCannotBeCreated) {
  // A plain file stands where the ZIP folder must be created, so creating C:\ZIP fails; 'D'
  // answers the one alert.
  dir.write("drives/c/ZIP", "a file where the folder should be");
  scripted.console.type('D');
  run::delivery_run(sys, term, v);
  ASSERT_EQ(1u, alerts.size());
  EXPECT_NE(std::string::npos, alerts[0].find("Error BASE/2012  Create error:")) << alerts[0];
  EXPECT_NE(std::string::npos, alerts[0].find("C:\\ZIP\\" + std::string(kMain))) << alerts[0];
}

// Files may not grow past a few bytes in this process (a real limit of the system, which
// fails writes as a full disk does), for as long as the object lives.
class FileSizeLimit {
 public:
  // Only the soft limit changes, so the destructor can put the saved one back. SIGXFSZ is ignored
  // first: its default action ends the process when a write passes the limit, while ignored the
  // write just fails.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back before the handler, so no write can pass it while SIGXFSZ has its earlier
  // action again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  // What std::signal returned, put back by the destructor.
  void (*old_handler_)(int) = nullptr;
};

TEST_F(DeliveryRun, AWriteThatFailsLeavesTheEarlierCopyAndNoTemporaryFile) {
  dir.write("drives/c/ZIP/" + std::string(kMain), "old");
  scripted.console.type('D');
  {
    // Four bytes let the three-byte "old" stand but stop the twelve-byte archive; the limit ends
    // with the block so the checks below run without it.
    const FileSizeLimit limit(4);  // the log cannot be written meanwhile either
    run::delivery_run(sys, term, v);
  }
  ASSERT_EQ(1u, alerts.size());
  EXPECT_NE(std::string::npos, alerts[0].find("Error BASE/2016  Write error:")) << alerts[0];
  EXPECT_NE(std::string::npos, alerts[0].find("C:\\ZIP\\" + std::string(kMain))) << alerts[0];
  EXPECT_NE(std::string::npos, alerts[0].find("(DOS Error 112)")) << alerts[0];
  EXPECT_EQ("old", dir.read("drives/c/ZIP/" + std::string(kMain)));
  EXPECT_TRUE(temps().empty());
  EXPECT_TRUE(run_log.incomplete());
}

// The real files, but every copy comes out with one byte changed on its way to the disk.
class FlippingFiles : public testing_support::ForwardingFiles {
 public:
  // Delegates the copy, then flips bit 0x10 of the target's first byte in place, keeping its size;
  // the flip happens only when the open, the one-byte read and the seek all report no error. The
  // real result is returned, so the run can learn of the change only by comparing the copy with
  // its archive.
  platform::CopyResult copy(std::string_view f, std::string_view t) override {
    const platform::CopyResult r = real().copy(f, t);
    platform::Opened o = open(t, platform::OpenMode::Exclusive);
    char c = 0;
    std::size_t got = 0;
    if (o.file && !o.file->read(&c, 1, got) && got == 1 && !o.file->seek(0)) {
      c ^= 0x10;
      (void)o.file->write(&c, 1);
    }
    return r;
  }
};

TEST_F(DeliveryRun, ACopyThatDiffersFromItsArchiveNeverTakesTheFinalName) {
  FlippingFiles flipping;
  platform::System flipped{flipping, scripted.clock, scripted.console, scripted.shell};
  dir.write("drives/c/ZIP/" + std::string(kMain), "old");
  scripted.console.type('R');  // the second try is no better
  scripted.console.type('D');
  run::delivery_run(flipped, term, v);
  // Both tries fail the same check, so there are two alerts: the first answered Retry, the second
  // Default.
  ASSERT_EQ(2u, alerts.size());
  EXPECT_NE(std::string::npos, alerts[1].find("Error BASE/2016  Write error:")) << alerts[1];
  EXPECT_NE(std::string::npos, alerts[1].find("C:\\ZIP\\" + std::string(kMain))) << alerts[1];
  EXPECT_EQ("old", dir.read("drives/c/ZIP/" + std::string(kMain)));
  EXPECT_TRUE(temps().empty());
  EXPECT_TRUE(logged("copy C:\\ZIP\\VV2411_20241203_0915.ZIP NOT made: Write error"));
}

TEST_F(DeliveryRun, EachCopyIsVerifiedAndLoggedAndLeftoversOfAKilledRunGo) {
  // Half-written copies from a killed run carry a ZKTMP suffix, in capitals or small letters;
  // NOTES.TXT has another name and must stay.
  dir.write("drives/c/ZIP/" + std::string(kMain) + ".ZKTMP", "half a copy");
  dir.write("drives/c/ZIP/POJEMNIK_20241101_0915.zip.zktmp", "half a copy");
  dir.write("drives/c/ZIP/NOTES.TXT", "someone else's");
  run::delivery_run(sys, term, v);
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ("main archive", dir.read("drives/c/ZIP/" + std::string(kMain)));
  EXPECT_TRUE(temps().empty());
  EXPECT_TRUE(dir.exists("drives/c/ZIP/NOTES.TXT"));
  EXPECT_TRUE(logged("removed C:\\ZIP\\POJEMNIK_20241101_0915.zip.zktmp, left by an earlier run"));
  EXPECT_TRUE(logged("copy C:\\ZIP\\VV2411_20241203_0915.ZIP verified"));
  EXPECT_FALSE(run_log.incomplete());
}

TEST_F(DeliveryRun, ACopyOntoTheArchiveItselfIsNeverMade) {
  const std::string upper_path = [&] {
    std::string p = dir.path();
    // Goes through unsigned char because toupper is undefined for negative values other than EOF.
    for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return p;
  }();
  // The drive root must exist before the link to the data directory can be made in it.
  fs::create_directories(drive(""));
  fs::create_directory_symlink(dir.path(), drive("LINK"));
  // Three spellings of the archive's own path: relative, upper case with a DOS separator, and
  // through a link; each must be recognised as the archive itself.
  const std::string targets[] = {
      ".\\" + std::string(kMain),                // KOPIE_DO "."
      upper_path + "\\" + kMain,                 // the data directory in capitals
      "C:\\LINK\\" + std::string(kMain),        // a link to it
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    // copy_archive reports success here: nothing is copied, yet nothing failed, and the run log
    // stays complete.
    EXPECT_TRUE(run::copy_archive(sys.files, term, v.run, kMain, target));
    EXPECT_EQ("main archive", dir.read(kMain));
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(logged("copy " + target + " not made: it is the archive " + kMain + " itself"));
  }
  EXPECT_FALSE(run_log.incomplete());
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(common::is_temp_name(e.path().filename().string())) << e.path();
}

TEST_F(DeliveryRun, AnArchiveThatFailedIsNeitherCopiedMailedNorUploaded) {
  dir.write("BLAT.EXE", "");
  v.M_KOPIE_DO = "C:\\ZIP";
  dir.write("TORVANK.TXT", "");
  name_tonight(v.PLIK_ZAM, common::Series::Orders, kZam);
  dir.write(kZam, "order documents");
  name_tonight(v.PLIK_POJ, common::Series::Containers, kPoj);
  // The main and containers archives are recorded as not finished and verified; of the three, only
  // the order documents are copied and mailed, and nothing is uploaded.
  common::record_archive(v.run, kMain, 0, 0, false);
  common::record_archive(v.run, kPoj, 2, 10, false);  // the containers archive failed too
  dir.write(kPoj, "containers, not verified");
  {
    // Settings present, so that mail goes out.
    settings::TableStore store(sys, term, v.run);
    // Settings with mail and an FTP address but no copy folder.
    settings::OTWORZ_BLAT(sys, term, store);
    store.write(settings::E_MAIL_DO, "anna@example.com");
    store.write(settings::E_MAIL_Z, "jan@example.com");
    store.write(settings::SMTP, "smtp.example.com");
    store.write(settings::PORT, "587");
    store.write(settings::ADRES_FTP, "ftp.example.com");
    store.close();
  }
  run::delivery_run(sys, term, v);
  EXPECT_TRUE(alerts.empty());
  EXPECT_FALSE(fs::exists(copy_of(kMain)));
  EXPECT_FALSE(fs::exists(copy_of(kPoj)));
  EXPECT_EQ("order documents", dir.read("drives/c/ZIP/" + std::string(kZam)));
  ASSERT_EQ(1u, scripted.shell.commands.size());  // one mail, no upload
  EXPECT_NE(std::string::npos, scripted.shell.commands[0].find("-attach " + std::string(kZam)));
  EXPECT_TRUE(logged("copy C:\\ZIP\\VV2411_20241203_0915.ZIP NOT made: the archive "
                     "VV2411_20241203_0915.ZIP was not finished and verified"));
  EXPECT_TRUE(logged("mail of VV2411_20241203_0915.ZIP NOT sent"));
  EXPECT_TRUE(logged("mail of POJEMNIK_20241203_0915.ZIP NOT sent"));
  EXPECT_TRUE(logged("upload of VV2411_20241203_0915.ZIP NOT made"));
  EXPECT_TRUE(run_log.incomplete());
}

TEST_F(DeliveryRun, ArchiveHeldByAnotherProcessIsPassedOverSilently) {
  name_tonight(v.PLIK_NOR, common::Series::SharedTables, kNor);
  dir.write("NOR.DBF", "table");
  dir.write(kNor, "shared tables");
  // held stays open through the run; the main archive then gets no copy and no alert, while the
  // shared-tables copy is still made.
  platform::Opened held = platform::native_files().open(kMain, platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.file);
  run::delivery_run(sys, term, v);
  EXPECT_TRUE(alerts.empty());
  EXPECT_FALSE(fs::exists(copy_of(kMain)));
  EXPECT_EQ("shared tables", dir.read("drives/c/ZIP/" + std::string(kNor)));
}

}  // namespace

#include "delivery/notice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/error_report.h"
#include "platform/cp852.h"
#include "support.h"

namespace {

using common::NoticeWhen;
using delivery_test::Fixture;

TEST(Notice, WhenItIsWanted) {
  struct Case {
    NoticeWhen when;
    int status;
    std::size_t warnings;
    bool want;
  };
  const Case cases[] = {
      {NoticeWhen::Failures, 0, 0, false}, {NoticeWhen::Failures, 1, 0, true},
      {NoticeWhen::Failures, 2, 0, true},  {NoticeWhen::Failures, 0, 1, true},
      {NoticeWhen::Always, 0, 0, true},    {NoticeWhen::Never, 2, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.warnings));
    EXPECT_EQ(c.want, delivery::notice_wanted(c.when, c.status, c.warnings));
  }
}

TEST(Notice, TheSubjectCountsWhatWentWrong) {
  common::RunRecord bad;
  bad.left_out = {"24\\11\\a.dbf"};
  bad.archive("A.ZIP").verified = true;
  bad.archive("A.ZIP").copies = {{"C:\\ZIP\\A.ZIP", false, "Create error"}};
  bad.archive("A.ZIP").mail = common::ArchiveRecord::Delivery{false, "mailer exit status 1", 0};
  bad.archive("B.ZIP").verified = false;
  bad.archive("B.ZIP").upload = common::ArchiveRecord::Delivery{false, "x", 0};
  bad.archive("B.ZIP").rclone = common::ArchiveRecord::Delivery{false, "NOT confirmed: x", 0};
  common::RunRecord refused;
  refused.archive("A.ZIP").verified = true;
  refused.archive("A.ZIP").upload = common::ArchiveRecord::Delivery{
      false, "550 Not enough privileges.", 0, common::UploadResult::NotConfirmable};
  common::RunRecord good;
  good.archive("A.ZIP").verified = true;
  good.archive("A.ZIP").mail = common::ArchiveRecord::Delivery{true, "mailer exit status 0", 0};
  good.archive("A.ZIP").rclone = common::ArchiveRecord::Delivery{true, "confirmed by MD5", 0};
  common::RunRecord stopped = good;  // B.ZIP named, but the run stopped before building it
  stopped.archive("B.ZIP");
  common::RunRecord old_copies = good;
  old_copies.recheck_failed = {"C:\\ZIP\\A.ZIP", "C:\\ZIP\\B.ZIP"};
  common::RunRecord one_suspect = good;
  one_suspect.suspect = {{"24\\11\\kontrah.dbf", "not a dBASE table any more"}};
  common::RunRecord suspects = bad;
  suspects.suspect = {{"24\\11\\a.dbf", "x"}, {"24\\11\\b.dbf", "y"}, {"NOR.DBF", "z"}};
  struct Case {
    const common::RunRecord& record;
    std::string_view month;
    int status;
    std::size_t warnings;
    std::string_view want;
  };
  const Case cases[] = {
      {good, "24\\11", 0, 0, "zipkopia BIURO-1: 24\\11 status 0, all done"},
      {good, "24\\11", 0, 2, "zipkopia BIURO-1: 24\\11 status 0, 2 warnings in the log"},
      {good, "", 1, 0, "zipkopia BIURO-1: no month status 1, stopped on an error"},
      {stopped, "24\\11", 1, 0, "zipkopia BIURO-1: 24\\11 status 1, stopped on an error"},
      {good, "24\\11", 2, 0, "zipkopia BIURO-1: 24\\11 status 2, see the log"},
      {old_copies, "24\\11", 2, 0,
       "zipkopia BIURO-1: 24\\11 status 2, 2 old copies NOT verified on re-check"},
      {bad, "24\\11", 2, 1,
       "zipkopia BIURO-1: 24\\11 status 2, 1 table left out, 1 archive not verified, 1 copy "
       "not made, 1 mail failed, 1 upload not confirmed, 1 rclone store not confirmed, 1 "
       "warning in the log"},
      {refused, "24\\11", 2, 0, "zipkopia BIURO-1: 24\\11 status 2, 1 upload not confirmable"},
      {one_suspect, "24\\11", 2, 0,
       "1 TABLE LOOKS DAMAGED - zipkopia BIURO-1: 24\\11 status 2, see the log"},
      {suspects, "24\\11", 2, 0,
       "3 TABLES LOOK DAMAGED - zipkopia BIURO-1: 24\\11 status 2, 1 table left out, 1 "
       "archive not verified, 1 copy not made, 1 mail failed, 1 upload not confirmed, 1 rclone "
       "store not confirmed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, delivery::notice_subject("BIURO-1", c.month, c.status, c.record, c.warnings));
}

class NoticeMail : public ::testing::Test, public Fixture {
 protected:
  void SetUp() override {
    dir.write("blat.exe", "#!/bin/sh\n");
    v.HH = "24\\11";
  }
  common::SettingsFile ini;
};

// The body is a file of the notice's own, owner-only while the mailer reads it and gone
// afterwards; the last archive mail's text.txt stays as it was.
TEST_F(NoticeMail, TheBodyIsTheRunsLogBlockAndTheSubjectIsQuoted) {
  dir.write("text.txt", "03.12.2024, 09:15:42 kopia danych NORMY_20241203_0915.ZIP\r\n\r\n");
  run_log.note(platform::cp852("start, unattended"));
  run_log.problem(platform::cp852("left out 24\\11\\Łódź.dbf: held by another program"));
  std::string body;
  std::filesystem::perms perms{};
  scripted.shell.action = [&](std::string_view) {
    body = dir.read("zknotice.txt");
    perms = std::filesystem::status(dir.path() + "/zknotice.txt").permissions();
    return delivery_test::ended();
  };
  ini.notice_to = "it@example.com";
  delivery::send_notice(sys, term, delivery_test::notice_of(v, platform::cp852("Biuro & \"Łódź\""), 2), ini, run_log);
  ASSERT_EQ(1u, scripted.shell.commands.size());
  EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, perms);
  EXPECT_FALSE(dir.exists("zknotice.txt"));
  EXPECT_EQ("03.12.2024, 09:15:42 kopia danych NORMY_20241203_0915.ZIP\r\n\r\n",
            dir.read("text.txt"));
  EXPECT_EQ("blat.exe zknotice.txt -to it@example.com -server smtp.example.com -subject " +
                sys.shell.quote_argument(platform::cp852(
                    "zipkopia Biuro & \"Łódź\": 24\\11 status 2, see the log")) +
                " -u jan@example.com -f jan@example.com -pw tajne -port 587",
            scripted.shell.commands[0]);
  EXPECT_EQ(platform::cp852("2024-12-03 09:15:42 start, unattended\r\n"
                            "2024-12-03 09:15:42 left out 24\\11\\Łódź.dbf: held by another "
                            "program\r\n"),
            body);
  EXPECT_EQ("notice mailed to it@example.com", logged().back());
}

TEST_F(NoticeMail, WhatBecameOfItIsLoggedAndNothingElseChanges) {
  struct Case {
    platform::CommandResult result;
    std::string_view want;
  };
  const Case cases[] = {
      {delivery_test::ended(0), "notice mailed to anna@example.com"},
      {delivery_test::ended(1), "notice NOT mailed: mailer exit status 1"},
      {{.started = false}, "notice NOT mailed: mailer could not be started"},
  };
  for (const Case& c : cases) {
    scripted.shell.action = [&](std::string_view) { return c.result; };
    delivery::send_notice(sys, term, delivery_test::notice_of(v, "B", 2), ini, run_log);
    EXPECT_EQ(c.want, logged().back());
  }
  EXPECT_FALSE(run_log.incomplete());  // a notice that failed spoils no backup
}

// The mailer of the notice runs under the settings file's command limit, else the default.
TEST_F(NoticeMail, TheMailerRunsUnderTheSettingsFilesTimeLimit) {
  for (const int configured : {0, 90}) {
    ini.command_seconds = configured;
    delivery::send_notice(sys, term, delivery_test::notice_of(v, "B", 2), ini, run_log);
  }
  EXPECT_EQ((std::vector<int>{1800, 90}), scripted.shell.limits);
}

TEST_F(NoticeMail, NoneOnAGoodNightNoneWithNeverAndNoneWithoutSettings) {
  delivery::send_notice(sys, term, delivery_test::notice_of(v, "B", 0), ini, run_log);
  ini.notice_when = NoticeWhen::Never;
  delivery::send_notice(sys, term, delivery_test::notice_of(v, "B", 2), ini, run_log);
  EXPECT_TRUE(scripted.shell.commands.empty());
  EXPECT_TRUE(logged().empty());

  ini.notice_when = NoticeWhen::Failures;
  v.mail.smtp.clear();
  delivery::send_notice(sys, term, delivery_test::notice_of(v, "B", 2), ini, run_log);
  v.M_KOPIE_DO.clear();  // the run stopped before the delivery
  delivery::send_notice(sys, term, delivery_test::notice_of(v, "B", 2), ini, run_log);
  EXPECT_TRUE(scripted.shell.commands.empty());
  EXPECT_EQ((std::vector<std::string>{
                "notice NOT mailed: no mail settings (mailer, recipient, sender, server, port)",
                "notice NOT mailed: the run ended before it loaded the mail settings"}),
            logged());
}

// A body file that cannot be written in the data directory: answered Default, the body
// goes to the temporary folder and the notice goes with it; answered Quit, the notice does
// not go, and Quit does not reach the run (whose status is already fixed).
TEST_F(NoticeMail, ABodyFileThatCannotBeWrittenStopsTheNoticeAlone) {
  dir.make_dir("zknotice.txt");
  run_log.note("start, unattended");
  const std::string in_temp = platform::temp_folder() + "zipkopia-zknotice.txt";
  std::string body;
  scripted.shell.action = [&](std::string_view) {
    std::ifstream in(in_temp, std::ios::binary);
    body.assign(std::istreambuf_iterator<char>(in), {});
    return delivery_test::ended();
  };
  scripted.console.type('D');
  EXPECT_NO_THROW(delivery::send_notice(sys, term, delivery_test::notice_of(v, "B", 2), ini, run_log));
  ASSERT_EQ(1u, scripted.shell.commands.size());
  EXPECT_TRUE(scripted.shell.commands[0].starts_with("blat.exe " + sys.shell.quote_argument(in_temp) + " -to "))
      << scripted.shell.commands[0];
  EXPECT_EQ("2024-12-03 09:15:42 start, unattended\r\n", body);
  EXPECT_FALSE(std::filesystem::exists(in_temp));
  EXPECT_EQ("notice mailed to anna@example.com", logged().back());

  scripted.shell.commands.clear();
  scripted.console.type('Q');
  EXPECT_NO_THROW(delivery::send_notice(sys, term, delivery_test::notice_of(v, "B", 2), ini, run_log));
  EXPECT_TRUE(scripted.shell.commands.empty());
  EXPECT_EQ("notice NOT mailed: its body zknotice.txt could not be written", logged().back());
}

}  // namespace

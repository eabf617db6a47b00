/*
 * Tests for the run metrics: turning local times with a minute offset into Unix seconds, rendering
 * a night's record as gauge text with help and type lines, reading the last success time back from
 * such text, and writing the metrics file. write_metrics is expected to take the last success from
 * the previous file when the night failed, so a failed night still reports the earlier success.
 * The file must be put in place whole by a rename, and the NoRename stub makes that rename fail to
 * show the old file is then left as it was.
 */
#include "common/run_metrics.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cp852.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"

namespace {

using common::RunMetrics;

TEST(RunMetrics, LocalTimesBecomeUnixSeconds) {
  struct Case {
    common::Stamp t;
    long long want;
  };
  // Each stamp is local time plus its offset in minutes east of UTC, and the offset is taken off.
  // 1970-01-01 01:00 at +60 is 00:00 UTC, so 0. 2024-12-03 09:15 at +60 is 08:15 UTC, 1733184000 +
  // 29700. 2024-03-01 00:00 at -210 is 03:30 UTC, 1709251200 + 12600. The last case is one past
  // the largest 32-bit signed value.
  const Case cases[] = {{{{1970, 1, 1, 0, 0, 0}, 0}, 0},
                        {{{1970, 1, 1, 1, 0, 0}, 60}, 0},
                        {{{2024, 12, 3, 9, 15, 0}, 60}, 1733213700},
                        {{{2024, 2, 29, 23, 59, 59}, 0}, 1709251199},
                        {{{2024, 3, 1, 0, 0, 0}, -210}, 1709263800},
                        {{{2038, 1, 19, 3, 14, 8}, 0}, 2147483648LL}};
  for (const Case& c : cases) EXPECT_EQ(c.want, common::unix_seconds(c.t)) << c.want;
}

// Every metric a gauge with its help and type; the office label escaped as the format asks;
// only deliveries that did not go or were not confirmed counted.
TEST(RunMetrics, TheTextOfANightThatFailedInPart) {
  // The same name is used on every line and the bytes below add up to one entry, so archive()
  // gives the entry of that name and creates it on first use.
  common::RunRecord r;
  r.archive("VV2411.ZIP").bytes = 1000;
  r.archive("VV2411.ZIP").mail = common::ArchiveRecord::Delivery{false, "exit status 1"};
  r.archive("VV2411.ZIP").upload =
      common::ArchiveRecord::Delivery{false, "", 0, common::UploadResult::NotConfirmable};
  r.archive("VV2411.ZIP").rclone = common::ArchiveRecord::Delivery{true, ""};
  r.archive("NORMY.ZIP").bytes = 234;
  r.archive("NORMY.ZIP").mail = common::ArchiveRecord::Delivery{true, ""};
  r.left_out = {"24\\11\\kasa.dbf", "24\\11\\dok.dbf"};
  r.recheck_failed = {"C:\\ZIP\\VV2410.ZIP"};
  r.suspect = {{"24\\11\\a.dbf", "x"}, {"24\\11\\b.dbf", "y"}, {"24\\11\\c.dbf", "z"}};
  RunMetrics m;
  // The office is given in code page 852, while the expected label below is UTF-8. So metrics_text
  // converts it as well as escaping the quotes and the backslash.
  m.office = platform::cp852("Biuro \"Łódź\"\\2");
  m.status = 2;
  m.start = {{2024, 12, 3, 21, 0, 0}, 60};
  m.end = {{2024, 12, 3, 21, 2, 5}, 60};
  m.record = &r;
  const std::string l = "{office=\"Biuro \\\"Łódź\\\"\\\\2\"} ";
  // End 21:02:05 at +60 is 20:02:05 UTC, 1733184000 + 72125. Duration is 125 seconds from
  // 21:00:00, and bytes are 1000 + 234. Two deliveries count: the failed mail and the
  // unconfirmable upload of VV2411, while its rclone store and NORMY's mail went. Last success is
  // the 1733170000 passed in, because status 2 is no success.
  EXPECT_EQ(
      "# HELP zipkopia_last_run_status Exit status of the last run: 0 all done, 1 stopped on "
      "an error, 2 part of the backup left out or failed, 3 start refused.\n"
      "# TYPE zipkopia_last_run_status gauge\n"
      "zipkopia_last_run_status" + l + "2\n"
      "# HELP zipkopia_last_run_end_timestamp_seconds When the last run ended.\n"
      "# TYPE zipkopia_last_run_end_timestamp_seconds gauge\n"
      "zipkopia_last_run_end_timestamp_seconds" + l + "1733256125\n"
      "# HELP zipkopia_last_success_timestamp_seconds When the last run with status 0 ended; "
      "0 when none is known.\n"
      "# TYPE zipkopia_last_success_timestamp_seconds gauge\n"
      "zipkopia_last_success_timestamp_seconds" + l + "1733170000\n"
      "# HELP zipkopia_last_run_duration_seconds How long the last run took.\n"
      "# TYPE zipkopia_last_run_duration_seconds gauge\n"
      "zipkopia_last_run_duration_seconds" + l + "125\n"
      "# HELP zipkopia_last_run_archive_bytes Bytes of the archives the last run made.\n"
      "# TYPE zipkopia_last_run_archive_bytes gauge\n"
      "zipkopia_last_run_archive_bytes" + l + "1234\n"
      "# HELP zipkopia_last_run_tables_left_out Tables the last run left out of its archives.\n"
      "# TYPE zipkopia_last_run_tables_left_out gauge\n"
      "zipkopia_last_run_tables_left_out" + l + "2\n"
      "# HELP zipkopia_last_run_deliveries_not_confirmed Mails, uploads and rclone stores of "
      "the last run that did not go or were not confirmed.\n"
      "# TYPE zipkopia_last_run_deliveries_not_confirmed gauge\n"
      "zipkopia_last_run_deliveries_not_confirmed" + l + "2\n"
      "# HELP zipkopia_last_run_recheck_failures Old copies in the backup folder that failed "
      "their re-check in the last run.\n"
      "# TYPE zipkopia_last_run_recheck_failures gauge\n"
      "zipkopia_last_run_recheck_failures" + l + "1\n"
      "# HELP zipkopia_last_run_suspect_tables Tables that looked damaged in the last run.\n"
      "# TYPE zipkopia_last_run_suspect_tables gauge\n"
      "zipkopia_last_run_suspect_tables" + l + "3\n",
      common::metrics_text(m, 1733170000));
}

TEST(RunMetrics, ASuccessIsItsOwnLastSuccessAndARefusedStartCountsNothing) {
  RunMetrics m;
  m.office = "A";
  m.start = {{2024, 12, 3, 21, 0, 0}, 0};
  m.end = {{2024, 12, 3, 21, 0, 1}, 0};
  // Status is left unset and counts as a success, so the run's own end, 2024-12-03 21:00:01 UTC =
  // 1733259601, replaces the 5 passed in. With no record, archive bytes are 0.
  const std::string text = common::metrics_text(m, 5);
  EXPECT_NE(std::string::npos,
            text.find("\nzipkopia_last_success_timestamp_seconds{office=\"A\"} 1733259601\n"));
  EXPECT_NE(std::string::npos, text.find("\nzipkopia_last_run_archive_bytes{office=\"A\"} 0\n"));
  // A clock set back during the run gives no negative duration.
  m.end = {{2024, 12, 3, 20, 0, 0}, 0};
  // End is now an hour before start, so the raw difference is negative and the duration is clamped
  // to 0.
  EXPECT_NE(std::string::npos,
            common::metrics_text(m, 0).find("\nzipkopia_last_run_duration_seconds{office=\"A\"} 0\n"));
}

TEST(RunMetrics, OnlyAWellFormedLastSuccessIsReadBack) {
  struct Case {
    std::string_view text;
    long long want;
  };
  // Only the exact metric name, then a label block or a space, then a plain non-negative integer
  // that fits, is taken. A longer name, a float, a sign, an overflowing number, a missing value
  // and empty text all give 0.
  const Case cases[] = {
      {"# TYPE zipkopia_last_success_timestamp_seconds gauge\n"
       "zipkopia_last_success_timestamp_seconds{office=\"A\"} 1733170000\n",
       1733170000},
      {"zipkopia_last_success_timestamp_seconds 17\n", 17},
      {"zipkopia_last_success_timestamp_seconds_x{office=\"A\"} 9\n", 0},
      {"zipkopia_last_success_timestamp_seconds{office=\"A\"} 1.7e9\n", 0},
      {"zipkopia_last_success_timestamp_seconds{office=\"A\"} -5\n", 0},
      {"zipkopia_last_success_timestamp_seconds{office=\"A\"} 99999999999999999999\n", 0},
      {"zipkopia_last_success_timestamp_seconds{office=\"A\"} ", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, common::last_success_of_metrics(c.text)) << c.text;
}

// Refuses every rename with access denied, so a write that puts its file in place by renaming
// fails at that step.
class NoRename : public testing_support::ForwardingFiles {
 public:
  platform::OsError rename(std::string_view, std::string_view) override {
    return {platform::kAccessDenied};
  }
};

// Tonight's success is the last success; a failed night carries the one before over from
// the file; a file that cannot be renamed into place leaves the one before whole.
TEST(RunMetrics, TheFileCarriesTheLastSuccessOverAndIsWrittenWhole) {
  testing_support::TempDataDir dir;
  const std::string name = dir.path() + "/zipkopia.prom";
  RunMetrics m;
  m.office = "A";
  m.start = m.end = {{2024, 12, 3, 21, 0, 0}, 0};
  // A falsy OsError means success. Status is left unset, so this night succeeds and its end,
  // 2024-12-03 21:00 UTC = 1733259600, is written as the last success.
  ASSERT_FALSE(common::write_metrics(platform::native_files(), name, m));
  const std::string good = dir.read("zipkopia.prom");
  EXPECT_EQ(1733259600, common::last_success_of_metrics(good));

  m.status = 2;
  m.end = {{2024, 12, 4, 21, 0, 0}, 0};
  NoRename refusing;
  // The refused rename comes back as the error's code. The earlier file must stay byte for byte
  // the same, and no temporary file may be left behind.
  EXPECT_EQ(platform::kAccessDenied, common::write_metrics(refusing, name, m).code);
  EXPECT_EQ(good, dir.read("zipkopia.prom"));
  EXPECT_FALSE(dir.exists("zipkopia.prom.ZKTMP"));

  ASSERT_FALSE(common::write_metrics(platform::native_files(), name, m));
  const std::string failed = dir.read("zipkopia.prom");
  EXPECT_NE(std::string::npos, failed.find("zipkopia_last_run_status{office=\"A\"} 2\n"));
  // Status 2 is no success, so the last success is the one read from the previous file, not this
  // run's end on 2024-12-04.
  EXPECT_EQ(1733259600, common::last_success_of_metrics(failed));

  // A target in a folder that does not exist reports path-not-found.
  EXPECT_EQ(platform::kPathNotFound,
            common::write_metrics(platform::native_files(), dir.path() + "/no/such.prom", m).code);
}

}  // namespace

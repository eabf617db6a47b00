/*
 * Tests for the run summary JSON: times written with their offset, and a last success carried over
 * from an earlier summary's text only when it is a well-formed time. They also check texts
 * converted from code page 852 and escaped, and the sections for archives, re-check, suspect
 * tables and delivery outcomes. summary_json takes the summary and the earlier summary's text.
 * write_summary writes ZIPKOPIA.LAST into the test's data folder and must leave the earlier file
 * alone when its rename is refused.
 */
#include "common/run_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cp852.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"

namespace {

using common::RunSummary;

TEST(RunSummary, TimesCarryTheirOffset) {
  struct Case {
    int offset;
    std::string_view want;
  };
  // The offset is in minutes and printed as sign, hours and minutes: -210 is -03:30 and 345 is
  // +05:45.
  const Case cases[] = {{60, "2024-12-03T09:05:07+01:00"},
                        {0, "2024-12-03T09:05:07+00:00"},
                        {-210, "2024-12-03T09:05:07-03:30"},
                        {345, "2024-12-03T09:05:07+05:45"}};
  for (const Case& c : cases)
    EXPECT_EQ(c.want, common::iso_time({{2024, 12, 3, 9, 5, 7}, c.offset}));
}

TEST(RunSummary, OnlyAWellFormedLastSuccessIsCarriedOver) {
  struct Case {
    std::string_view json, want, what;
  };
  // A null, no earlier text, a value cut before its closing quote, and a string that is not a time
  // all give an empty result. summary_json then writes that empty result as null.
  const Case cases[] = {
      {"{\"last_success\": \"2024-12-02T09:15:48+01:00\",", "2024-12-02T09:15:48+01:00", "a time"},
      {"{\"last_success\": null,", "", "none"},
      {"", "", "no earlier summary"},
      {"{\"last_success\": \"2024-12-02T09:15", "", "cut short"},
      {"{\"last_success\": \"x\\\", \\\"status\\\": 0\",", "", "not a time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, common::last_success_of(c.json));
  }
}

TEST(RunSummary, TextsAreEscapedUtf8) {
  common::RunRecord record;
  record.left_out.push_back(platform::cp852("24\\11\\\"Łódź\".dbf"));
  RunSummary s;
  s.office = platform::cp852("Biuro\tŁ");
  s.record = &record;
  // An empty earlier summary gives no last success. The Tab becomes \t, the path's backslashes and
  // quotes are escaped, and the Polish letters come out as UTF-8.
  const std::string json = common::summary_json(s, "");
  EXPECT_NE(std::string::npos, json.find("\"office\": \"Biuro\\tŁ\"")) << json;
  EXPECT_NE(std::string::npos, json.find("[\"24\\\\11\\\\\\\"Łódź\\\".dbf\"]")) << json;
  EXPECT_NE(std::string::npos, json.find("\"last_success\": null")) << json;
  EXPECT_NE(std::string::npos, json.find("\"month\": null")) << json;
}

// An archive that was named but that the run never came to (it stopped before) is no
// archive of the summary; one it finished is, verified or not.
TEST(RunSummary, OnlyArchivesTheRunCameToAreTold) {
  common::RunRecord record;
  // Naming the archive creates its entry but leaves it unfinished, so the archive list stays
  // empty.
  record.archive("VV2411_20241203_0915.ZIP");
  RunSummary s;
  s.record = &record;
  EXPECT_NE(std::string::npos, common::summary_json(s, "").find("\"archives\": [],\n"))
      << common::summary_json(s, "");
  // Once finished, it is listed with zero entries and bytes and verified false, since nothing else
  // was set.
  record.archive("VV2411_20241203_0915.ZIP").finished = true;
  EXPECT_NE(std::string::npos,
            common::summary_json(s, "").find("\"archives\": [\n    {\"name\": "
                                             "\"VV2411_20241203_0915.ZIP\", \"entries\": 0, "
                                             "\"bytes\": 0, \"verified\": false,"))
      << common::summary_json(s, "");
}

// The re-check's outcome: what it read, what failed, what is gone, the links passed over;
// null on a night without a re-check.
TEST(RunSummary, TheRecheckSaysWhatItFound) {
  common::RunRecord record;
  RunSummary s;
  s.record = &record;
  EXPECT_NE(std::string::npos, common::summary_json(s, "").find("\"recheck\": null,\n"));
  // failed comes from the record's recheck_failed, while the counts, lost copies and passed-over
  // links come from the RecheckRecord. Every path is escaped, each backslash doubled.
  record.recheck_failed = {"C:\\ZIP\\VV2411_20241201_0915.ZIP"};
  record.recheck = common::RecheckRecord{2, 5, 4096, {"C:\\ZIP\\NORMY_20241201_0915.ZIP"},
                                         {"C:\\ZIP\\FF2411_20241201_0915.ZIP"}};
  EXPECT_NE(std::string::npos,
            common::summary_json(s, "").find(
                "\"recheck\": {\"copies_read\": 2, \"old_copies\": 5, \"bytes_read\": 4096,\n"
                "    \"failed\": [\"C:\\\\ZIP\\\\VV2411_20241201_0915.ZIP\"],\n"
                "    \"lost\": [\"C:\\\\ZIP\\\\NORMY_20241201_0915.ZIP\"],\n"
                "    \"links_passed_over\": [\"C:\\\\ZIP\\\\FF2411_20241201_0915.ZIP\"]},\n"))
      << common::summary_json(s, "");
}

// The tables of a suspect night, each with its reason; none on a sound night.
TEST(RunSummary, SuspectTablesWithTheirReasons) {
  common::RunRecord record;
  RunSummary s;
  s.record = &record;
  EXPECT_NE(std::string::npos, common::summary_json(s, "").find("\"suspect_tables\": [],\n"));
  // Each suspect table becomes an object of its escaped path and its reason, in the order
  // recorded.
  record.suspect = {{"24\\11\\kontrah.dbf", "not a dBASE table any more (cut short)"},
                    {"NOR.DBF", "vanished"}};
  const std::string json = common::summary_json(s, "");
  EXPECT_NE(std::string::npos,
            json.find("\"suspect_tables\": [{\"path\": \"24\\\\11\\\\kontrah.dbf\", \"reason\": "
                      "\"not a dBASE table any more (cut short)\"}, {\"path\": \"NOR.DBF\", "
                      "\"reason\": \"vanished\"}],\n"))
      << json;
}

// Each way an upload can end has its own outcome word; a mail keeps its two.
TEST(RunSummary, UploadOutcomesAreToldApart) {
  using common::UploadResult;
  struct Case {
    UploadResult result;
    std::string_view want;
  };
  const Case cases[] = {
      {UploadResult::Confirmed, "{\"outcome\": \"confirmed\", \"confirmed_bytes\": 12"},
      {UploadResult::NotConfirmed, "{\"outcome\": \"not confirmed\", \"confirmed_bytes\": 0"},
      {UploadResult::NotConfirmable, "{\"outcome\": \"not confirmable\", \"confirmed_bytes\": 0"},
      {UploadResult::NotChecked, "{\"outcome\": \"not checked\", \"confirmed_bytes\": 0"},
  };
  for (const Case& c : cases) {
    common::RunRecord record;
    record.archive("A.ZIP").mail = common::ArchiveRecord::Delivery{true, "", 0, {}};
    // ok is false and an error text is set in every case, yet the outcome word follows the
    // UploadResult alone. Only a confirmed upload carries its 12 confirmed bytes.
    const std::uint64_t bytes = c.result == UploadResult::Confirmed ? 12 : 0;
    record.archive("A.ZIP").upload =
        common::ArchiveRecord::Delivery{false, "x", bytes, c.result};
    RunSummary s;
    s.record = &record;
    const std::string json = common::summary_json(s, "");
    EXPECT_NE(std::string::npos, json.find("\"upload\": " + std::string(c.want))) << json;
    EXPECT_NE(std::string::npos, json.find("\"mail\": {\"outcome\": \"sent\"")) << json;
  }
}

// A rename that fails leaves the summary before as it was, and no temporary file.
class NoRename : public testing_support::ForwardingFiles {
 public:
  platform::OsError rename(std::string_view, std::string_view) override {
    return {platform::kAccessDenied};
  }
};

TEST(RunSummary, WrittenWholeOrNotAtAll) {
  testing_support::TempDataDir dir;
  RunSummary s;
  s.status = 0;
  s.end = {{2024, 12, 3, 9, 16, 0}, 60};
  // Status 0 makes this end, 09:16 at +60, the last success.
  ASSERT_TRUE(common::write_summary(platform::native_files(), s));
  const std::string first = dir.read("ZIPKOPIA.LAST");
  EXPECT_NE(std::string::npos, first.find("\"last_success\": \"2024-12-03T09:16:00+01:00\""));

  s.status = 2;
  s.end = {{2024, 12, 4, 9, 16, 0}, 60};
  NoRename refusing;
  // The refused rename makes write_summary return false; the first summary stays and no temporary
  // file remains.
  EXPECT_FALSE(common::write_summary(refusing, s));
  EXPECT_EQ(first, dir.read("ZIPKOPIA.LAST"));
  EXPECT_FALSE(dir.exists("ZIPKOPIA.LAST.ZKTMP"));

  ASSERT_TRUE(common::write_summary(platform::native_files(), s));
  const std::string second = dir.read("ZIPKOPIA.LAST");
  EXPECT_NE(std::string::npos, second.find("\"status\": 2"));
  // Status 2 is no success, so the last success is carried over from the first summary on disk.
  EXPECT_NE(std::string::npos, second.find("\"last_success\": \"2024-12-03T09:16:00+01:00\""));
}

}  // namespace

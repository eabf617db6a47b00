#include "delivery/rclone.h"

#include <gtest/gtest.h>

#include <fstream>

#include "delivery/support.h"

namespace {

using delivery::CheckVerdict;
using delivery_test::ended;

constexpr std::string_view kName = "VV2411_20241203_0915.ZIP";

TEST(Rclone, TheCheckConfirmsOnlyAMatchByHashOrByReadingBack) {
  const std::string using_md5 = "2024/12/03 09:15:01 INFO  : Using md5 for hash comparisons\n";
  const std::string no_hash =
      "2024/12/03 09:15:01 ERROR : No common hash found - not using a hash for checks\n";
  const std::string same = "= " + std::string(kName) + "\n";
  struct Case {
    std::string output;
    bool download;
    int status;
    bool confirmed, no_common_hash;
    std::string how_or_why;
  };
  const Case cases[] = {
      {using_md5 + "\n \n" + same + "\n", false, 0, true, false, "MD5"},
      {"INFO  : Using sha1 for hash comparisons\r\n" + same, false, 0, true, false, "SHA-1"},
      {same + "NOTICE: 0 differences found\n", true, 0, true, false, "download"},
      // Sizes alone matched: no proof, read it back.
      {no_hash + same, false, 0, false, true, "only the size could be compared"},
      // The backend names a hash but the object has none (a multipart upload).
      {using_md5 + same + "NOTICE: S3 bucket b: 1 hashes could not be checked\n", false, 0,
       false, true, "only the size could be compared"},
      // A match without a named hash is a match of sizes.
      {same, false, 0, false, false, "rclone's check ended with exit status 0"},
      {using_md5 + "* " + std::string(kName) + "\n", false, 1, false, false,
       "the stored file differs from the archive (MD5)"},
      {"* " + std::string(kName) + "\n", true, 1, false, false,
       "the stored file differs from the archive (read back)"},
      {no_hash + "* " + std::string(kName) + "\n", false, 1, false, false,
       "the stored file differs from the archive (size)"},
      {using_md5 + "+ " + std::string(kName) + "\n", false, 1, false, false,
       "the file is not at the remote"},
      // Another file's verdict is not this one's.
      {using_md5 + "= OTHER.ZIP\n= " + std::string(kName) + ".OLD\n", false, 0, false, false,
       "the check found no verdict for the file"},
      {using_md5 + same, false, 1, false, false, "rclone's check ended with exit status 1"},
      {"2024/12/03 09:15:01 Failed to create file system: couldn't connect\n", false, 1, false,
       false, "the check found no verdict for the file: Failed to create file system: couldn't "
              "connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const CheckVerdict got = delivery::read_check(c.output, kName, c.download, c.status);
    EXPECT_EQ(c.confirmed, got.confirmed);
    EXPECT_EQ(c.no_common_hash, got.no_common_hash);
    EXPECT_EQ(c.how_or_why, c.confirmed ? got.how : got.why);
  }
}

TEST(Rclone, CredentialsInRclonesWordsAreMasked) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Failed to copyto: dial tcp 127.0.0.1:22: connection refused",
       "Failed to copyto: dial tcp 127.0.0.1:22: connection refused"},
      {"bad url https://anna:Tajne1@dav.example.com/x", "bad url https://****@dav.example.com/x"},
      {"remote sftp,pass=Tajne1,user=anna:dir", "remote sftp,pass=****,user=anna:dir"},
      {"secret_access_key: abcDEF123 refused", "secret_access_key: **** refused"},
      {"X-Amz-Signature=deadbeef&Token=xyz", "X-Amz-Signature=****&Token=****"},
      {"InvalidAccessKeyId: The AWS Access Key Id you provided does not exist",
       "InvalidAccessKeyId: The AWS Access Key Id you provided does not exist"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(want, delivery::masked(text));
}

TEST(Rclone, RclonesWordsAreItsLastFailureOrFirstError) {
  EXPECT_EQ("Failed to copyto: couldn't connect SSH: connection refused",
            delivery::rclone_error("2024/12/03 ERROR : Attempt 1/1 failed\n"
                                   "2024/12/03 Failed to copyto: couldn't connect SSH: "
                                   "connection refused\n"));
  EXPECT_EQ("a.zip: sizes differ", delivery::rclone_error("x INFO  : y\nx ERROR : a.zip: sizes "
                                                          "differ\nx ERROR : later\n"));
  EXPECT_EQ("", delivery::rclone_error("NOTICE: all fine\n"));
  EXPECT_EQ(203u, delivery::rclone_error("ERROR : " + std::string(500, 'x')).size());
}

TEST(Rclone, ARemoteWithSettingsOfItsOwnIsRefused) {
  EXPECT_EQ("", delivery::remote_refusal("biuro:backup/biuro-1"));
  EXPECT_EQ("", delivery::remote_refusal("s3:bucket/a,b"));  // a ',' in the path is a name
  EXPECT_EQ("", delivery::remote_refusal("C:\\KOPIE"));
  EXPECT_NE("", delivery::remote_refusal("biuro,pass=x:backup"));
  EXPECT_NE("", delivery::remote_refusal(":sftp,host=h,pass=x:backup"));
  EXPECT_EQ("biuro:backup/A.ZIP", delivery::remote_file("biuro:backup", "A.ZIP"));
  EXPECT_EQ("biuro:A.ZIP", delivery::remote_file("biuro:", "A.ZIP"));
  EXPECT_EQ("biuro:b/A.ZIP", delivery::remote_file("biuro:b/", "A.ZIP"));
}

struct RcloneRun : ::testing::Test, delivery_test::Fixture {
  void SetUp() override {
    dir.write(std::string(kName), "archive bytes");
    v.ini.rclone_remote = "biuro:backup/biuro 1";
    v.ini.rclone_config = "C:\\ZIP\\rclone.conf";
    v.ini.tries = 3;
  }
  // Each command prints what the next entry says (the check's verdict) and ends with 0.
  void answer(std::vector<std::string> check_outputs) {
    scripted.shell.action = [this, check_outputs](std::string_view line) mutable {
      if (line.find(" check ") != std::string_view::npos) {
        const std::string printed = check_outputs.empty() ? "" : check_outputs.front();
        if (!check_outputs.empty()) check_outputs.erase(check_outputs.begin());
        std::ofstream(dir.path() + "/" + std::string(delivery::kRcloneOutput)) << printed;
      }
      return ended(0);
    };
  }
  std::vector<std::string> commands_with(std::string_view word) const {
    std::vector<std::string> found;
    for (const std::string& c : scripted.shell.commands)
      if (c.find(word) != std::string::npos) found.push_back(c);
    return found;
  }
  bool logged_line(std::string_view text) const {
    for (const std::string& line : logged())
      if (line == text) return true;
    return false;
  }
};

TEST_F(RcloneRun, TheCommandLinesNameTheConfigAndBoundRclone) {
  answer({"INFO  : Using md5 for hash comparisons\n= " + std::string(kName) + "\n"});
  delivery::rclone_delivery(sys, term, v);
  const std::string program = platform::find_program("rclone");
  ASSERT_EQ(2u, scripted.shell.commands.size());
  const std::string bounds =
      " --config C:\\ZIP\\rclone.conf --retries 1 --low-level-retries 3 --contimeout 15s "
      "--timeout 60s --ask-password=false";
  EXPECT_EQ(platform::quote_for_cmd(program) + " copyto " + std::string(kName) + " " +
                platform::quote_for_cmd("biuro:backup/biuro 1/" + std::string(kName)) +
                " --ignore-times" + bounds,
            scripted.shell.commands[0]);
  EXPECT_EQ(platform::quote_for_cmd(program) + " check " + std::string(kName) + " " +
                platform::quote_for_cmd("biuro:backup/biuro 1") + " --combined - -v" + bounds,
            scripted.shell.commands[1]);
  EXPECT_EQ(std::string(delivery::kRcloneOutput), scripted.shell.output_files[0]);
  EXPECT_TRUE(logged_line("rclone " + std::string(kName) +
                          ": try 1 of 3: stored at biuro:backup/biuro 1, confirmed by MD5"));
  EXPECT_FALSE(dir.exists(std::string(delivery::kRcloneOutput)));
  ASSERT_TRUE(v.run.record()->archive(kName).rclone);
  EXPECT_TRUE(v.run.record()->archive(kName).rclone->done);
  EXPECT_FALSE(run_log.incomplete());
}

// With `archives = main` a side archive of tonight is not stored, nor said to be.
TEST_F(RcloneRun, TheMainArchiveAloneWhenTheSettingsSaySo) {
  name_tonight(v.PLIK_NOR, common::Series::SharedTables, "NORMY_20241203_0915.ZIP");
  dir.write(v.PLIK_NOR, "shared tables");
  v.ini.rclone_archives = common::RcloneArchives::Main;
  answer({"INFO  : Using md5 for hash comparisons\n= " + std::string(kName) + "\n"});
  delivery::rclone_delivery(sys, term, v);
  EXPECT_EQ(2u, scripted.shell.commands.size());
  EXPECT_TRUE(v.run.record()->archive(kName).rclone);
  EXPECT_FALSE(v.run.record()->archive(v.PLIK_NOR).rclone);
}

TEST_F(RcloneRun, ASizeOnlyMatchIsReadBack) {
  answer({"ERROR : No common hash found - not using a hash for checks\n= " + std::string(kName),
          "= " + std::string(kName) + "\n"});
  delivery::rclone_delivery(sys, term, v);
  const auto checks = commands_with(" check ");
  ASSERT_EQ(2u, checks.size());
  EXPECT_EQ(std::string::npos, checks[0].find("--download"));
  EXPECT_NE(std::string::npos, checks[1].find("--download"));
  EXPECT_TRUE(logged_line("rclone " + std::string(kName) +
                          ": try 1 of 3: stored at biuro:backup/biuro 1, confirmed by download"));
  EXPECT_FALSE(run_log.incomplete());
}

TEST_F(RcloneRun, AFileNeverProvenIsTriedAgainThenAProblem) {
  const std::string differs = "INFO  : Using md5 for hash comparisons\n* " + std::string(kName);
  answer({differs, differs, differs});
  delivery::rclone_delivery(sys, term, v);
  EXPECT_EQ(3u, commands_with(" copyto ").size());
  const std::string why = "stored at biuro:backup/biuro 1, NOT confirmed: the stored file "
                          "differs from the archive (MD5)";
  for (const char* n : {"1", "2", "3"})
    EXPECT_TRUE(logged_line("rclone " + std::string(kName) + ": try " + n + " of 3: " + why));
  EXPECT_TRUE(run_log.incomplete());
  EXPECT_FALSE(v.run.record()->archive(kName).rclone->done);
}

TEST_F(RcloneRun, UnfinishedArchivesAndARefusedRemoteRunNoRclone) {
  v.ini.rclone_archives = common::RcloneArchives::All;
  name_tonight(v.PLIK_NOR, common::Series::SharedTables, "NORMY_20241203_0915.ZIP");
  common::record_archive(v.run, v.PLIK_NOR, 2, 10, false);
  v.ini.rclone_remote = "biuro,pass=tajne:backup";
  delivery::rclone_delivery(sys, term, v);
  EXPECT_TRUE(scripted.shell.commands.empty());
  EXPECT_TRUE(run_log.incomplete());
  EXPECT_FALSE(v.run.record()->archive(kName).rclone->done);
  EXPECT_EQ("the archive was not finished and verified",
            v.run.record()->archive(v.PLIK_NOR).rclone->detail);
  for (const std::string& line : logged()) EXPECT_EQ(std::string::npos, line.find("tajne"));
}

// A remote that rclone calls fatal (exit status 7) or not to be retried (6) on every try
// of the first archive gets one try for each later archive; any other failure keeps the
// tries.
TEST_F(RcloneRun, ARemoteThatRefusedEveryTryGetsOneTryForEachLaterArchive) {
  struct Case {
    int exit_status;
    std::size_t stores;
  };
  struct Night : RcloneRun {
    void TestBody() override {}
  };
  for (const Case& c : {Case{7, 3 + 1}, Case{6, 3 + 1}, Case{1, 3 + 3}}) {
    SCOPED_TRACE(c.exit_status);
    Night f;
    f.SetUp();
    f.v.ini.rclone_archives = common::RcloneArchives::All;
    f.name_tonight(f.v.PLIK_NOR, common::Series::SharedTables, "NORMY_20241203_0915.ZIP");
    f.dir.write(f.v.PLIK_NOR, "shared tables");
    f.scripted.console.set_interactive(false);
    f.scripted.shell.action = [&](std::string_view) { return ended(c.exit_status); };
    delivery::rclone_delivery(f.sys, f.term, f.v);
    EXPECT_EQ(c.stores, f.commands_with(" copyto ").size());
    EXPECT_TRUE(f.run_log.incomplete());
  }
}

TEST_F(RcloneRun, NoRemoteNoDelivery) {
  v.ini.rclone_remote.clear();
  delivery::rclone_delivery(sys, term, v);
  EXPECT_TRUE(scripted.shell.commands.empty());
  EXPECT_FALSE(v.run.record()->archive(kName).rclone);
}

}  // namespace

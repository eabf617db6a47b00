#include "delivery/ftp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support.h"

namespace {

using delivery_test::Fixture;

class FtpUpload : public ::testing::Test, public Fixture {};

const std::string kScript =
    "user anna                           sekret    \r\n"
    "binary\r\n"
    "put \"VV2411_20241203_0915.ZIP\"\r\n"
    "quit\r\n"
    "cls";

TEST_F(FtpUpload, ScriptIsByteExact) {
  const std::string script = delivery::ftp_script(v);
  EXPECT_EQ(kScript, script);
  EXPECT_EQ(46u, script.find("\r\n"));
}

TEST_F(FtpUpload, LineBreakInAValueCannotAddAClientCommand) {
  v.FTP_USER = common::pad("anna\r\n!rm -rf x", 30);
  const std::string script = delivery::ftp_script(v);
  EXPECT_EQ(46u, script.find("\r\n"));
  EXPECT_EQ(std::string::npos, script.find("\r\n!"));
}

TEST_F(FtpUpload, RunsTheClientOnTheScriptAndDeletesIt) {
  std::string script_at_run;
  bool output_on_at_run = true;
  scripted.shell.action = [&](std::string_view) {
    script_at_run = dir.read("ftp1.txt");
    output_on_at_run = term.output_on();
    return true;
  };
  term.set_cursor(4, 0);

  delivery::COP_FTP_ZIP(sys, term, v);

  const std::string want_line = "ftp -n -s:ftp1.txt ftp.example.com" + std::string(15, ' ');
  ASSERT_EQ(std::vector<std::string>{want_line}, scripted.shell.commands);
  EXPECT_EQ(want_line, v.DBF);
  EXPECT_EQ(kScript, script_at_run);
  EXPECT_FALSE(output_on_at_run);
  EXPECT_FALSE(dir.exists("ftp1.txt"));
  EXPECT_TRUE(term.output_on());
  EXPECT_EQ(std::pair(4, 0), term.cursor());  // nothing of the script reached the screen
  EXPECT_TRUE(scripted.console.transcript_lines().empty());
}

TEST_F(FtpUpload, ScriptIsDeletedEvenWhenTheClientCannotStart) {
  scripted.shell.action = [](std::string_view) { return false; };
  delivery::COP_FTP_ZIP(sys, term, v);
  EXPECT_EQ(1u, scripted.shell.commands.size());
  EXPECT_FALSE(dir.exists("ftp1.txt"));
}

TEST_F(FtpUpload, EmptyAddressDoesNothing) {
  for (const char* address : {"", "                              ", " \t "}) {
    v.FTP_ADRES = address;
    delivery::COP_FTP_ZIP(sys, term, v);
    EXPECT_TRUE(scripted.shell.commands.empty());
    EXPECT_FALSE(dir.exists("ftp1.txt"));
  }
}

TEST_F(FtpUpload, ScriptThatCannotBeCreatedAnsweredDefault) {
  dir.make_dir("ftp1.txt");
  std::string alert;
  scripted.console.on_wait = [&](const platform::ScreenImage&) { alert = term.row_text(10); };
  scripted.console.type('D');
  delivery::COP_FTP_ZIP(sys, term, v);
  EXPECT_NE(std::string::npos, alert.find("Error BASE/2014  Create error: ftp1.txt")) << alert;
  EXPECT_EQ(1u, scripted.shell.commands.size());
  EXPECT_TRUE(term.output_on());
}

}  // namespace

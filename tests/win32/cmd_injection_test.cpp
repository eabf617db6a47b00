// Settings values through the real cmd.exe (Wine's in the test runs): whatever a value
// holds, the mailer and the FTP client get it as one argument and nothing else runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../delivery/support.h"
#include "delivery/ftp.h"
#include "delivery/mail.h"

namespace {

// Splits on '\n'. A trailing newline, as the argument dumps write after each argument, adds no
// empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// SetUp puts the argument-dumping program into the data directory as blat.exe and as ftp.exe, so
// the interpreter finds it there. Each call then leaves NAME.args, holding the arguments as the C
// runtime parsed them.
class CmdInjection : public ::testing::Test, public delivery_test::Fixture {
 protected:
  void SetUp() override {
    for (const char* name : {"blat.exe", "ftp.exe"})
      std::filesystem::copy_file(ARGV_DUMP, std::filesystem::path(dir.path()) / name);
  }
  // Every injected command in these tests writes a file whose name begins with "pwned". Any such
  // file means a value reached cmd.exe as syntax.
  void expect_nothing_else_ran() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with("pwned")) << entry.path();
  }
  // Uses the real files and shell, with the clock and console kept scripted from the fixture.
  platform::System real{platform::native_files(), scripted.clock, scripted.console,
                        platform::native_system().shell};
};

TEST_F(CmdInjection, MailSettingsRunNothing) {
  // Together the values carry &, |, <, >, ^, parentheses, ! and both quote kinds.
  v.mail.recipient = "& echo x > pwned.txt";
  v.mail.sender = "jan kowalski | echo x > pwned2.txt";
  v.mail.smtp = "smtp < pwned3.txt";
  v.mail.password = "p^q (a) !b! 'q\" & echo x > pwned4.txt";
  v.mail.port = "25>pwned7.txt";

  delivery::dispatch_mail(real, term, v);

  // Seventeen arguments in this order, each value arriving whole as one argument.
  const std::vector<std::string> want = {
      "text.txt", "-to",      v.mail.recipient,  "-server", v.mail.smtp,
      "-subject", "kopia danych VAT", "-attach", v.PLIK_ZIP, "-u",
      v.mail.sender, "-f",      v.mail.sender,   "-pw",     v.mail.password,
      "-port",    v.mail.port};
  EXPECT_EQ(want, lines_of(dir.read("blat.exe.args")));
  expect_nothing_else_ran();
}

TEST_F(CmdInjection, FtpAddressRunsNothing) {
  v.ftp.address = common::pad("host & echo x > pwned.txt", 30);
  delivery::COP_FTP_ZIP(real, term, v);
  // The address was padded to 30 characters, yet it arrives as one argument without the padding.
  const std::vector<std::string> want = {"-n", "-s:ftp1.txt", "host & echo x > pwned.txt"};
  EXPECT_EQ(want, lines_of(dir.read("ftp.exe.args")));
  expect_nothing_else_ran();
  // The script file named by -s: does not remain in the folder after the run.
  EXPECT_FALSE(dir.exists("ftp1.txt"));
}

TEST_F(CmdInjection, PlainValuesGiveTheLineAsWritten) {
  // With no metacharacters, the recorded command line quotes only the subject, the one value with
  // spaces, and blat.exe again receives 17 arguments.
  delivery::dispatch_mail(real, term, v);
  EXPECT_EQ(
      "blat.exe text.txt -to anna@example.com -server smtp.example.com -subject \"kopia danych "
      "VAT\" -attach VV2411_20241203_0915.ZIP -u jan@example.com -f jan@example.com -pw tajne "
      "-port 587",
      v.mailer_command_line);
  EXPECT_EQ(17u, lines_of(dir.read("blat.exe.args")).size());
}

}  // namespace

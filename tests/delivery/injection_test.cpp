// Settings values through the real command interpreter of this build: whatever a value
// holds, the mailer and the FTP client get it as one argument and nothing else runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "delivery/ftp.h"
#include "delivery/mail.h"
#include "support.h"
#include "support/scoped_env.h"

namespace {

// Appends the arguments it gets to a file, one per line, and ends.
constexpr char kArgvDump[] =
    "#!/bin/sh\n"
    "out=\"$(basename \"$0\").args\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n";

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

class Injection : public ::testing::Test, public delivery_test::Fixture {
 protected:
  void SetUp() override {
    for (const char* name : {"blat.exe", "ftp"}) {
      dir.write(name, kArgvDump);
      std::filesystem::permissions(dir.path() + "/" + name,
                                   std::filesystem::perms::owner_all);
    }
  }
  // COMSPEC unset, so the fallback /bin/sh runs the commands.
  const testing_support::ScopedEnv no_comspec{"COMSPEC", std::nullopt};
  platform::System real{platform::native_files(), scripted.clock, scripted.console,
                        platform::native_system().shell};
};

TEST_F(Injection, MailSettingsRunNothing) {
  v.mail.recipient = "& echo x > pwned.txt";
  v.mail.sender = "jan kowalski | touch pwned2.txt";
  v.mail.smtp = "smtp < pwned3.txt";
  v.mail.password = "p;touch pwned4.txt $(touch pwned5.txt) `touch pwned6.txt` 'q\"";
  v.mail.port = "25>pwned7.txt";

  delivery::dispatch_mail(real, term, v);

  const std::vector<std::string> want = {
      "text.txt", "-to",      v.mail.recipient,  "-server", v.mail.smtp,
      "-subject", "kopia danych VAT", "-attach", v.PLIK_ZIP, "-u",
      v.mail.sender, "-f",      v.mail.sender,   "-pw",     v.mail.password,
      "-port",    v.mail.port};
  EXPECT_EQ(want, lines_of(dir.read("blat.exe.args")));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("pwned")) << entry.path();
}

TEST_F(Injection, FtpAddressRunsNothing) {
  v.ftp.address = common::pad("host & echo x > pwned.txt", 30);
  v.ini.tries = 1;  // not confirmed: one try is enough to see the command lines
  dir.write(v.PLIK_ZIP, "archive");
  delivery::COP_FTP_ZIP(real, term, v);
  // The upload, then the size query.
  const std::vector<std::string> want = {"-n", "-s:ftp1.txt", "host & echo x > pwned.txt",
                                         "-n", "-s:ftp2.txt", "host & echo x > pwned.txt"};
  EXPECT_EQ(want, lines_of(dir.read("ftp.args")));
  EXPECT_FALSE(dir.exists("pwned.txt"));
  EXPECT_FALSE(dir.exists("ftp1.txt"));
}

TEST_F(Injection, NulByteInASettingStandsAsABlank) {
  // A NUL would end the line there for the interpreter: the port would be lost.
  v.mail.password = std::string("ta\0ne", 5);
  v.ftp.user = common::pad(std::string("an\0na", 5), 30);
  v.ftp.address = common::pad(std::string("host\0x", 6), 30);
  dir.write("ftp", std::string(kArgvDump) + "cat ftp1.txt > script.copy 2>/dev/null\n");

  delivery::dispatch_mail(real, term, v);
  delivery::COP_FTP_ZIP(real, term, v);

  const std::vector<std::string> args = lines_of(dir.read("blat.exe.args"));
  ASSERT_EQ(17u, args.size());
  EXPECT_EQ("ta ne", args[14]);
  EXPECT_EQ("587", args[16]);
  EXPECT_EQ("host x", lines_of(dir.read("ftp.args"))[2]);
  EXPECT_TRUE(dir.read("script.copy").starts_with("user an na" + std::string(25, ' ') + " sekret"))
      << dir.read("script.copy");
}

TEST_F(Injection, PlainValuesGiveTheLineAsWritten) {
  delivery::dispatch_mail(real, term, v);
  EXPECT_EQ(
      "blat.exe text.txt -to anna@example.com -server smtp.example.com -subject \"kopia danych "
      "VAT\" -attach VV2411_20241203_0915.ZIP -u jan@example.com -f jan@example.com -pw tajne "
      "-port 587",
      v.mailer_command_line);
  EXPECT_EQ(17u, lines_of(dir.read("blat.exe.args")).size());
}

}  // namespace

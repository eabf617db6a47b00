#include "delivery/ping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "delivery/ftp.h"
#include "platform/cp852.h"
#include "support.h"

namespace {

using delivery_test::Fixture;

TEST(Ping, TheConfigHandedToCurl) {
  EXPECT_EQ("url = \"https://hc.example/p/0f3c/start\"\nmax-time = 10\nfail\nsilent\n"
            "show-error\n",
            delivery::ping_config("https://hc.example/p/0f3c", "start"));
  EXPECT_EQ("url = \"https://hc.example/p/0f3c/2\"\nmax-time = 10\nfail\nsilent\nshow-error\n"
            "data-binary = \"@zkping.txt\"\n",
            delivery::ping_config("https://hc.example/p/0f3c", "2", "zkping.txt"));
}

// A push monitor's address as it shows it, with an example query, loses the query; the
// subject goes in UTF-8, every byte but the unreserved ones percent-encoded.
TEST(Ping, TheConfigOfAPush) {
  struct Case {
    std::string_view address;
    int status;
    std::string subject;
    std::string_view want_url;
  };
  const Case cases[] = {
      {"https://kuma.example/api/push/Tk3?status=up&msg=OK&ping=", 0,
       "zipkopia B-1: 24\\11 status 0, all done",
       "https://kuma.example/api/push/Tk3?status=up&msg=zipkopia%20B-1%3A%2024%5C11%20status%200%2C%20all%20done"},
      {"http://127.0.0.1:3001/api/push/Tk3", 2, "a&b=c+d/e?f#g~h_i.j",
       "http://127.0.0.1:3001/api/push/Tk3?status=down&msg=a%26b%3Dc%2Bd%2Fe%3Ff%23g~h_i.j"},
      {"http://127.0.0.1:3001/api/push/Tk3", 1, "", "http://127.0.0.1:3001/api/push/Tk3?status=down&msg="},
      {"http://127.0.0.1:3001/api/push/Tk3", 3, platform::cp852("Łódź"),
       "http://127.0.0.1:3001/api/push/Tk3?status=down&msg=%C5%81%C3%B3d%C5%BA"},
  };
  for (const Case& c : cases)
    EXPECT_EQ("url = \"" + std::string(c.want_url) +
                  "\"\nmax-time = 10\nfail\nsilent\nshow-error\n",
              delivery::push_config(c.address, c.status, c.subject));
}

class PingCall : public ::testing::Test, public Fixture {};

// One push at the end, none at the start; the address stands only in the owner-only config
// while curl runs, curl runs under the settings file's command limit, and the log names the
// call by its status word alone.
TEST_F(PingCall, AKumaMonitorHearsOnceAtTheEnd) {
  common::SettingsFile ini;
  ini.ping = "http://127.0.0.1:1/api/push/secret-token";
  ini.ping_style = common::PingStyle::Kuma;
  ini.command_seconds = 90;
  delivery::check_in_start(sys, v.run, ini);
  EXPECT_TRUE(scripted.shell.commands.empty());
  std::vector<std::string> configs;
  bool body = true;
  scripted.shell.action = [&](std::string_view) {
    configs.push_back(dir.read("zkping.cfg"));
    body = dir.exists("zkping.txt");
    return delivery_test::ended(configs.size() == 1 ? 0 : 22);
  };
  delivery::check_in_end(sys, v.run, ini, 0, "all done", "the block\r\n");
  delivery::check_in_end(sys, v.run, ini, 2, "1 table left out", "the block\r\n");
  ASSERT_EQ(2u, configs.size());
  EXPECT_EQ((std::vector<int>{90, 90}), scripted.shell.limits);
  EXPECT_NE(std::string::npos, configs[0].find("secret-token?status=up&msg=all%20done\""));
  EXPECT_NE(std::string::npos, configs[1].find("secret-token?status=down&msg=1%20table"));
  EXPECT_FALSE(body);
  EXPECT_EQ((std::vector<std::string>{"check-in up: sent",
                                      "check-in down NOT sent: curl exit status 22"}),
            logged());
  for (const char* name : {"zkping.cfg", "zkping.txt", "zkpingout.txt"})
    EXPECT_FALSE(dir.exists(name)) << name;
  ini.ping.clear();
  delivery::check_in_end(sys, v.run, ini, 0, "all done", "");
  EXPECT_EQ(2u, configs.size());
}

// The style of today: ADDRESS/start, then ADDRESS/STATUS with the block, curl under the
// settings file's command limit.
TEST_F(PingCall, AHealthchecksMonitorHearsAtTheStartAndTheEnd) {
  common::SettingsFile ini;
  ini.ping = "http://127.0.0.1:1/p/tok";
  ini.command_seconds = 75;
  std::vector<std::string> configs;
  scripted.shell.action = [&](std::string_view) {
    configs.push_back(dir.read("zkping.cfg"));
    return delivery_test::ended(0);
  };
  delivery::check_in_start(sys, v.run, ini);
  delivery::check_in_end(sys, v.run, ini, 2, "subject", "the block\r\n");
  ASSERT_EQ(2u, configs.size());
  EXPECT_EQ((std::vector<int>{75, 75}), scripted.shell.limits);
  EXPECT_EQ(delivery::ping_config(ini.ping, "start"), configs[0]);
  EXPECT_EQ(delivery::ping_config(ini.ping, "2", "zkping.txt"), configs[1]);
}

// While curl runs, the address stands only in the owner-only config; afterwards no file
// of the call is left, and the log names the call without the address.
TEST_F(PingCall, TheAddressIsOnlyInAnOwnerOnlyFileWhileCurlRuns) {
  struct Case {
    platform::CommandResult result;
    std::string want;
  };
  const Case cases[] = {{delivery_test::ended(0), "check-in 2: sent"},
                        {delivery_test::ended(28), "check-in 2 NOT sent: curl exit status 28"},
                        {{.started = false}, "check-in 2 NOT sent: curl could not be started"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    scripted.shell.commands.clear();
    std::string config, body;
    mode_t mode = 0;
    scripted.shell.action = [&](std::string_view) {
      config = dir.read("zkping.cfg");
      body = dir.read("zkping.txt");
      struct stat st {};
      if (::stat((dir.path() + "/zkping.cfg").c_str(), &st) == 0) mode = st.st_mode & 0777;
      return c.result;
    };
    common::SettingsFile ini;
    ini.ping = "http://127.0.0.1:1/p/secret-token";
    delivery::ping(sys, v.run, ini, "2", "the log block\r\n");
    EXPECT_EQ(std::vector<std::string>{"curl -K zkping.cfg"}, scripted.shell.commands);
    EXPECT_NE(std::string::npos, config.find("secret-token/2\""));
    EXPECT_EQ("the log block\r\n", body);
    EXPECT_EQ(0600u, mode);
    for (const char* name : {"zkping.cfg", "zkping.txt", "zkpingout.txt"})
      EXPECT_FALSE(dir.exists(name)) << name;
    EXPECT_EQ(c.want, logged().back());
    EXPECT_FALSE(run_log.incomplete());
  }
  for (const std::string& line : logged()) EXPECT_EQ(std::string::npos, line.find("secret"));
}

TEST_F(PingCall, NoAddressNoCall) {
  delivery::ping(sys, v.run, common::SettingsFile{}, "start");
  EXPECT_TRUE(scripted.shell.commands.empty());
  EXPECT_TRUE(logged().empty());
}

// The check-in ping's files and rclone's captured output, which may name a server.
TEST_F(PingCall, FilesAKilledRunLeftAreRemoved) {
  for (const char* name : {"zkping.cfg", "zkping.txt", "zkpingout.txt", "zkrclone.txt"})
    dir.write(name, "x");
  delivery::remove_left_secrets(sys.files, v.run);
  for (const char* name : {"zkping.cfg", "zkping.txt", "zkpingout.txt", "zkrclone.txt"})
    EXPECT_FALSE(dir.exists(name)) << name;
}

}  // namespace

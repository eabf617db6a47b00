#include "delivery/ping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "delivery/ftp.h"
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

class PingCall : public ::testing::Test, public Fixture {};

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
    delivery::ping(sys, v.run, "http://127.0.0.1:1/p/secret-token", "2", "the log block\r\n");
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
  delivery::ping(sys, v.run, "", "start");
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

// The quoting that keeps settings values from running as commands.
#include <gtest/gtest.h>

#include <string>

#include "delivery/mechanisms.h"
#include "platform/platform.h"
#include "platform/scripted/scripted.h"

namespace {

struct Case {
  std::string value, want, what;
};

TEST(Quoting, ForCmd) {
  const Case cases[] = {
      {"anna@example.com", "anna@example.com", "plain address unchanged"},
      {"", "", "empty value unchanged"},
      {"C:\\ZIP\\a.zip", "C:\\ZIP\\a.zip", "backslashes alone need nothing"},
      {"a b", "^\"a b^\"", "blank"},
      {"& echo x > pwned.txt", "^\"^& echo x ^> pwned.txt^\"", "separator and redirection"},
      {"a|b<c", "^\"a^|b^<c^\"", "pipe and input redirection"},
      {"100%PATH%", "^\"100^%PATH^%^\"", "variable expansion"},
      {"(x)^!", "^\"^(x^)^^^!^\"", "grouping, escape, delayed expansion"},
      {"say \"hi\"", "^\"say \\^\"hi\\^\"^\"", "inner quotes for the argument parser"},
      {"a b\\", "^\"a b\\\\^\"", "trailing backslash doubled before the closing quote"},
      {"a\\\"b", "^\"a\\\\\\^\"b^\"", "backslash before a quote"},
      {"a\r\nb", "^\"a  b^\"", "line breaks become blanks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, platform::quote_for_cmd(c.value));
  }
}

TEST(Quoting, ForSh) {
  const Case cases[] = {
      {"anna@example.com", "anna@example.com", "plain address unchanged"},
      {"587", "587", "port unchanged"},
      {"", "", "empty value unchanged"},
      {"a b", "'a b'", "blank"},
      {"& echo x > pwned.txt", "'& echo x > pwned.txt'", "separator and redirection"},
      {"$(id)`id`;x", "'$(id)`id`;x'", "substitutions and separator"},
      {"it's", "'it'\\''s'", "single quote"},
      {"*", "'*'", "wildcard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, platform::quote_for_sh(c.value));
  }
}

TEST(Quoting, BlanksAroundAValueStayOutsideTheQuotes) {
  platform::scripted::RecordingShell shell;
  EXPECT_EQ("ftp.example.com   ", delivery::argument(shell, "ftp.example.com   "));
  EXPECT_EQ(" ^\"a^&b^\"  ", delivery::argument(shell, " a&b  "));
  EXPECT_EQ("   ", delivery::argument(shell, "   "));
  shell.sh_quoting = true;
  EXPECT_EQ("'a b'  ", delivery::argument(shell, "a b  "));
}

}  // namespace

// How a value becomes one argument of a command line, for each command interpreter the
// program may run its commands through.
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {
namespace {

// Characters cmd.exe acts on outside double quotes: command separators, redirection,
// grouping, variable expansion and its own escape character.
constexpr std::string_view kCmdMeta = "()%!^\"<>&|";
// Characters that, next to the cmd.exe ones, end or change an argument for the program's
// argument parser.
constexpr std::string_view kArgumentBreaks = " \t\r\n";

bool is_sh_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

}  // namespace

std::string quote_for_cmd(std::string_view value) {
  if (value.find_first_of(kCmdMeta) == std::string_view::npos &&
      value.find_first_of(kArgumentBreaks) == std::string_view::npos)
    return std::string(value);
  // First the argument parser's quoting: backslashes are literal except in front of a
  // double quote, where they and the quote are escaped by backslashes.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : value) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '\r' || c == '\n') c = ' ';
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  // Then cmd.exe's: a caret before each character it would act on, the quotes included,
  // so that cmd.exe never sees a quoted stretch and no caret goes unread.
  std::string line;
  for (char c : quoted) {
    if (kCmdMeta.find(c) != std::string_view::npos) line.push_back('^');
    line.push_back(c);
  }
  return line;
}

std::string quote_for_sh(std::string_view value) {
  bool plain = true;
  for (char c : value) plain = plain && is_sh_plain(c);
  if (plain) return std::string(value);
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

}  // namespace platform

/*
 * Gathers small text, name and file helpers shared across the program. Case changes touch ASCII
 * letters only, and chars() counts from 1. write_whole writes under temp_name(name), and only a
 * file whose write and flush both succeed replaces name.
 */
#include "common/helpers.h"

#include <charconv>
#include <cstdio>

namespace common {

bool FILE_X(platform::Files& files, std::string_view name) {
  // Tries three spellings: spaces removed in upper case, then in lower case, then the name as
  // given in upper case; true when any one exists.
  const std::string squeezed = USUN_SPACJE(name);
  return files.exists_file(upper(squeezed)) || files.exists_file(lower(squeezed)) ||
         files.exists_file(upper(name));
}

std::string USUN_SPACJE(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out.push_back(c);
  return out;
}

std::string STR2(long n) {
  // Only 1 to 99 get two digits (7 gives "07"); 0, negatives and 100 or more all give "00".
  if (n <= 0 || n > 99) return "00";
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02ld", n);
  return buf;
}

bool is_empty_text(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string trim(std::string_view text) {
  // Only spaces are cut here, while is_empty_text also counts tabs and line ends as blank.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string pad(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string chars(std::string_view text, std::size_t from, std::size_t to) {
  // from and to count from 1 and include both ends; a to past the end is cut by substr, so
  // chars("hello", 2, 9) gives "ello".
  if (from < 1 || from > text.size() || to < from) return {};
  return std::string(text.substr(from - 1, to - from + 1));
}

std::string temp_name(std::string_view final_name) {
  return std::string(final_name) + std::string(kTempSuffix);
}

bool is_temp_name(std::string_view name) {
  // The name's ending is upper-cased before it is compared with kTempSuffix; a name no longer than
  // the suffix never counts.
  return name.size() > kTempSuffix.size() &&
         upper(name.substr(name.size() - kTempSuffix.size())) == kTempSuffix;
}

platform::OsError write_whole(platform::Files& files, const std::string& name,
                              std::string_view text) {
  return write_whole(files, name,
                     [text](platform::File& f) { return f.write(text.data(), text.size()); });
}

platform::OsError write_whole(platform::Files& files, const std::string& name,
                              const std::function<platform::OsError(platform::File&)>& write) {
  const std::string temp = temp_name(name);
  platform::Opened opened = files.open(temp, platform::OpenMode::CreateNew);
  platform::OsError error = opened.error;
  // The flush runs only after a successful write, and the file is closed before replace() moves it
  // over name.
  if (opened.file && !(error = write(*opened.file))) error = opened.file->flush();
  opened.file.reset();
  if (!error) error = files.replace(temp, name);
  // After any failure of open, write, flush or replace, the temporary file is removed and the
  // first error returned.
  if (error) (void)files.remove(temp);
  return error;
}

std::string dos_error(int code) {
  // Zero gives empty text; 5 gives " (DOS Error 5)".
  return code ? " (DOS Error " + std::to_string(code) + ")" : std::string();
}

std::string_view not_a_file_text(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::Folder: return "a folder, not a file";
    case platform::EntryKind::Pipe: return "a FIFO, not a file";
    case platform::EntryKind::Device: return "a device, not a file";
    case platform::EntryKind::Link: return "a symbolic link, not followed";
    default: return "not a regular file";
  }
}

std::string date_text(const platform::DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t.day, t.month, t.year);
  return buf;
}

std::string time_text(const platform::DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

std::optional<std::vector<std::string_view>> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    // Text whose last line has no line feed is refused whole; empty text gives an empty list.
    if (lf == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::vector<std::string_view> words(std::string_view line, std::size_t count) {
  std::vector<std::string_view> out;
  // The last of count pieces keeps the rest of the line: words("a b c", 2) gives "a" and "b c";
  // two blanks in a row give an empty word.
  while (out.size() + 1 < count) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) break;
    out.push_back(line.substr(0, blank));
    line.remove_prefix(blank + 1);
  }
  out.push_back(line);
  return out;
}

bool whole_number(std::string_view text, long long& out) {
  // At most 15 digits always fits a long long, so from_chars cannot overflow; signs are refused.
  if (text.empty() || text.size() > 15) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return true;
}

}  // namespace common

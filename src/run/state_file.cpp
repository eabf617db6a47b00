#include "run/state_file.h"

#include <charconv>

#include "common/file_read.h"

namespace run {

std::optional<StateLines> state_lines(std::string_view text, std::string_view header) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;  // cut short
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  if (lines.size() < 2 || lines.front() != header) return std::nullopt;
  const auto end = state_words(lines.back(), 2);
  StateLines out;
  if (end.size() != 2 || end[0] != "end" || !state_number(end[1], out.end_count))
    return std::nullopt;
  out.lines.assign(lines.begin() + 1, lines.end() - 1);
  return out;
}

std::string state_text(std::string_view header, const std::vector<std::string>& lines,
                       std::size_t end_count) {
  std::string text = std::string(header) + "\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text + "end " + std::to_string(end_count) + "\r\n";
}

std::vector<std::string_view> state_words(std::string_view line, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) break;
    out.push_back(line.substr(0, blank));
    line.remove_prefix(blank + 1);
  }
  out.push_back(line);
  return out;
}

bool state_number(std::string_view text, long long& out) {
  if (text.empty() || text.size() > 15) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return true;
}

std::optional<std::string> read_state_file(platform::Files& files, const std::string& name,
                                           std::size_t limit, bool* missing) {
  platform::Opened opened = files.open(name, platform::OpenMode::Read);
  if (missing)
    *missing = !opened.file && (opened.error.code == platform::kFileNotFound ||
                                opened.error.code == platform::kPathNotFound);
  if (!opened.file) return std::nullopt;
  std::string text;
  if (common::read_text(*opened.file, limit, text) || text.size() > limit) return std::nullopt;
  return text;
}

}  // namespace run

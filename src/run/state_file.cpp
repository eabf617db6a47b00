/*
 * Builds and reads back the small CRLF state files. state_text writes the header, the lines and an
 * "end N" line. state_lines refuses any text not shaped that way. read_state_file loads a file's
 * text up to a byte limit.
 */
#include "run/state_file.h"

#include "common/file_read.h"
#include "common/helpers.h"

namespace run {

std::optional<StateLines> state_lines(std::string_view text, std::string_view header) {
  const auto split = common::text_lines(text);
  // common::text_lines gives nothing when the last line has no break, so a file cut off while it
  // was written is refused.
  if (!split) return std::nullopt;  // cut short
  const std::vector<std::string_view>& lines = *split;
  // Both the header line and the end line must be there; a file holding only those two yields an
  // empty list.
  if (lines.size() < 2 || lines.front() != header) return std::nullopt;
  const auto end = common::words(lines.back(), 2);
  StateLines out;
  if (end.size() != 2 || end[0] != "end" || !common::whole_number(end[1], out.end_count))
    return std::nullopt;
  // The views point into `text`, which must outlive the result.
  out.lines.assign(lines.begin() + 1, lines.end() - 1);
  return out;
}

std::string state_text(std::string_view header, const std::vector<std::string>& lines,
                       std::size_t end_count) {
  std::string text = std::string(header) + "\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text + "end " + std::to_string(end_count) + "\r\n";
}

std::optional<std::string> read_state_file(platform::Files& files, const std::string& name,
                                           std::size_t limit, bool* missing) {
  platform::Opened opened = files.open(name, platform::OpenMode::Read);
  if (missing)
    *missing = !opened.file && (opened.error.code == platform::kFileNotFound ||
                                opened.error.code == platform::kPathNotFound);
  if (!opened.file) return std::nullopt;
  std::string text;
  // A failed read and a text longer than `limit` are refused alike, so an oversized file reads as
  // damaged.
  if (common::read_text(*opened.file, limit, text) || text.size() > limit) return std::nullopt;
  return text;
}

}  // namespace run

// The small state files of the run (the re-check's rotation in the backup folder, the
// retention records in the data directory): text of CRLF lines, a header line first and
// an "end COUNT" line last, written whole or not at all (common::write_whole) and read
// back only when whole and sound, so that a file cut short or damaged is never taken for
// a shorter one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace run {

/// A state file's lines between its header and its end line, and the count its end line
/// gives (the caller knows what it counts).
struct StateLines {
  std::vector<std::string_view> lines;
  long long end_count = 0;
};

/// The lines of a state file's text that begins with `header`; nothing when the text is
/// cut short (no line break after its last line), has another header or no "end N" line
/// last.
std::optional<StateLines> state_lines(std::string_view text, std::string_view header);

/// The text of a state file: `header`, the lines, then "end " and `end_count`. Its lines
/// split into words with common::words and their numbers read with common::whole_number.
std::string state_text(std::string_view header, const std::vector<std::string>& lines,
                       std::size_t end_count);

/// The text of the state file `name`; nothing when it cannot be opened or read, or is
/// longer than `limit` bytes. `missing` tells whether nothing at all stands under the name (a folder or
/// anything else that cannot be read as the file is not missing).
std::optional<std::string> read_state_file(platform::Files& files, const std::string& name,
                                           std::size_t limit, bool* missing = nullptr);

}  // namespace run

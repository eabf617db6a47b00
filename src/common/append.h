// Adding text to the end of a file that other runs add to as well (the run log,
// error.log): the one way the program appends.
//
// The file is held exclusively while it is written, and created when missing but never
// emptied. Another program that holds it for a moment (a run writing its line, a viewer
// reading it) is waited for: tries 10 ms apart, about a second in all. The text goes at the real end of the file as it is while
// held, and goes in whole or not at all: a write that fails halfway is cut away again.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace common {

/// Opens a file for appending as above; the error of the last try when it cannot.
platform::Opened open_to_append(platform::Files& files, std::string_view name);

/// Writes text at `end`, the length of the open file: all of it, or on failure nothing
/// (the file is cut back to `end`) and the write's error.
platform::OsError write_at_end(platform::File& file, std::uint64_t end, std::string_view text);

/// Both: the text added at the end of the file.
platform::OsError append_text(platform::Files& files, std::string_view name,
                              std::string_view text);

}  // namespace common

// Reading a given number of bytes from an open file: a read may give fewer bytes than
// asked for before the file ends, so every part of the program that needs n bytes reads
// through these.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace common {

/// Reads n bytes at the file's position, fewer only where the file ends; `got` tells how
/// many.
platform::OsError read_up_to(platform::File& f, void* buffer, std::size_t n,
                             std::size_t& got);

/// Reads exactly n bytes; false on a read error or where the file ends before them.
bool read_fully(platform::File& f, void* buffer, std::size_t n);

/// Reads a small text file from its position to its end, but never more than limit + 1
/// bytes: a text longer than limit is cut there, one byte past it, so that the caller can
/// tell. On a read error `text` holds what was read before it.
platform::OsError read_text(platform::File& f, std::size_t limit, std::string& text);

}  // namespace common

// A table that changes while the program reads it: an open file that, once the reading has
// come to a given offset, has its file on disk cut short, grown or given a new time, or
// itself ends early or gives more bytes than the file holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/forwarding_files.h"

namespace changing {

enum class Change {
  EndsEarly,  ///< the reads end at the offset; the file on disk stays as it was
  GivesMore,  ///< the reads go on after the end, 64 MiB more; the file stays as it was
  CutShort,   ///< the file on disk loses its last 1000 bytes
  Grown,      ///< 1000 bytes are appended to the file on disk
  Retimed,    ///< the file's first byte is rewritten and its time put an hour on
};

const char* name(Change c);

/// As `at`: the change is made at the read that finds the end of the file.
constexpr std::uint64_t kAtEnd = ~std::uint64_t{0};

/// Wraps `file`, open on the file at `path` (for the changes made on disk), to make
/// `change` once the reading reaches `at`. Bytes read past the end are added to `*more`.
std::unique_ptr<platform::File> changing(std::unique_ptr<platform::File> file,
                                         std::string path, Change change, std::uint64_t at,
                                         std::uint64_t* more = nullptr);

}  // namespace changing

// Reading an archive back from disk: the end record and central directory that an append
// starts from, and the check of a finished archive, entry by entry, against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_format.h"
#include "platform/platform.h"

namespace archive {

/// What an archive ends with: the end record and its bytes (with the comment), and the
/// central directory as bytes and as entries.
struct Directory {
  zip::EndRecord end;
  std::vector<std::uint8_t> central;
  std::vector<std::uint8_t> end_bytes;
  std::vector<zip::Entry> entries;
};

/// Reads the directory of an open archive. False when the file is not an archive this
/// program can read (no end record, a directory that does not add up, a read error).
bool read_directory(platform::File& file, Directory& out);

/// The outcome of reading a finished archive back.
struct Verification {
  bool verified = false;
  std::string problem;       ///< why it is not verified: the entry's stored name and what failed
  std::size_t entries = 0;   ///< as the central directory counts them
  std::uint64_t bytes = 0;   ///< length of the archive file
};

/// Reads the archive `archive` back from disk, through its central directory and with
/// nothing of the writer's state, and checks every entry: the local header agrees with
/// the central one; the data, decrypted with `password` where the entry is encrypted and
/// inflated where it is deflated, has the CRC-32 and both sizes the headers give; an
/// encrypted entry's data descriptor agrees too. Stops at the first entry that fails.
/// With `threads` above 1, long entries are read and decrypted on a second thread while
/// the caller inflates; the outcome is the same.
Verification verify_archive(platform::Files& files, std::string_view archive,
                            std::string_view password, unsigned threads);

}  // namespace archive

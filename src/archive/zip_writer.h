// The ZIP archive writer: adds one file to an archive per call, creating the archive when
// there is none yet.
//
// Invariant: after every call the archive file is a complete ZIP archive. A call that
// appends writes the new entry where the old central directory began and then the whole
// central directory and end record anew; every earlier byte stays where it was. When a
// write fails part-way (a full disk, an I/O error), the archive is put back exactly as it
// was before the call; an archive the call created is left as the empty 22-byte archive,
// or removed if even that cannot be written.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace archive {

/// Fills a buffer with random bytes: the ten random bytes of each encryption header.
using RandomBytes = std::function<void(std::span<std::uint8_t>)>;

/// The system's random source (std::random_device).
RandomBytes system_random();

/// Called with the file's path before the file is added.
using Progress = std::function<void(std::string_view)>;

/// ZIP_ADD_FILE: adds the file `file` to the archive `archive` as one entry.
///  - level: deflate level 1-9, or 0 to store; files shorter than 5 bytes are stored.
///  - overwrite: true starts a new archive; false appends to an existing one.
///  - password: empty text stores the entry unencrypted; otherwise it is encrypted with
///    the traditional PKWARE encryption (except a file of length 0, which never is).
///  - keep_path: store the entry under its path rather than its bare name;
///    keep_drive: let a drive prefix stay in the name.
///  - random: source of the encryption header's random bytes; empty: system_random().
/// Answers false when the archive cannot be opened or created, when an existing file is
/// not an archive this writer can read (it is left untouched), or when writing it failed
/// (it is left as before the call). Answers true otherwise, also when the file was not
/// added: missing, the archive itself, unreadable, too large for the 32-bit fields, or the
/// archive already full (65535 entries). The archive file is held exclusively during the
/// call; the source file is read with full sharing.
bool ZIP_ADD_FILE(platform::Files& files, std::string_view archive, std::string_view file,
                  int level, const Progress& progress, bool overwrite,
                  std::string_view password, bool keep_path, bool keep_drive,
                  const RandomBytes& random = {});

}  // namespace archive

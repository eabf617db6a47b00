// Reading an archive back from disk: the end record and central directory that an append
// starts from, and the check of a finished archive, entry by entry, against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/byte_sight.h"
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

/// What the builder meant an archive to hold, to check the archive against.
struct Intended {
  /// The central directory the archive held before the builder added to it (empty for an
  /// archive it began). It must lead the directory byte for byte; its entries were written
  /// by whoever wrote them and need only be sound.
  std::vector<std::uint8_t> found;
  /// The stored name of every entry, in order: those found, then those added.
  std::vector<std::string> names;
  /// The deflate level the entries were added at (AddOptions::level).
  int level = 8;
};

/// Makes the sight that looks at an entry's inflated bytes and judges them; null for an
/// entry nobody looks at. Called on any of the check's threads.
using EntrySights = std::function<std::unique_ptr<EntrySight>(const zip::Entry&)>;

/// Entries whose records are at most this long are checked in memory on worker threads.
constexpr std::uint64_t kHeldRecordMost = 1024 * 1024;

/// Reads the archive `archive` back from disk, through its central directory and with
/// nothing of the writer's state, and checks it. It is read from the device
/// (OpenMode::ReadFromDevice), not from the system's cache, so the caller flushes a file
/// it has just written before it asks. The end record, and every central and
/// local header this program wrote, are byte for byte what its writer writes for the
/// values they hold (versions, disk numbers, attributes, no extra field, no comment), with
/// the flags that go with the method and the password (an entry is encrypted when there
/// is a password and it is not empty). For every entry: the local header agrees with the
/// central one; the data, decrypted with `password` where the entry is encrypted and
/// inflated where it is deflated, has the CRC-32 and both sizes the headers give; an
/// encrypted entry's data descriptor agrees too. With `intended`, the entries and their
/// names are those meant, in order, and the flags those of its level; without it, every
/// entry counts as written by this program, at any level. Stops at the first fault.
///
/// With `threads` above 1 the caller reads the archive in one pass in directory order. An
/// entry whose record (local header to data descriptor) lies before the central directory
/// and is at most kHeldRecordMost bytes long is read whole into memory and checked from
/// there on one of `threads` worker threads; a longer one is read and checked by a worker
/// on the archive opened once more (OpenMode::ReadFromDevice), so that long entries are
/// inflated side by side, each byte still read once; when the archive cannot be opened
/// again, the caller checks it on its own file as with one thread, its data read and
/// decrypted on a second thread. At most 2 x threads entries are held (read and not yet
/// taken out in order), so at most 2 x threads x kHeldRecordMost bytes of records, and
/// 2 x threads files open, whatever the archive. No entry is read once one has failed.
/// The outcome is the same for any number of threads: the first entry in order that
/// fails, and what fails.
///
/// With `sights`, each entry's bytes, as they are inflated for the CRC, are also shown to
/// the sight made for it, which judges the entry once its data proved whole and sound; its
/// problem fails the entry as any other would (the re-check's look at old copies' tables).
Verification verify_archive(platform::Files& files, std::string_view archive,
                            std::string_view password, unsigned threads,
                            const Intended* intended = nullptr,
                            const EntrySights& sights = {});

/// Reads an archive that another writer may have made (or an older version of this
/// program) back as a reader judges it: the end record and central directory readable and
/// consistent, every entry's local header agreeing with its central one (a streamed
/// entry's CRC-32 and sizes may be 0 there and given in its data descriptor, with or
/// without the descriptor's signature), its extra field whole, its data decrypted with
/// `password` and inflated to the CRC-32 and sizes the headers give. Versions, attributes,
/// extra fields and comments may be anything a writer puts there. Threads and `sights` as
/// for verify_archive.
Verification verify_as_reader(platform::Files& files, std::string_view archive,
                              std::string_view password, unsigned threads,
                              const EntrySights& sights = {});

/// The CRC-32 and length of a whole file; false when it cannot be opened or read.
bool file_crc32(platform::Files& files, std::string_view name, std::uint32_t& crc,
                std::uint64_t& bytes);

}  // namespace archive

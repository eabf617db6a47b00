// The ZIP archive writer: ArchiveWriter adds files to an archive one after another and
// writes its central directory once, at the end; ZIP_ADD_FILE adds one file per call,
// creating the archive when there is none yet.
//
// Invariant of ZIP_ADD_FILE: after every call the archive file is a complete ZIP archive.
// A call that appends writes the new entry where the old central directory began and then
// the whole central directory and end record anew; every earlier byte stays where it was.
// When a write fails part-way (a full disk, an I/O error), the archive is put back exactly
// as it was before the call; an archive the call created is left as the empty 22-byte
// archive, or removed if even that cannot be written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/block_deflate.h"
#include "archive/byte_sight.h"
#include "platform/platform.h"

namespace archive {

/// Fills a buffer with random bytes: the ten random bytes of each encryption header.
using RandomBytes = std::function<void(std::span<std::uint8_t>)>;

/// The system's random source (std::random_device).
RandomBytes system_random();

/// What the writer tells its caller while it works, on the caller's thread. Either member
/// may be empty.
struct Progress {
  /// First thing in a call, before the archive is opened: the path as given.
  std::function<void(std::string_view path)> start;
  /// `done` of the file's `total` bytes (its length when opened) are compressed and
  /// written; after every block of the file, the last time with done == total. Not called
  /// for an empty file.
  std::function<void(std::string_view path, std::uint64_t done, std::uint64_t total)> bytes;
};

/// Why a file did not go into the archive.
enum class NotAdded {
  None,             ///< it did
  Missing,          ///< no regular file of that name
  IsArchive,        ///< the name is the archive's own
  Link,             ///< a symbolic link (a reparse point): never followed
  Folder,           ///< a folder of that name
  Pipe,             ///< a FIFO of that name
  Device,           ///< a device of that name
  NotAFile,         ///< something else that is no regular file (a socket)
  Unreadable,       ///< it cannot be opened for reading (os_error: 32 held, 5 denied, ...)
  TooLarge,         ///< 4 GiB or larger: beyond the format's 32-bit sizes
  NameTooLong,      ///< the entry name is longer than the format holds
  ArchiveFull,      ///< the archive holds the most entries it may
  ArchiveTooLarge,  ///< the archive would grow to 4 GiB or more
  ReadError,        ///< reading it failed part-way (os_error)
  Changed,          ///< its length or time changed while it was read, at every try
  NoMemory,         ///< the memory to compress it could not be had
  WriteError,       ///< writing the archive failed (os_error; 112: the disk is full)
  ArchiveUnusable,  ///< the archive cannot be opened or created, or is no archive this
                    ///< writer can append to (os_error when the system gave one)
};

/// The reason in a few words, as the run log and the alert show it ("4 GiB or larger").
std::string_view not_added_text(NotAdded reason);

/// The answer of ZIP_ADD_FILE. As a logical value: false when the archive could not be
/// opened, created or finished (ArchiveUnusable, WriteError), true otherwise, also when
/// the file was not added.
struct AddResult {
  NotAdded not_added = NotAdded::None;
  int os_error = 0;  ///< the system's error number behind not_added, 0 when there is none
  /// An entry added: the file's bytes, and the bytes its data takes in the archive
  /// without the encryption header (deflated, or stored).
  std::uint64_t size = 0, deflated = 0;
  bool added() const { return not_added == NotAdded::None; }
  explicit operator bool() const {
    return not_added != NotAdded::ArchiveUnusable && not_added != NotAdded::WriteError;
  }
};

struct TableAhead;

/// How ZIP_ADD_FILE adds a file. The defaults are what the archive builder uses.
struct AddOptions {
  /// Deflate level 1-9, or 0 to store; files shorter than 5 bytes are always stored.
  int level = 8;
  /// True starts a new archive; false appends to an existing one.
  bool overwrite = false;
  /// Empty text stores the entry unencrypted; otherwise it is encrypted with the
  /// traditional PKWARE encryption (except a file of length 0, which never is).
  std::string_view password;
  /// Store the entry under its path rather than its bare name.
  bool keep_path = true;
  /// Let a drive prefix stay in the name.
  bool keep_drive = false;
  /// Source of the encryption header's random bytes; empty: system_random().
  RandomBytes random;
  Progress progress;
  /// Threads that compress a file of kBlockDeflateFrom bytes or more, block by block;
  /// the archive's bytes are the same for any number.
  unsigned threads = 1;
  /// Asked before each allocation of deflate's memory, from the threads that compress
  /// (tests answer false to make one fail); empty: always allowed.
  std::function<bool()> may_allocate;
  /// The pool that deflates the blocks of a file of kBlockDeflateFrom bytes or more,
  /// ahead of the other work it holds (the tables read ahead); null: a pool of `threads`
  /// threads of the call's own. Its level must be `level`.
  DeflatePool* pool = nullptr;
  /// The file read (and, unless it could not be read, deflated) ahead of the call by
  /// read_ahead(): its answer, or its bytes in place of reading the file; null: the call
  /// reads the file itself.
  const TableAhead* ahead = nullptr;
  /// Shown the file's bytes as they are read for the entry, on the caller's thread (the
  /// bytes of a table read ahead, when it is written); null: nobody looks.
  ByteSight* sight = nullptr;
};

/// A file read whole ahead of its ZIP_ADD_FILE call, so that it can be deflated on
/// another thread meanwhile.
struct TableAhead {
  /// None: the file was read whole and its length and time did not change meanwhile;
  /// otherwise why it cannot be added, as ZIP_ADD_FILE would answer (os_error with it).
  NotAdded why = NotAdded::None;
  int os_error = 0;
  platform::FileInfo at_open;  ///< its length and time, before it was read
  /// `in`: the bytes read, given whole to deflate; `out`, `crc`: once compressed.
  DeflateBlock block;
};

/// Reads the file `file` for ZIP_ADD_FILE with `options`, ahead of that call, under the
/// same rules (a file that changes while it is read is read again, three times in all);
/// the file is open only while it is read. Null for a file the call has to read itself:
/// one that is stored rather than deflated, or one of kBlockDeflateFrom bytes or more,
/// which is deflated in blocks as it is read. The block is left for the caller to
/// compress (DeflatePool).
std::unique_ptr<TableAhead> read_ahead(platform::Files& files, std::string_view file,
                                       const AddOptions& options);

/// An archive written entry by entry. The archive file is open (held exclusively) from the
/// writer's start to its end, and its central directory is held in memory: the one the
/// archive had (its headers kept byte for byte), then a header per entry added; close()
/// writes it once with the end record. So each entry costs its own bytes only, however
/// many came before it, and only the directory is held, never the entries' data. Between
/// the first add() and close() the file is no complete archive: what is built this way
/// goes under a temporary name, and takes its own once it is closed and checked. The
/// entries' bytes are those ZIP_ADD_FILE writes, one call per file.
class ArchiveWriter {
 public:
  /// Opens `archive` to add to (its directory read once), or creates it: with
  /// `overwrite`, or when there is no file of that name. With `from` (an archive, not
  /// `archive`), `archive` is made new with the entries of `from`, to add to; when there
  /// is no file `from`, it is begun empty.
  ArchiveWriter(platform::Files& files, std::string_view archive, bool overwrite,
                std::string_view from = {});
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  /// False when the archive could not be opened or created (failure() says why).
  bool open() const { return file_ != nullptr; }
  const AddResult& failure() const { return failure_; }
  /// Adds `file` as the next entry, under ZIP_ADD_FILE's rules, and answers as it does
  /// (failure() while the archive is not open). A file that does not go in leaves no
  /// entry; the bytes it may have left after the last entry are written over by the next
  /// one or cut off by close().
  AddResult add(std::string_view file, const AddOptions& options);
  /// Makes room in the directory held for `entries` more entries whose names take about
  /// `name_bytes` in all, so that it is not grown again and again as they come.
  void reserve(std::size_t entries, std::size_t name_bytes);
  /// Writes the central directory and the end record after the last entry and cuts the
  /// file after them.
  platform::OsError close();
  /// Takes the last entry added out again: the next one goes where it began.
  void drop_last();
  /// Puts the archive back as it was opened: the directory found written again where it
  /// was and the file cut after it; one created is left as the empty archive, or removed
  /// when even that cannot be written. False when that failed.
  bool restore();
  bool created() const { return created_; }
  /// Whether any byte of the archive was written.
  bool touched() const { return touched_; }

 private:
  void copy_entries(std::string_view from);

  platform::Files& files_;
  std::string name_;
  std::string upper_name_;  // as the names of the files added are held against it
  std::unique_ptr<platform::File> file_;
  AddResult failure_;
  bool created_ = false;
  bool touched_ = false;
  std::uint64_t end_ = 0;       // where the next entry goes: the end of the last one
  std::size_t count_ = 0;       // entries, those found included
  std::vector<std::uint8_t> central_;  // the directory found, then a header per entry
  std::vector<std::uint32_t> added_;   // where each added entry's header begins in central_
  std::size_t found_ = 0;              // bytes of central_ that were found
  std::uint64_t found_at_ = 0;         // where the directory found began
  std::vector<std::uint8_t> found_end_;  // the end record found, with its comment
  std::vector<std::uint8_t> in_, out_;   // read and write buffers, kept from entry to entry
};

/// ZIP_ADD_FILE: adds the file `file` to the archive `archive` as one entry.
/// Only a regular file is taken: a symbolic link is left out, not followed, and a folder,
/// a FIFO or a device under the name is left out as what it is. A file whose
/// length or modification time changes while it is read, or that gives other than its
/// length at open, is read again, three times in all; one that changes at every try is
/// left out (Changed) rather than stored torn. The answer says whether the file was
/// added, and why not. An existing file that is not an archive
/// this writer can read is left untouched; an archive whose writing failed is left as
/// before the call. The archive file is held exclusively during the call; the source file
/// is read with full sharing.
AddResult ZIP_ADD_FILE(platform::Files& files, std::string_view archive, std::string_view file,
                       const AddOptions& options = {});

}  // namespace archive

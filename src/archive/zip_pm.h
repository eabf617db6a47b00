// The archive builder: one archive set made of the matching tables of one folder.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "archive/block_deflate.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "common/run_vars.h"
#include "platform/platform.h"

namespace archive {

/// What the builder asks and tells the run about faults it meets. Either member may be
/// empty: a table is then left out at once, and a failed check is only logged.
struct BuildFaults {
  /// A table did not go into the archive (why: the writer's answer). True tries the table
  /// again; false goes on without it.
  std::function<bool(std::string_view path, const AddResult& why)> left_out;
  /// The finished archive, read back, failed its check; it will not be delivered.
  std::function<void(std::string_view archive, const Verification& check)> not_verified;
};

/// Why a table is not in the archive, in a few words (the system's error number apart):
/// "held by another program", "4 GiB or larger", "disk full", ...
std::string reason_words(const AddResult& why);

/// One archive set: the archive and the tables that go into it.
struct ArchiveSet {
  std::string_view archive;
  /// The tables' folder; empty text: the data directory.
  std::string_view folder;
  std::string_view mask;
  /// 0 builds the archive afresh; any other, or none, adds to it.
  std::optional<int> mode;
};

/// Who looks at the tables as the builder reads them; either member may be empty.
struct TableCalls {
  /// Asked before each table is added (again for each try): the sight its bytes are
  /// shown to as they are read (ZIP_ADD_FILE's AddOptions::sight); null: none.
  std::function<ByteSight*(std::string_view path)> sight;
  /// A table that went in: its bytes and the bytes of its data in the archive
  /// (AddResult::size, deflated).
  std::function<void(std::string_view path, std::uint64_t size, std::uint64_t deflated)> added;
};

/// What the builder tells and asks its caller; every member may be empty.
struct BuildCalls {
  Progress progress;
  /// The encryption headers' random bytes; empty: the system's random source.
  RandomBytes random;
  BuildFaults faults;
  TableCalls tables;
};

/// ZIP_PM ("ZIP pliki miesiaca": zip the month's files): lists the regular files of
/// `set.folder` matching `set.mask` (the data directory itself when the folder is empty
/// text) and adds them, in listing order, to the archive `set.archive` with the password
/// v.ZIP_HASLO, telling `calls.progress` about each (its `start` comes before anything is
/// done with the file; the backup run prints the path there). A listing of fewer than two
/// files builds nothing (counted before the filter below). For the data directory only
/// the shared tables are taken: paths that, upper-cased, begin with NOR.DBF, WYR.DBF or
/// FIRMA.DBF.
///
/// The archive is built under its temporary name (common::temp_name) by one ArchiveWriter:
/// mode 0 begins it empty, any other mode, or none, from a copy of the entries of the
/// archive of that name. An existing archive of the name stays until the new one, checked,
/// replaces it (only a listing of fewer than two files removes it at once, with mode 0).
/// A table that does not go in is put to calls.faults.left_out, and when it stays out it
/// is logged as left out (the run then ends with status 2). The central directory is
/// written once, after the last table; when it cannot be written (a full disk), the last
/// table is taken out again and goes the same way, as if its own writing had failed. The finished archive
/// is read back from disk and checked entry by entry, flushed, and only then given its
/// name; the run log tells its entries, bytes and `verified` or `NOT verified` with the
/// reason. An archive that fails on the way (nothing written into it, not verified, its
/// name held by another program) is logged, recorded as not verified in the run's record
/// (common::record_archive) and is not delivered.
///
/// With v.threads above 1, the tables below kBlockDeflateFrom bytes are read ahead of the
/// writer (read_ahead(), on the caller's thread, one file open at a time and only while it
/// is read) and deflated whole on v.threads worker threads while the writer encrypts and
/// writes the entries before them, in order; larger tables are deflated in blocks as they
/// are written (block_deflate). Tables are read ahead (and held until written; past a large
/// table, the small ones after it) while those held take fewer than (2 x v.threads - 1) x
/// kBlockDeflateFrom bytes and number fewer than 64 x v.threads, so the bytes read and
/// held stay below 2 x v.threads x kBlockDeflateFrom, and with their deflated bytes below
/// about twice that (2 MiB per thread), whatever the number and the size of the tables.
/// The blocks of a larger table are deflated on the same threads, ahead of the tables read
/// ahead, and held as block_deflate says (2 x v.threads + 2 blocks). The archive's bytes,
/// the entries' order and what `calls.progress` hears are the same for any number of
/// threads. calls.tables sees each table's bytes as they are read for its entry, from
/// memory (no second read), one table at a time, in order.
void ZIP_PM(platform::Files& files, common::RunVars& v, const ArchiveSet& set,
            const BuildCalls& calls = {});

}  // namespace archive

// What retention remembers from night to night, in ZIPKOPIA.RET in the data directory:
// which archives were made on suspect nights (tables that looked damaged), since when the
// nights have been suspect, which copies in the backup folder this data directory put
// there (name, size and CRC-32 of the whole file, so that a copy of another office or one
// written over is never taken for ours), and which copies failed their last re-check (a
// second place for the names the re-check's own state file keeps).
//
// Retention writes the file each night, whole or not at all: tonight's copies, whether
// tonight is suspect, and the failed copies as tonight's re-check found them (a re-check
// reads every copy known bad each night, so what it found is the whole list). A missing file on a sound night is the first
// night of the records: the archives from before count as made on sound nights, and no
// copy in the backup folder is ours. A damaged file, or a missing one on a suspect night,
// leaves retention unsure of every archive made before tonight: those are kept from then
// on (unknown_before) until they are removed by hand.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/run_context.h"
#include "platform/platform.h"

namespace run {

/// The records' file, in the data directory.
constexpr std::string_view kRecordsName = "ZIPKOPIA.RET";

/// A copy this data directory put in the backup folder.
struct CopyMade {
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;  ///< CRC-32 of the whole file
  bool operator==(const CopyMade&) const = default;
};

struct RetentionRecords {
  /// Stamp (yyyymmddhhmm) of the first of the suspect nights that lead up to the last
  /// night; empty when the last night was sound.
  std::string suspect_since;
  /// Archives stamped before this (yyyymmddhhmm) are of nights the records lost: kept.
  std::string unknown_before;
  std::set<std::string> suspect;           ///< archives made on suspect nights
  std::map<std::string, CopyMade> copies;  ///< copies this data directory made, by name
  std::set<std::string> failed;            ///< copies whose last re-check failed
  bool operator==(const RetentionRecords&) const = default;
};

/// The file's text: a header line, then "suspect-since STAMP", "unknown-before STAMP"
/// (each when set), "suspect NAME", "copy BYTES CRC NAME" (CRC as 8 hex digits),
/// "failed NAME", and "end COUNT" with the count of lines between.
std::string records_text(const RetentionRecords& records);
/// The records in a file's text; nothing when the text is not whole and sound.
std::optional<RetentionRecords> parse_records(std::string_view text);

/// The records of the data directory; nothing when they are missing or damaged.
std::optional<RetentionRecords> read_records(platform::Files& files);

/// The records of the data directory, as tonight (stamp yyyymmddhhmm, suspect or not)
/// must take them: empty when the file is missing on a sound night; when it is damaged, or
/// missing on a suspect night, empty but for unknown_before = tonight, with a warning.
RetentionRecords load_records(platform::Files& files, const common::RunContext& run,
                              std::string_view tonight, bool suspect);

/// Writes the records whole; false, with a warning, when they cannot be written.
bool save_records(platform::Files& files, const common::RunContext& run,
                  const RetentionRecords& records);

}  // namespace run

// The ledger of the tables: what the last good night saw of each table it archived (is it
// a dBASE table, its size, records and how well it compressed), and which tables each
// recent archive holds with their record counts. Tonight's tables are judged against it
// (suspect_tables): a night on which tables look damaged is a suspect night, and it never
// becomes the baseline. The ledger lives in the data directory as ZIPKOPIA.TAB, a small
// text file written whole or not at all; a missing or damaged one only means that there
// is no baseline tonight.
//
// This file holds the values, the file's text and the rules, all without I/O.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_record.h"

namespace run {

constexpr std::string_view kLedgerName = "ZIPKOPIA.TAB";

/// What the ledger keeps of one table on one night.
struct TableMark {
  bool dbase = false;
  std::uint64_t size = 0;
  std::uint32_t records = 0;   ///< as the header counts them (dBASE tables only)
  std::uint32_t deleted = 0;   ///< of those, marked deleted
  std::uint64_t deflated = 0;  ///< bytes of its data in the archive
  std::uint32_t live() const { return records - deleted; }
  bool operator==(const TableMark&) const = default;
};

/// One archive's tables: path (as archived, e.g. 24\11\kontrah.dbf) -> its record count,
/// or nothing when it was not a dBASE table. Read back from the file, its entries may
/// instead stay the text of their lines ("entry RECORDS|- PATH", each ended by CR LF),
/// checked but not taken apart, to be written again as they are.
struct ArchiveMark {
  std::string name;
  std::map<std::string, std::optional<std::uint32_t>> entries;
  std::string lines{};
  bool operator==(const ArchiveMark&) const = default;
};

struct Ledger {
  /// The stamp (yyyymmdd_hhmm) of the last good night, whose tables are the baseline.
  std::string night;
  std::map<std::string, TableMark> tables;
  /// The archives of recent nights, good and suspect, oldest first.
  std::vector<ArchiveMark> archives;
  bool operator==(const Ledger&) const = default;
};

/// The archives the ledger remembers, at most (some fifty nights of four archives).
constexpr std::size_t kLedgerArchives = 200;

/// The longest ledger read back: a longer file is taken for a damaged one. The night writes
/// its ledger within it (ledger_text_within).
constexpr std::size_t kLedgerBytes = 4 * 1024 * 1024;

/// The file's text: a header line, "night STAMP", a line per table "table dbase|other SIZE
/// RECORDS DELETED DEFLATED PATH", per archive "archive NAME" followed by a line per entry
/// "entry RECORDS|- PATH", and "end N" with the count of the lines between.
std::string ledger_text(const Ledger& ledger);
/// The file's text within `limit` bytes: while it is longer, the oldest archive goes from
/// the ledger (a month of many tables fills the ledger long before kLedgerArchives). Longer
/// only when the tables alone are.
std::string ledger_text_within(Ledger& ledger, std::size_t limit = kLedgerBytes);
/// How parse_ledger keeps the archives' entries: each taken apart into its map; kept as
/// the text of their lines; or only those of the archive named, the others left out.
struct EntriesKept {
  enum class As { Maps, Lines, Named } as = As::Maps;
  std::string_view name;  ///< with Named
};
/// The ledger in a file's text; nothing when the text is not whole and sound. Every line
/// is checked whatever `kept` leaves out.
std::optional<Ledger> parse_ledger(std::string_view text, EntriesKept kept = {});

// The rules, with the thresholds measured on the benchmark months and on random data
// (README: "When the books are damaged").

/// Tables below this many bytes are too small for their compression to tell anything.
constexpr std::uint64_t kShareFrom = 4096;
/// A table does not compress when its data takes at least this share of its size
/// (percent): random and encrypted data comes out at 100 %, tables at 10 to 20 %.
constexpr std::uint64_t kNoCompressionPercent = 90;
/// Mass loss: at least this many tables, and at least half of the tables that had
/// records last night, lost nearly all of them or vanished.
constexpr std::size_t kMassLeast = 3;
/// A table lost nearly all its records when fewer than a tenth of them are left.
constexpr std::uint32_t kNearlyAllDivisor = 10;

/// A table read tonight: its mark, and when it is no dBASE table, why not in a few words.
struct TableSeen {
  TableMark mark;
  std::string why_not;
};

/// What tonight saw: the tables read for the archives (by path), and every file standing
/// tonight in the folders of last night's tables: its path upper-cased -> as listed
/// (24\11\KONTRAH.DBF.LOCKED -> 24\11\kontrah.dbf.locked).
struct TablesTonight {
  std::map<std::string, TableSeen> tables;
  std::map<std::string, std::string> present;
};

/// The tables that make tonight a suspect night, and why, judged against the baseline of
/// the last good night (none: nothing is suspect). A table is suspect when
///   - it was a dBASE table last night and is not tonight (a table cut to 0 bytes only
///     counts as below);
///   - it is kShareFrom bytes or more and does not compress any more, having compressed
///     last night;
///   - it is gone and a file of its name with one more ending stands beside it (renamed
///     away, as by ransomware that appends its own ending);
///   - together: at least kMassLeast tables and at least half of the tables that had live
///     records last night lost nearly all of them (or are no dBASE table now) or vanished.
/// A table growing, a new table, a table packed, a work table emptied, a new month folder
/// and a folder not backed up tonight whose tables stand where they stood are not.
std::vector<common::SuspectTable> suspect_tables(const Ledger* baseline,
                                                 const TablesTonight& tonight);

/// A whole number with a comma between thousands: 1,204.
std::string grouped(std::uint64_t n);
/// "1 record", "1,204 records".
std::string records_text(std::uint64_t n);

}  // namespace run

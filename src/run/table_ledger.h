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
#include <functional>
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
/// or nothing when it was not a dBASE table.
struct ArchiveMark {
  std::string name;
  std::map<std::string, std::optional<std::uint32_t>> entries;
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

/// The ledger's text made line by line and handed on to `put` a line at a time (a text, a
/// file), so that a long ledger is never whole in memory; without `put` the lines are only
/// counted, to work out the size of a text before writing it. ledger_text writes through
/// it; the night writes its file through it.
class LedgerOut {
 public:
  using Put = std::function<void(std::string_view)>;
  explicit LedgerOut(Put put = {}) : put_(std::move(put)) {}
  /// The header line and the night's.
  void head(std::string_view night);
  void table(std::string_view path, const TableMark& t);
  void archive(std::string_view name);
  void entry(std::string_view path, std::optional<std::uint32_t> records);
  /// Lines that reach the text some other way (copied from an old file): counted only.
  void passed(std::size_t bytes, std::size_t lines);
  /// The end line.
  void end();
  std::size_t bytes() const { return bytes_; }
  std::size_t lines() const { return lines_; }

 private:
  void line(std::initializer_list<std::string_view> parts);
  Put put_;
  std::string line_;
  std::size_t bytes_ = 0;
  std::size_t lines_ = 0;
};

/// The bytes and lines a part of the text takes (the archives' sections).
struct TextSize {
  std::size_t bytes = 0;
  std::size_t lines = 0;
};
/// How many of the oldest archives go so that the text stays within `limit`: `head` is
/// the size of all that comes before the archives' sections (header, night, tables),
/// `archives` the size of each section, oldest first. Whole sections go, enough of them to
/// make up the excess; all of them when the rest alone is too long.
std::size_t archives_over(TextSize head, const std::vector<TextSize>& archives,
                          std::size_t limit);

/// What a reading of the ledger keeps of the lines it checks: it is told of each line as
/// it is taken, in the order of the text.
class LedgerKeep {
 public:
  virtual ~LedgerKeep() = default;
  /// False when the table was named before: the text is damaged.
  virtual bool table(std::string_view path, const TableMark& mark) = 0;
  virtual void archive(std::string_view name) = 0;
  virtual void entry(std::string_view path, std::optional<std::uint32_t> records) = 0;
};

/// The ledger's lines checked one at a time as they are read (each without its line end),
/// every one of them whatever the keep leaves out. A damaged line answers false and the
/// reading stops; whole() tells, after the last line, whether the text was whole and sound.
class LedgerCheck {
 public:
  explicit LedgerCheck(LedgerKeep& keep) : keep_(keep) {}
  bool line(std::string_view line);
  bool whole();
  /// The stamp of the night line.
  const std::string& night() const { return night_; }

 private:
  bool unique_paths();
  LedgerKeep& keep_;
  std::size_t count_ = 0;  // lines taken
  std::string night_;
  std::string end_;        // the end line, once read: no line may follow it
  bool ended_ = false;
  bool archive_open_ = false;
  // The paths of the archive being read, to find one named twice: the ledger writes them
  // in order, so one out of order is rare and only then are they sorted.
  std::string paths_;
  std::vector<std::pair<std::size_t, std::size_t>> path_at_;  // into paths_
  bool in_order_ = true;
};

/// How parse_ledger keeps the archives' entries: each taken apart into its map; or only
/// those of the archive named, the others left out.
struct EntriesKept {
  enum class As { Maps, Named } as = As::Maps;
  std::string_view name;  ///< with Named
};
/// Keeps what a reading checks as a Ledger, the entries as `kept` asks.
class LedgerInto final : public LedgerKeep {
 public:
  LedgerInto(Ledger& ledger, EntriesKept kept) : ledger_(ledger), kept_(kept) {}
  bool table(std::string_view path, const TableMark& mark) override;
  void archive(std::string_view name) override;
  void entry(std::string_view path, std::optional<std::uint32_t> records) override;

 private:
  Ledger& ledger_;
  EntriesKept kept_;
  bool keeping_ = false;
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

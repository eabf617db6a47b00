// The night's look at its tables: each table seen as the archive builder reads it, judged
// against the ledger ZIPKOPIA.TAB once every archive is built, and the ledger written
// anew; and the same look at the entries of old copies for the re-check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_pm.h"
#include "archive/zip_reader.h"
#include "common/run_vars.h"
#include "platform/platform.h"
#include "run/table_ledger.h"
#include "settings/table_look.h"

namespace run {

/// Collects what the archive builder's reading shows of each table, per archive.
class TableWatch {
 public:
  /// One of tonight's archives: its name and its entries as they were added, each the
  /// path of a table in tonight()'s tables and its record count (none: no dBASE table).
  struct Built {
    std::string name;
    std::vector<std::pair<const std::string*, std::optional<std::uint32_t>>> entries;
  };

  /// The archive the builder is about to build; the tables that go in are its entries.
  void building(std::string_view archive);
  /// The calls to hand to the builder (archive::BuildCalls::tables); they refer to this.
  archive::TableCalls calls();

  /// Tonight's tables, judged where they stand (judge_the_tables adds the files present).
  TablesTonight& tonight() { return tonight_; }
  const std::map<std::string, TableSeen>& tables() const { return tonight_.tables; }
  const std::vector<Built>& archives() const { return archives_; }

 private:
  class Sight final : public archive::ByteSight {
   public:
    void start(std::uint64_t length) override { look.start(length); }
    void bytes(std::span<const std::uint8_t> b) override { look.bytes(b); }
    settings::dbf::TableLook look;
  };
  Sight sight_;  // one table at a time, on the builder's thread
  TablesTonight tonight_;
  std::vector<Built> archives_;
};

/// Reads the ledger in the data directory, its archives' entries kept as `kept` asks;
/// nothing when it is missing or damaged.
std::optional<Ledger> read_ledger(platform::Files& files, EntriesKept kept = {});

/// Judges tonight's tables (seen by `watch`) against the ledger: logs every suspect table
/// as a problem ("table 24\11\kontrah.dbf looks damaged: ...", so the run ends with status
/// 2) and records it (common::record_suspect), then writes the ledger whole: on a sound
/// night tonight's tables become the baseline (with last night's marks of tables that
/// stand but were not read, such as one left out); on a suspect night the baseline stays
/// that of the last good night. Either way tonight's archives join its list of archives.
/// The ledger is read and written in pieces: the old archives' sections are copied from
/// the old file, never held.
void judge_the_tables(platform::Files& files, common::RunVars& v, TableWatch& watch);

/// The re-check's look at the entries of the old copy `archive` (a file name): each entry
/// must be a dBASE table with the records the ledger recorded for it that night, where the
/// ledger knows it. An entry the ledger knows as no dBASE table that night is left alone
/// (its night said so); one the ledger does not know must be a dBASE table unless it is
/// empty. Answers the problem as `24\11\kontrah.dbf is not a dBASE table`. The ledger
/// needs only the entries of `archive` (read_ledger with EntriesKept::As::Named).
archive::EntrySights table_sights(const std::optional<Ledger>& ledger, std::string_view archive);

}  // namespace run

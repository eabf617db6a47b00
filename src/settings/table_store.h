// The table store: dBASE III table files held open in numbered slots, one of which is
// current. Every operation works on the table of the current slot. Field values are
// code page 852 bytes, read at the field's full width and written padded with blanks or
// cut to it; no byte value is treated specially.
//
// Failures the callers do not test go through the general error report (console/
// error_report.h), with the table store's codes (ErrorCode::Table..., FieldNotFound). An
// open that meets a file held by another process (system error 32) fails without a
// report; the slot then stays empty, and the first field access that follows reports
// "Table not in use".
//
// Invariant: after every operation that returns, each file written here is a complete
// table: its header counts exactly the records it holds and 0x1A follows the last one.
// Changes to the current record are kept in memory and reach the file when the record
// is left (first record, append, copy, close, the end of the store).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_context.h"
#include "console/error_report.h"
#include "console/terminal.h"
#include "platform/platform.h"
#include "settings/dbf_format.h"

namespace settings {

using dbf::FieldDef;

/// How a table is opened: for this program alone, or shared with other shared opens.
enum class Sharing { Exclusive, Shared };

class TableStore {
 public:
  static constexpr int kFirstSlot = 1;
  static constexpr int kLastSlot = 250;

  /// Failures are reported on `term`, into the run's log and with its trail (`run`).
  TableStore(platform::System& system, console::Terminal& term, common::RunContext& run);
  /// Closes every table (pending changes are written; failures at this point are not
  /// reported).
  ~TableStore();
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;

  // -- slots ------------------------------------------------------------------------------
  /// The run the store reports into; the routines working on a store name themselves on
  /// its trail.
  common::RunContext& run() const { return run_; }

  int current_slot() const { return current_; }
  /// Makes a slot current (clamped to kFirstSlot..kLastSlot).
  void select(int slot);
  /// True when the slot (or the current one) holds an open table.
  bool in_use(int slot) const;
  bool in_use() const { return in_use(current_); }
  /// The alias of the table in the current slot; empty when none.
  std::string alias() const;

  // -- opening and closing ------------------------------------------------------------------
  /// Opens a table (file name without extension gets ".dbf") in the current slot under an
  /// alias, exclusively or shared (`sharing`), closing what the slot held first, and goes to its first
  /// record. Answers the system error of the open: 0 when the table is open, 32 (without a
  /// report) when another process holds the file. Every other failure goes through the
  /// error report (Retry repeats the open) and is answered with its error, or with
  /// kInvalidParameter for a file that is no usable table.
  platform::OsError use(std::string_view file, std::string_view alias, Sharing sharing);
  /// Closes the table of the current slot, if any, writing pending changes.
  void close();

  // -- records ------------------------------------------------------------------------------
  /// True when the table is positioned past its last record (always so when empty), or
  /// when no table is open.
  bool eof() const;
  /// Goes to the first record (end of file when there is none).
  void go_top();
  /// Appends a record of blanks and makes it the current one.
  void append_blank();
  /// True when the current record carries the deleted mark.
  bool deleted() const;
  /// Number of records in the table of the current slot; 0 when none is open.
  std::uint32_t record_count() const;

  // -- fields ---------------------------------------------------------------------------------
  /// Position of a field (from 1); 0 when the table has no such field or none is open.
  int field_pos(std::string_view name) const;
  /// The field's width; 0 when there is no such field.
  int field_width(std::string_view name) const;
  /// The fields of the table in the current slot.
  std::vector<FieldDef> structure() const;
  /// A field's value at full width; blanks at end of file. No table or no such field:
  /// reported; after Default the answer is empty.
  std::string read(std::string_view name);
  /// Stores a value into a field of the current record, padded or cut to the width. No
  /// effect at end of file. No table or no such field: reported.
  void write(std::string_view name, std::string_view value);

  // -- whole tables ---------------------------------------------------------------------------
  /// Creates an empty table file from a field list, replacing a file of that name; a
  /// table open in the current slot is closed first. The new table is left closed. True
  /// when the file has been made (failures are reported).
  bool create(std::string_view file, const std::vector<FieldDef>& fields);
  /// Writes every record of the current table, deleted marks kept, into a new table file
  /// of the same structure (replacing one of that name). True when the copy is complete.
  bool copy_to(std::string_view file);
  /// Appends every record of another table file to the current table, field by field of
  /// the same name (fields the other table lacks stay blank, values padded or cut to the
  /// width), deleted marks kept. Afterwards the table is at end of file. True when every
  /// record has been appended.
  bool append_from(std::string_view file);

  /// A table name with ".dbf" added when it has no extension.
  static std::string file_name(std::string_view table);

 private:
  struct Table;
  Table* table() const;
  Table* table_for_field(std::string_view name, int& pos);
  bool load_record(Table& t);
  bool flush(Table& t);
  bool write_header(Table& t);
  void report(const console::Failure& failure);
  bool attempt(const std::function<std::optional<console::Failure>()>& once);
  bool attempt(console::Failure failure, const std::function<platform::OsError()>& op);

  platform::System& system_;
  console::Terminal& term_;
  common::RunContext& run_;
  int current_ = kFirstSlot;
  std::map<int, std::unique_ptr<Table>> slots_;
};

}  // namespace settings

/*
 * Keeps open dBASE tables in numbered slots and works on them one record at a time; outside the
 * destructor, failures of opens, reads and writes go through console::attempt, which can retry
 * them. Each slot owns a Table holding the file handle, the decoded header, the current record
 * number and a copy of that record. Field reads and writes touch only that copy. flush puts a
 * changed copy back before the store moves, appends or closes, and a changed file gets its header
 * start rewritten on close. Appends and copies write records and the end byte before the count.
 */
#include "settings/table_store.h"

#include <algorithm>

#include "common/file_read.h"
#include "common/helpers.h"
#include "console/error_report.h"

namespace settings {
namespace {

using console::ErrorCode;
using console::Failure;
using platform::OsError;

// Largest header a table can declare (the header length is 16 bits).
constexpr std::size_t kMaxHeaderRead = 0x10000;

// Reads exactly n bytes at an offset; a file that ends early counts as a read fault.
OsError read_at(platform::File& f, std::uint64_t at, std::uint8_t* buffer, std::size_t n) {
  if (OsError e = f.seek(at)) return e;
  std::size_t got = 0;
  if (OsError e = common::read_up_to(f, buffer, n, got)) return e;
  // A file that ends inside the wanted range reads short; mapping that to kReadFault gives callers
  // one error for it.
  return got == n ? OsError{} : OsError{platform::kReadFault};
}

// Reads up to n bytes from the start of a file; `got` tells how many there were.
OsError read_start(platform::File& f, std::vector<std::uint8_t>& out, std::size_t n) {
  // The buffer is sized to the largest header a table can declare, then cut to what was read, so a
  // small file gives fewer bytes and no error; parse_header then decides whether it is truncated.
  out.assign(n, 0);
  if (OsError e = f.seek(0)) return e;
  std::size_t got = 0;
  if (OsError e = common::read_up_to(f, out.data(), n, got)) return e;
  out.resize(got);
  return {};
}

OsError write_at(platform::File& f, std::uint64_t at, std::span<const std::uint8_t> bytes) {
  if (OsError e = f.seek(at)) return e;
  return f.write(bytes.data(), bytes.size());
}

// Records count from 1: with header_length 354 and record_length 237, record 3 starts at 354 + 2 *
// 237 = 828; a recno one past the count gives the offset where an append goes.
std::uint64_t record_offset(const dbf::Header& h, std::uint64_t recno) {
  return std::uint64_t{h.header_length} + (recno - 1) * h.record_length;
}

const std::uint8_t kEof[] = {dbf::kEndOfFile};

// Reads and checks the header of an open table file; answers the failure to report.
std::optional<Failure> read_header(platform::File& f, const std::string& name,
                                   dbf::Header& header) {
  std::uint64_t length = 0;
  std::vector<std::uint8_t> start;
  OsError err = f.length(length);
  if (!err) err = read_start(f, start, kMaxHeaderRead);
  // Only an I/O failure carries an OS error code; a header that decodes badly is reported as
  // corrupt with describe's words instead.
  if (err) return Failure(ErrorCode::TableRead, name, err.code);
  const dbf::HeaderProblem problem = dbf::parse_header(start, length, header);
  if (problem != dbf::HeaderProblem::None)
    return Failure(ErrorCode::TableCorrupt,
                   name + " (" + std::string(dbf::describe(problem)) + ")");
  return std::nullopt;
}

}  // namespace

// The state of one open slot; use() stores it only after the header decodes, so a Table in a slot
// always has a decoded header and a handle.
struct TableStore::Table {
  std::string file;
  std::string alias;
  std::unique_ptr<platform::File> handle;
  dbf::Header header;
  std::uint32_t recno = 1;            // current record, from 1; past the count: end of file
  std::vector<std::uint8_t> record;   // the current record, when not at end of file
  bool dirty = false;                 // the current record has changes not yet written
  bool changed = false;               // the file has changed: its header date is due

  // An empty table is at end of file already on record 1, so callers check eof before expecting a
  // record.
  bool at_eof() const { return recno > header.record_count; }
};

TableStore::TableStore(platform::System& system, console::Terminal& term,
                       common::RunContext& run)
    : system_(system), term_(term), run_(run) {}

TableStore::~TableStore() {
  // Written without the error report: a report from here could end the program while
  // an exception is already on its way.
  for (auto& [slot, t] : slots_) {
    if (!t) continue;
    // Same order as close(): the pending record first, then the header start, and any failure is
    // dropped.
    if (t->dirty && !t->at_eof())
      (void)write_at(*t->handle, record_offset(t->header, t->recno), t->record);
    if (t->dirty || t->changed)
      (void)write_at(*t->handle, 0, dbf::build_header_start(t->header, system_.clock.now()));
  }
}

// Trims, then adds .dbf unless the last path part has a dot: "d.x\blat" becomes "d.x\blat.dbf"
// because the dot search starts after the last separator.
std::string TableStore::file_name(std::string_view table) {
  std::string name = common::trim(table);
  const auto sep = name.find_last_of("\\/:");
  const auto dot = name.find('.', sep == std::string::npos ? 0 : sep + 1);
  if (dot == std::string::npos) name += ".dbf";
  return name;
}

void TableStore::select(int slot) { current_ = std::clamp(slot, kFirstSlot, kLastSlot); }

bool TableStore::in_use(int slot) const {
  const auto it = slots_.find(slot);
  return it != slots_.end() && it->second != nullptr;
}

TableStore::Table* TableStore::table() const {
  const auto it = slots_.find(current_);
  return it == slots_.end() ? nullptr : it->second.get();
}

std::string TableStore::alias() const {
  const Table* t = table();
  return t ? t->alias : std::string();
}

void TableStore::report(const console::Failure& failure) {
  (void)console::report_error(term_, system_.files, run_, failure);
}

bool TableStore::attempt(const std::function<std::optional<console::Failure>()>& once) {
  return console::attempt(term_, system_.files, run_, once);
}

bool TableStore::attempt(console::Failure failure, const std::function<OsError()>& op) {
  return console::attempt(term_, system_.files, run_, std::move(failure), op);
}

// Closes whatever the current slot holds first, so a failed open leaves the slot empty; answers
// the OS error of the last try, zero once the table is open.
platform::OsError TableStore::use(std::string_view file, std::string_view alias, Sharing sharing) {
  close();
  const std::string name = file_name(file);
  const auto mode =
      sharing == Sharing::Exclusive ? platform::OpenMode::Exclusive : platform::OpenMode::Shared;
  OsError result;
  attempt([&]() -> std::optional<Failure> {
    platform::Opened o = system_.files.open(name, mode);
    if (!o.file) {
      result = o.error;  // a sharing violation comes back at once, without an alert
      return Failure(ErrorCode::TableOpen, name, o.error.code);
    }
    auto t = std::make_unique<Table>();
    t->file = name;
    t->alias = common::upper(common::trim(alias));
    t->handle = std::move(o.file);

    if (auto failure = read_header(*t->handle, name, t->header)) {
      // The file goes with the try, before the alert, so that it can be mended meanwhile.
      result = failure->code == ErrorCode::TableRead ? OsError{failure->os_error}
                                                     : OsError{platform::kInvalidParameter};
      return failure;
    }
    Table& ref = *t;
    slots_[current_] = std::move(t);
    ref.recno = 1;
    if (!ref.at_eof()) load_record(ref);
    result = {};
    return std::nullopt;
  });
  return result;
}

// When the read is given up, the copy becomes a blank record, so field reads see blanks, and false
// is returned.
bool TableStore::load_record(Table& t) {
  t.record.assign(t.header.record_length, dbf::kLiveRecord);
  const bool read = attempt(Failure(ErrorCode::TableRead, t.file), [&] {
    return read_at(*t.handle, record_offset(t.header, t.recno), t.record.data(), t.record.size());
  });
  if (!read) t.record = dbf::blank_record(t.header);
  return read;
}

// Nothing is written for a clean copy or at end of file. A failed write keeps dirty set, so a
// later flush or close tries again; a successful one marks the file changed.
bool TableStore::flush(Table& t) {
  if (!t.dirty || t.at_eof()) {
    t.dirty = false;
    return true;
  }
  if (!attempt(Failure(ErrorCode::TableWrite, t.file),
               [&] { return write_at(*t.handle, record_offset(t.header, t.recno), t.record); }))
    return false;
  t.dirty = false;
  t.changed = true;
  return true;
}

// Only the first 12 bytes are rewritten; the descriptors stay as they are on disk.
bool TableStore::write_header(Table& t) {
  return attempt(Failure(ErrorCode::TableWrite, t.file), [&] {
    return write_at(*t.handle, 0, dbf::build_header_start(t.header, system_.clock.now()));
  });
}

// The slot is emptied even when the record or header write fails.
void TableStore::close() {
  Table* t = table();
  if (!t) return;
  flush(*t);
  if (t->changed) write_header(*t);
  slots_.erase(current_);
}

bool TableStore::eof() const {
  const Table* t = table();
  return !t || t->at_eof();
}

// Flushes before reloading, otherwise edits to the current record would be overwritten by the copy
// read from disk.
void TableStore::go_top() {
  Table* t = table();
  if (!t) return;
  flush(*t);
  t->recno = 1;
  if (!t->at_eof()) load_record(*t);
}

// Writes one blank record and the end byte just past the counted records, at record 5 of a table
// counting 4, then truncates the file.
void TableStore::append_blank() {
  Table* t = table();
  if (!t) {
    report(Failure(ErrorCode::TableNotInUse, "APPEND BLANK"));
    return;
  }
  flush(*t);
  std::vector<std::uint8_t> bytes = dbf::blank_record(t->header);
  bytes.push_back(dbf::kEndOfFile);
  const std::uint64_t at = record_offset(t->header, std::uint64_t{t->header.record_count} + 1);
  if (!attempt(Failure(ErrorCode::TableWrite, t->file), [&] {
        if (OsError err = write_at(*t->handle, at, bytes)) return err;
        return t->handle->truncate();
      }))
    return;
  // The count rises only after the record is on disk; the new record becomes current, already
  // written and not dirty.
  ++t->header.record_count;
  t->changed = true;
  write_header(*t);
  t->recno = t->header.record_count;
  t->record = dbf::blank_record(t->header);
}

bool TableStore::deleted() const {
  const Table* t = table();
  return t && !t->at_eof() && !t->record.empty() && t->record[0] == dbf::kDeletedRecord;
}

std::uint32_t TableStore::record_count() const {
  const Table* t = table();
  return t ? t->header.record_count : 0;
}

int TableStore::field_pos(std::string_view name) const {
  const Table* t = table();
  return t ? dbf::find_field(t->header, name) : 0;
}

int TableStore::field_width(std::string_view name) const {
  const int pos = field_pos(name);
  return pos ? table()->header.fields[static_cast<std::size_t>(pos - 1)].width : 0;
}

std::vector<FieldDef> TableStore::structure() const {
  const Table* t = table();
  return t ? dbf::field_defs(t->header) : std::vector<FieldDef>{};
}

// Finds the current table and the field's position counted from 1; a missing table or field is
// reported and yields null.
TableStore::Table* TableStore::table_for_field(std::string_view name, int& pos) {
  Table* t = table();
  if (!t) {
    report(Failure(ErrorCode::TableNotInUse, common::upper(name)));
    return nullptr;
  }
  pos = dbf::find_field(t->header, name);
  if (pos == 0) {
    report(Failure(ErrorCode::FieldNotFound, t->alias + "->" + common::upper(name)));
    return nullptr;
  }
  return t;
}

std::string TableStore::read(std::string_view name) {
  int pos = 0;
  Table* t = table_for_field(name, pos);
  if (!t) return {};
  const dbf::Field& f = t->header.fields[static_cast<std::size_t>(pos - 1)];
  // At end of file a known field reads as blanks of its width, without a report.
  if (t->at_eof()) return std::string(static_cast<std::size_t>(f.width), ' ');
  return dbf::field_value(f, t->record);
}

void TableStore::write(std::string_view name, std::string_view value) {
  int pos = 0;
  Table* t = table_for_field(name, pos);
  // At end of file the value is dropped without a report; otherwise only the copy changes,
  // reaching the disk at the next flush.
  if (!t || t->at_eof()) return;
  dbf::set_field_value(t->header.fields[static_cast<std::size_t>(pos - 1)], t->record, value);
  t->dirty = true;
}

// Closes the current slot, then writes a header counting no records plus the end byte into a new
// file; the table is left in no slot, so a use() must follow.
bool TableStore::create(std::string_view file, const std::vector<FieldDef>& fields) {
  close();
  const std::string name = file_name(file);
  const std::string problem = dbf::check_fields(fields);
  if (!problem.empty()) {
    report(Failure(ErrorCode::TableFields, name + " (" + problem + ")"));
    return false;
  }
  std::vector<std::uint8_t> bytes = dbf::build_header(fields, 0, system_.clock.now());
  bytes.push_back(dbf::kEndOfFile);
  return attempt([&]() -> std::optional<Failure> {
    platform::Opened o = system_.files.open(name, platform::OpenMode::CreateExclusive);
    if (!o.file) return Failure(ErrorCode::TableCreate, name, o.error.code);
    if (OsError err = o.file->write(bytes.data(), bytes.size()))
      return Failure(ErrorCode::TableWrite, name, err.code);
    return std::nullopt;
  });
}

bool TableStore::copy_to(std::string_view file) {
  Table* t = table();
  if (!t) {
    report(Failure(ErrorCode::TableNotInUse, "COPY TO " + std::string(file)));
    return false;
  }
  flush(*t);
  const std::string name = file_name(file);
  const std::vector<FieldDef> defs = dbf::field_defs(t->header);
  const std::string problem = dbf::check_fields(defs);
  if (!problem.empty()) {
    report(Failure(ErrorCode::TableFields, name + " (" + problem + ")"));
    return false;
  }
  const std::uint32_t count = t->header.record_count;
  std::vector<std::uint8_t> head = dbf::build_header(defs, 0, system_.clock.now());
  dbf::Header target;
  // The length given is that of a table with no records, header plus end byte, matching the zero
  // count in head; target supplies the record length the copy writes.
  dbf::parse_header(head, head.size() + 1, target);  // our own header: always sound
  target.record_count = count;

  return attempt([&]() -> std::optional<Failure> {
    platform::Opened o = system_.files.open(name, platform::OpenMode::CreateExclusive);
    if (!o.file) return Failure(ErrorCode::TableCreate, name, o.error.code);
    // The header counts no record until all are written, so the copy is a sound table
    // at every moment.
    OsError err = o.file->write(head.data(), head.size());
    std::vector<std::uint8_t> rec(t->header.record_length);
    const std::uint64_t limit = target.record_length;
    // Every counted record is copied as stored, flag byte included, so deleted records stay
    // deleted; a source read failure is reported against the source file.
    for (std::uint32_t n = 1; n <= count && !err; ++n) {
      if (OsError r = read_at(*t->handle, record_offset(t->header, n), rec.data(), rec.size()))
        return Failure(ErrorCode::TableRead, t->file, r.code);
      err = o.file->write(rec.data(), static_cast<std::size_t>(limit));
    }
    if (!err) err = o.file->write(kEof, 1);
    if (!err) err = write_at(*o.file, 0, dbf::build_header_start(target, system_.clock.now()));
    if (err) return Failure(ErrorCode::TableWrite, name, err.code);
    return std::nullopt;
  });
}

bool TableStore::append_from(std::string_view file) {
  Table* t = table();
  if (!t) {
    report(Failure(ErrorCode::TableNotInUse, "APPEND FROM " + std::string(file)));
    return false;
  }
  flush(*t);
  const std::string name = file_name(file);
  std::vector<std::uint8_t> out;
  std::uint32_t added = 0;
  // The whole source is read and converted in memory before anything is written, so a failure
  // while reading leaves this table untouched.
  const bool read = attempt([&]() -> std::optional<Failure> {
    platform::Opened o = system_.files.open(name, platform::OpenMode::Read);
    if (!o.file) return Failure(ErrorCode::TableOpen, name, o.error.code);
    dbf::Header source;
    if (auto failure = read_header(*o.file, name, source)) return failure;

    // Which field of the other table feeds each field of this one (0: none).
    std::vector<int> from;
    // Fields are matched by name without regard to case; a field the source lacks stays blank, and
    // source fields this table lacks are dropped.
    for (const dbf::Field& f : t->header.fields) from.push_back(dbf::find_field(source, f.name));

    out.clear();
    std::vector<std::uint8_t> in(source.record_length);
    for (std::uint32_t n = 1; n <= source.record_count; ++n) {
      if (OsError r = read_at(*o.file, record_offset(source, n), in.data(), in.size()))
        return Failure(ErrorCode::TableRead, name, r.code);
      std::vector<std::uint8_t> rec = dbf::blank_record(t->header);
      // The deleted mark is kept; any other flag, even one that is not a blank, becomes live.
      rec[0] = in[0] == dbf::kDeletedRecord ? dbf::kDeletedRecord : dbf::kLiveRecord;
      // Values pass through set_field_value, so they are padded or cut to this table's width: a
      // 10-wide value in a 20-wide field gets 10 trailing blanks.
      for (std::size_t i = 0; i < from.size(); ++i)
        if (from[i])
          dbf::set_field_value(t->header.fields[i], rec,
                               dbf::field_value(source.fields[static_cast<std::size_t>(from[i] - 1)], in));
      out.insert(out.end(), rec.begin(), rec.end());
    }
    added = source.record_count;
    return std::nullopt;
  });
  if (!read) return false;

  // Records and the end byte first, the count last: until the header is rewritten
  // the table still counts only its old records.
  out.push_back(dbf::kEndOfFile);
  const std::uint64_t at = record_offset(t->header, std::uint64_t{t->header.record_count} + 1);
  if (!attempt(Failure(ErrorCode::TableWrite, t->file), [&] {
        if (OsError err = write_at(*t->handle, at, out)) return err;
        return t->handle->truncate();
      }))
    return false;
  t->header.record_count += added;
  t->changed = true;
  write_header(*t);
  // Leaves the table at end of file with no record loaded, so a caller wanting a record must
  // go_top first.
  t->recno = t->header.record_count + 1;
  t->record.clear();
  return true;
}

}  // namespace settings

#include "archive/zip_pm.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/helpers.h"
#include "common/run_log.h"
#include "common/run_record.h"

namespace archive {
namespace {

constexpr int kLevel = 8;
constexpr std::array<std::string_view, 3> kSharedTables{"NOR.DBF", "WYR.DBF", "FIRMA.DBF"};

bool is_shared_table(std::string_view path) {
  const std::string up = common::upper(path);
  for (std::string_view prefix : kSharedTables)
    if (up.starts_with(prefix)) return true;
  return false;
}

using common::dos_error;

// The tables of a set read and deflated ahead of the writer, in their order. The tables
// are read on the writer's thread, one at a time, each file open only while it is read;
// the pool deflates them meanwhile. What is held (read and not yet taken) is bounded by
// its bytes, not by its count: tables of mixed sizes keep every thread busy while the
// oldest one, a large one, is still being deflated, and many small tables go ahead in
// number. However far ahead they lie: past a large table, which the writer reads itself
// in blocks, the tables after it are read too, so that they fill the threads its last
// blocks leave idle. With one thread only the table taken is read, and deflated there and
// then.
class TablesAhead {
 public:
  TablesAhead(platform::Files& files, const std::vector<std::string>& paths,
              const AddOptions& options)
      : files_(files), paths_(paths), options_(options),
        pool_(std::clamp(options.level, 1, 9), options.threads, options.may_allocate),
        held_(pool_.pipeline(), options.threads > 1 ? kAheadTables * options.threads : 1),
        most_bytes_((2 * std::uint64_t{options.threads} - 1) * kBlockDeflateFrom) {}

  // The pool of the tables read ahead; the writer deflates the blocks of a large table
  // on it too, ahead of them.
  DeflatePool& pool() { return pool_; }

  // Table `index` (the tables taken one by one in order), read and deflated; null when
  // the writer reads it itself.
  std::unique_ptr<TableAhead> take(std::size_t index) {
    const bool one = options_.threads <= 1;
    while (next_ < paths_.size() && !held_.full() && held_bytes_ < most_bytes_ &&
           (!one || next_ <= index))
      read_next();
    if (held_.empty() || held_.front().index != index) return nullptr;
    std::unique_ptr<Held> taken = held_.pop();
    held_bytes_ -= taken->bytes;
    return std::move(taken->table);
  }

 private:
  // Tables held ahead at most, per thread, however small they are.
  static constexpr std::size_t kAheadTables = 64;

  struct Held {
    std::size_t index;
    std::unique_ptr<TableAhead> table;
    std::uint64_t bytes = 0;  // read and held for it
  };

  // Reads the next table and hands it to the pool, unless the writer reads it itself.
  void read_next() {
    auto held = std::make_unique<Held>(Held{next_, read_ahead(files_, paths_[next_], options_)});
    ++next_;
    if (!held->table) return;
    held->bytes = held->table->block.in.size();
    held_bytes_ += held->bytes;
    if (held->table->why != NotAdded::None) {
      held_.push_done(std::move(held));
      return;
    }
    held_.push(std::move(held),
               [this](Held& h, std::size_t w) { pool_.compress(h.table->block, w); });
  }

  platform::Files& files_;
  const std::vector<std::string>& paths_;
  const AddOptions& options_;
  std::size_t next_ = 0;  // the next table to read
  DeflatePool pool_;
  InOrder<Held> held_;  // read, in order; after the pool: taken back before it ends
  // Another table is read while fewer bytes than this are held: with it, fewer than
  // 2 x threads x kBlockDeflateFrom.
  const std::uint64_t most_bytes_;
  std::uint64_t held_bytes_ = 0;
};

// Logs a table left out of the backup, and why, and records it for the run's summary.
void leave_out(const common::RunContext& run, const std::string& path, std::string_view why) {
  run.problem("left out " + path + ": " + std::string(why));
  common::record_left_out(run, path);
}

// Answers `first` for a table and, for as long as it is not in and the run asks for it,
// tries `again`; a table that stays out is logged. True when it went in.
template <typename Again>
bool keep_trying(const common::RunContext& run, const std::string& path,
                 const BuildFaults& faults, AddResult first, Again again) {
  for (AddResult result = first;; result = again()) {
    if (result.added()) return true;
    if (faults.left_out && faults.left_out(path, result)) continue;
    leave_out(run, path, reason_words(result) + dos_error(result.os_error));
    return false;
  }
}

// What an archive that is added to holds before: its central directory and the names of
// its entries. Nothing for an archive that is not there (or that the writer will not take).
Intended found_in(platform::Files& files, const std::string& archive, int level) {
  Intended intended;
  intended.level = level;
  const platform::Opened opened = files.open(archive, platform::OpenMode::Read);
  Directory dir;
  if (!opened.file || !read_directory(*opened.file, dir)) return intended;
  intended.found = std::move(dir.central);
  for (const zip::Entry& e : dir.entries) intended.names.push_back(e.name);
  return intended;
}

// Reads the finished archive back and gives it its final name: flushed, verified from the
// disk, then renamed over any file of that name. An archive that fails on the way is not delivered.
void finish(platform::Files& files, common::RunVars& v, const std::string& building,
            std::string_view archive, const Intended& intended, const BuildFaults& faults) {
  const std::string name(archive);
  const auto give_up = [&](const std::string& line) {
    v.run.problem(line + "; not delivered");
    files.remove(building);
  };
  const auto not_made = [&](std::string_view why) {
    common::record_archive(v.run, name, 0, 0, false);
    give_up("archive " + name + " NOT made: " + std::string(why));
  };
  if (!files.exists_file(building)) return not_made("no table could be written into it");

  // Flushed before the check, which reads what reached the disk rather than the cache.
  platform::Opened opened = files.open(building, platform::OpenMode::Exclusive);
  platform::OsError flushed = opened.error;
  if (opened.file) flushed = opened.file->flush();
  opened.file.reset();
  if (flushed) return not_made("cannot be flushed to disk" + dos_error(flushed.code));

  const Verification check =
      verify_archive(files, building, v.ZIP_HASLO, v.threads, &intended);
  const std::string size = std::to_string(check.entries) + " entries, " +
                           std::to_string(check.bytes) + " bytes";
  if (!check.verified) {
    if (faults.not_verified) faults.not_verified(name, check);
    common::record_archive(v.run, name, check.entries, check.bytes, false);
    return give_up("archive " + name + ": " + size + ", NOT verified: " + check.problem);
  }
  if (check.entries == 0) return not_made("no table went into it");

  if (const platform::OsError e = files.replace(building, name)) {
    // Replacing a file that another program holds open is refused; say so plainly.
    const platform::Opened probe = files.open(name, platform::OpenMode::Exclusive);
    if (!probe.file && probe.error.code == platform::kSharingViolation)
      return not_made("a file of that name is held by another program" +
                      dos_error(probe.error.code));
    return not_made("cannot be given its name" + dos_error(e.code));
  }
  v.run.note("archive " + name + ": " + size + ", verified");
  common::record_archive(v.run, name, check.entries, check.bytes, true);
}

}  // namespace

std::string reason_words(const AddResult& why) {
  if (why.os_error == platform::kDiskFull || why.os_error == platform::kHandleDiskFull)
    return "disk full";
  if (why.not_added == NotAdded::Unreadable) {
    if (why.os_error == platform::kSharingViolation) return "held by another program";
    if (why.os_error == platform::kAccessDenied) return "access denied";
  }
  return std::string(not_added_text(why.not_added));
}

namespace {

// The tables of a set, in listing order: the regular files the mask matches (and links to
// them), and, counted apart, every name it matches.
struct SetTables {
  std::string pattern;
  std::size_t files = 0;           // the regular files
  std::vector<std::string> paths;  // what goes to the writer
};

// Every other name the mask matches (a folder, a FIFO, a link that leads nowhere or to a
// device) is a table the archive cannot hold: it goes to the writer with the tables and
// is left out as what it is. For the data directory only the shared tables are taken.
SetTables list_tables(platform::Files& files, const ArchiveSet& set) {
  const bool data_dir = common::is_empty_text(set.folder);
  const std::string folder(set.folder);
  SetTables t;
  t.pattern = data_dir ? std::string(set.mask) : folder + "\\" + std::string(set.mask);
  t.files = files.list(t.pattern).size();
  const std::vector<std::string> names = files.list_any(t.pattern);
  t.paths.reserve(names.size());
  for (const std::string& name : names) {
    std::string path = data_dir ? name : folder + "\\" + name;
    if (!data_dir || is_shared_table(path)) t.paths.push_back(std::move(path));
  }
  return t;
}

// A set of fewer than two tables makes no archive; mode 0 removes the one there was.
void no_archive(platform::Files& files, common::RunVars& v, const ArchiveSet& set,
                const SetTables& t) {
  if (set.mode && *set.mode == 0 && common::FILE_X(files, set.archive)) {
    if (const platform::OsError e = files.remove(set.archive))
      v.run.note("an earlier archive " + std::string(set.archive) + " cannot be removed" +
                 dos_error(e.code));
  }
  v.run.note("no archive " + std::string(set.archive) + ": " + t.pattern + " matches " +
             std::to_string(t.files) + " table(s), an archive needs two or more");
  // No archive to leave them out of; still missing from the backup.
  for (const std::string& path : t.paths)
    if (!files.exists_file(path)) leave_out(v.run, path, common::not_a_file_text(files.kind(path)));
}

// One archive built under its temporary name: the tables added in order, and the
// directory written after the last, as far as the disk takes it.
class SetBuild {
 public:
  SetBuild(platform::Files& files, common::RunVars& v, const ArchiveSet& set,
           const BuildCalls& calls, const std::string& building)
      : files_(files), v_(v), calls_(calls) {
    const bool fresh = set.mode && *set.mode == 0;
    options_.level = kLevel;
    options_.password = v.ZIP_HASLO;
    options_.random = calls.random;
    options_.progress = calls.progress;
    options_.threads = v.threads;
    options_.progress.start = nullptr;  // each table is announced here, before it is taken
    intended_ = fresh ? Intended{{}, {}, kLevel}
                      : found_in(files, std::string(set.archive), kLevel);
    writer_ = std::make_unique<ArchiveWriter>(files, building, false,
                                              fresh ? std::string_view{} : set.archive);
  }

  // What the archive is meant to hold, for its check: what was there, and each table that
  // went in.
  const Intended& intended() const { return intended_; }

  // Adds the tables in order, the small ones read and deflated ahead. `paths` stay as
  // they are until the builder is closed.
  void add_all(const std::vector<std::string>& paths) {
    paths_ = &paths;
    // Room for every table that may go in, taken once rather than doubled as they come.
    added_.reserve(paths.size());
    intended_.names.reserve(intended_.names.size() + paths.size());
    std::size_t name_bytes = 0;
    for (const std::string& path : paths) name_bytes += path.size();
    writer_->reserve(paths.size(), name_bytes);
    TablesAhead ahead(files_, paths, options_);
    AddOptions options = options_;
    options.pool = &ahead.pool();
    AddOptions again = options;  // a table tried again is read again
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (calls_.progress.start) calls_.progress.start(paths[i]);
      const std::unique_ptr<TableAhead> table = ahead.take(i);
      options.ahead = table.get();
      if (keep_trying(v_.run, paths[i], calls_.faults, add(paths[i], options),
                      [&] { return add(paths[i], again); }))
        went_in(i);
    }
  }

  // Writes the directory once, after the last table. When it does not fit (a full disk),
  // the last table is taken out, as if its own writing had failed, until it does.
  void close() {
    while (const platform::OsError e = writer_->close()) {
      if (added_.empty()) {
        writer_->restore();
        break;
      }
      const std::uint32_t last = added_.back();
      const std::string& path = (*paths_)[last];
      writer_->drop_last();
      added_.pop_back();
      intended_.names.pop_back();
      if (keep_trying(v_.run, path, calls_.faults, {NotAdded::WriteError, e.code},
                      [&] { return add(path, options_); }))
        went_in(last);
    }
    writer_.reset();
  }

 private:
  // One try of a table: its bytes shown to the sight the run asks for, and the run told
  // when it went in.
  AddResult add(const std::string& path, AddOptions o) {
    o.sight = calls_.tables.sight ? calls_.tables.sight(path) : nullptr;
    const AddResult result = writer_->add(path, o);
    if (result.added() && calls_.tables.added)
      calls_.tables.added(path, result.size, result.deflated);
    return result;
  }

  void went_in(std::size_t table) {
    added_.push_back(static_cast<std::uint32_t>(table));
    intended_.names.push_back(
        zip::entry_name((*paths_)[table], options_.keep_path, options_.keep_drive));
  }

  platform::Files& files_;
  common::RunVars& v_;
  const BuildCalls& calls_;
  AddOptions options_;  // a table read by the writer itself, on its own threads
  Intended intended_;
  std::unique_ptr<ArchiveWriter> writer_;
  const std::vector<std::string>* paths_ = nullptr;  // the tables of the set
  std::vector<std::uint32_t> added_;  // those that went in, by their place in paths_
};

}  // namespace

void ZIP_PM(platform::Files& files, common::RunVars& v, const ArchiveSet& set,
            const BuildCalls& calls) {
  const SetTables tables = list_tables(files, set);
  if (tables.files < 2) return no_archive(files, v, set, tables);
  // The archive is built under a temporary name and takes its own name only once it is
  // whole and checked: an earlier archive of that name stays until then. One that is
  // added to is built from a copy of the earlier one's entries.
  const std::string building = common::temp_name(std::string(set.archive));
  files.remove(building);
  SetBuild build(files, v, set, calls, building);
  build.add_all(tables.paths);
  build.close();
  finish(files, v, building, set.archive, build.intended(), calls.faults);
}

}  // namespace archive

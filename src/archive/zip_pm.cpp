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
// the pool deflates them meanwhile. At most `most` are held (read and not yet taken),
// however far ahead they lie: past a large table, which the writer reads itself in blocks,
// the tables after it are read too, so that they fill the threads its last blocks leave
// idle. With one thread only the table taken is read, and deflated there and then.
class TablesAhead {
 public:
  TablesAhead(platform::Files& files, const std::vector<std::string>& paths,
              const AddOptions& options)
      : files_(files), paths_(paths), options_(options),
        most_(options.threads > 1 ? 2 * std::size_t{options.threads} : 1),
        pool_(std::clamp(options.level, 1, 9), options.threads, options.may_allocate) {}

  // The pool of the tables read ahead; the writer deflates the blocks of a large table
  // on it too, ahead of them.
  DeflatePool& pool() { return pool_; }

  // Table `index` (the tables taken one by one in order), read and deflated; null when
  // the writer reads it itself.
  std::unique_ptr<TableAhead> take(std::size_t index) {
    while (next_ < paths_.size() && held_.size() < most_ && (most_ > 1 || next_ <= index)) {
      std::unique_ptr<TableAhead> t = read_ahead(files_, paths_[next_], options_);
      if (t) {
        if (t->why == NotAdded::None) pool_.submit(t->block);
        held_.emplace_back(next_, std::move(t));
      }
      ++next_;
    }
    if (held_.empty() || held_.front().first != index) return nullptr;
    std::unique_ptr<TableAhead> t = std::move(held_.front().second);
    held_.pop_front();
    if (t->why == NotAdded::None) pool_.wait(t->block);
    return t;
  }

 private:
  platform::Files& files_;
  const std::vector<std::string>& paths_;
  const AddOptions& options_;
  const std::size_t most_;
  std::size_t next_ = 0;  // the next table to read
  // Read, in order, with their indexes. Before the pool: the pool ends first.
  std::deque<std::pair<std::size_t, std::unique_ptr<TableAhead>>> held_;
  DeflatePool pool_;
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

void ZIP_PM(platform::Files& files, common::RunVars& v, const ArchiveSet& set,
            const BuildCalls& calls) {
  const bool data_dir = common::is_empty_text(set.folder);
  const std::string folder(set.folder);
  const std::string pattern =
      data_dir ? std::string(set.mask) : folder + "\\" + std::string(set.mask);
  // The tables: the regular files the mask matches (and links to them). Every other name
  // it matches (a folder, a FIFO, a link that leads nowhere or to a device) is a table the
  // archive cannot hold: it goes to the writer with them and is left out as what it is.
  const std::vector<std::string> listing = files.list(pattern);
  std::vector<std::string> paths;
  for (const std::string& name : files.list_any(pattern)) {
    std::string path = data_dir ? name : folder + "\\" + name;
    if (!data_dir || is_shared_table(path)) paths.push_back(std::move(path));
  }

  const bool fresh = set.mode && *set.mode == 0;
  if (listing.size() < 2) {
    if (fresh && common::FILE_X(files, set.archive)) {
      if (const platform::OsError e = files.remove(set.archive))
        v.run.note("an earlier archive " + std::string(set.archive) + " cannot be removed" +
                   dos_error(e.code));
    }
    v.run.note("no archive " + std::string(set.archive) + ": " + pattern + " matches " +
               std::to_string(listing.size()) + " table(s), an archive needs two or more");
    // No archive to leave them out of; still missing from the backup.
    for (const std::string& path : paths)
      if (!files.exists_file(path)) leave_out(v.run, path, common::not_a_file_text(files.kind(path)));
    return;
  }

  // The archive is built under a temporary name and takes its own name only once it is
  // whole and checked: an earlier archive of that name stays until then. One that is
  // added to is built from a copy of the earlier one's entries.
  const std::string archive(set.archive);
  const std::string building = common::temp_name(archive);
  files.remove(building);
  AddOptions options;
  options.level = kLevel;
  options.password = v.ZIP_HASLO;
  options.random = calls.random;
  options.progress = calls.progress;
  options.threads = v.threads;
  options.progress.start = nullptr;  // each table is announced here, before it is taken
  // What the archive is meant to hold, for its check: what was there, and each table that
  // went in.
  Intended intended = fresh ? Intended{{}, {}, kLevel} : found_in(files, archive, kLevel);
  auto writer = std::make_unique<ArchiveWriter>(files, building, false,
                                                fresh ? std::string_view{} : set.archive);
  // Each try of a table shows its bytes to the sight the run asks for, and the run hears
  // of each table that went in.
  const auto add = [&](const std::string& path, AddOptions o) {
    o.sight = calls.tables.sight ? calls.tables.sight(path) : nullptr;
    const AddResult result = writer->add(path, o);
    if (result.added() && calls.tables.added) calls.tables.added(path, result.size, result.deflated);
    return result;
  };
  std::vector<std::size_t> added;  // the tables that went in, by index
  {
    TablesAhead ahead(files, paths, options);
    options.pool = &ahead.pool();
    AddOptions again = options;  // a table tried again is read again
    again.ahead = nullptr;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (calls.progress.start) calls.progress.start(paths[i]);
      const std::unique_ptr<TableAhead> table = ahead.take(i);
      options.ahead = table.get();
      if (keep_trying(v.run, paths[i], calls.faults, add(paths[i], options),
                      [&] { return add(paths[i], again); })) {
        added.push_back(i);
        intended.names.push_back(
            zip::entry_name(paths[i], options.keep_path, options.keep_drive));
      }
    }
  }
  // The directory is written once, after the last table. When it does not fit (a full
  // disk), the last table is taken out, as if its own writing had failed, until it does.
  AddOptions again = options;
  again.ahead = nullptr;
  again.pool = nullptr;
  while (const platform::OsError e = writer->close()) {
    if (added.empty()) {
      writer->restore();
      break;
    }
    const std::size_t last = added.back();
    writer->drop_last();
    added.pop_back();
    intended.names.pop_back();
    if (keep_trying(v.run, paths[last], calls.faults, {NotAdded::WriteError, e.code},
                    [&] { return add(paths[last], again); })) {
      added.push_back(last);
      intended.names.push_back(zip::entry_name(paths[last], again.keep_path, again.keep_drive));
    }
  }
  writer.reset();
  finish(files, v, building, set.archive, intended, calls.faults);
}

}  // namespace archive

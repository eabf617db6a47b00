#include "run/table_watch.h"

#include <algorithm>
#include <memory>
#include <set>

#include "common/file_read.h"
#include "common/helpers.h"
#include "common/run_context.h"
#include "common/run_record.h"

namespace run {
namespace {


// The folder of a table's path: 24\11 of 24\11\kontrah.dbf, empty text for NOR.DBF.
std::string folder_of(std::string_view path) {
  const auto cut = path.find_last_of('\\');
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

// One entry of an old copy, looked at as it is inflated; `known`: what the ledger
// recorded of it the night the archive was made (its records, or nothing when it was no
// dBASE table), none when the ledger does not know the entry.
class EntryTable final : public archive::EntrySight {
 public:
  EntryTable(std::string path, std::optional<std::optional<std::uint32_t>> known)
      : path_(std::move(path)), known_(known) {}
  void start(std::uint64_t length) override { look_.start(length); }
  void bytes(std::span<const std::uint8_t> b) override { look_.bytes(b); }
  std::optional<std::string> judge() override {
    const settings::dbf::TableFacts f = look_.facts();
    if (known_ && !*known_) return std::nullopt;  // no table that night either
    if (!f.dbase && (known_ || f.size > 0)) return path_ + " is not a dBASE table";
    if (known_ && f.records != **known_)
      return path_ + " holds " + records_text(f.records) + " where the ledger recorded " +
             grouped(**known_);
    return std::nullopt;
  }

 private:
  std::string path_;
  std::optional<std::optional<std::uint32_t>> known_;
  settings::dbf::TableLook look_;
};

}  // namespace

void TableWatch::building(std::string_view archive) {
  archives_.push_back({std::string(archive), {}});
}

archive::TableCalls TableWatch::calls() {
  archive::TableCalls c;
  c.sight = [this](std::string_view) -> archive::ByteSight* { return &sight_; };
  c.added = [this](std::string_view path, std::uint64_t size, std::uint64_t deflated) {
    const settings::dbf::TableFacts f = sight_.look.facts();
    TableSeen& seen = tables_[std::string(path)];
    seen.mark = {f.dbase, size, f.records, f.deleted, deflated};
    seen.why_not = f.why_not;
    if (!archives_.empty())
      archives_.back().entries[std::string(path)] =
          f.dbase ? std::optional<std::uint32_t>(f.records) : std::nullopt;
  };
  return c;
}

std::optional<Ledger> read_ledger(platform::Files& files, EntriesKept kept) {
  platform::Opened opened = files.open(std::string(kLedgerName), platform::OpenMode::Read);
  if (!opened.file) return std::nullopt;
  std::string text;
  std::uint64_t length = 0;
  if (!opened.file->length(length))  // one block: no copies while the text grows
    text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, kLedgerBytes)) + 1);
  if (common::read_text(*opened.file, kLedgerBytes, text) || text.size() > kLedgerBytes)
    return std::nullopt;
  return parse_ledger(text, kept);
}

namespace {

// Tonight's tables as read, and of the files that stand in a folder whose tables were read
// tonight or were in the ledger those that tell of a table of last night's not read
// tonight: under its name, or under its name with one more ending. The others answer no
// question, and a month of many tables would hold them all.
TablesTonight tables_tonight(platform::Files& files, const TableWatch& watch,
                             const std::optional<Ledger>& old) {
  TablesTonight tonight;
  tonight.tables = watch.tables();
  std::set<std::string> folders;
  for (const auto& [path, seen] : tonight.tables) folders.insert(folder_of(path));
  std::vector<std::string> unread;  // upper-cased, sorted
  if (old) {
    for (const auto& [path, mark] : old->tables) {
      folders.insert(folder_of(path));
      if (!tonight.tables.count(path)) unread.push_back(common::upper(path));
    }
  }
  std::sort(unread.begin(), unread.end());
  const auto tells = [&](std::string_view up) {
    if (std::binary_search(unread.begin(), unread.end(), up)) return true;
    for (std::size_t dot = up.find('.'); dot != std::string_view::npos; dot = up.find('.', dot + 1))
      if (std::binary_search(unread.begin(), unread.end(), up.substr(0, dot))) return true;
    return false;
  };
  for (const std::string& folder : folders) {
    for (const std::string& file : files.list(folder.empty() ? "*" : folder + "\\*")) {
      const std::string path = folder.empty() ? file : folder + "\\" + file;
      std::string up = common::upper(path);
      if (tells(up)) tonight.present.emplace(std::move(up), path);
    }
  }
  return tonight;
}

// The line that tells what the night read of its tables.
void note_the_tables(const common::RunContext& run, const TablesTonight& tonight,
                     const std::optional<Ledger>& old) {
  std::size_t dbase = 0;
  std::uint64_t records = 0;
  for (const auto& [path, seen] : tonight.tables) {
    dbase += seen.mark.dbase ? 1 : 0;
    records += seen.mark.live();
  }
  run.note("tables: " + std::to_string(tonight.tables.size()) + " read, " +
           std::to_string(dbase) + " of them dBASE tables with " + records_text(records) +
           (old ? ", judged against the night " + old->night : std::string()));
}

// The tables the ledger keeps after tonight: tonight's marks on a sound night (a table that
// stands but was not read, being left out, keeps its last mark), the old baseline on a
// suspect one.
Ledger next_tables(const common::RunVars& v, const TablesTonight& tonight,
                   std::optional<Ledger>& old, std::size_t suspects) {
  Ledger next;
  if (suspects > 0) {
    next.night = old->night;
    next.tables = std::move(old->tables);
    v.run.note("suspect night: " + std::to_string(suspects) +
               (suspects == 1 ? " table looks" : " tables look") +
               " damaged; the ledger keeps the tables of the night " + old->night +
               " as its baseline");
    return next;
  }
  next.night = v.C_DATA + "_" + v.C_CZAS;
  std::set<std::string> read_in;  // folders whose tables were read tonight
  for (const auto& [path, seen] : tonight.tables) {
    read_in.insert(folder_of(path));
    next.tables[path] = seen.mark;
  }
  if (old)
    for (const auto& [path, mark] : old->tables)
      if (read_in.count(folder_of(path)) && tonight.present.count(common::upper(path)))
        next.tables.emplace(path, mark);
  return next;
}

// The archives' entries the ledger keeps: the old ones not made again tonight, then
// tonight's, the newest kLedgerArchives of them.
void next_archives(Ledger& next, std::optional<Ledger>& old, const TableWatch& watch) {
  if (old) {
    for (ArchiveMark& a : old->archives) {
      const bool again = std::any_of(watch.archives().begin(), watch.archives().end(),
                                     [&](const ArchiveMark& t) { return t.name == a.name; });
      if (!again) next.archives.push_back(std::move(a));
    }
  }
  for (const ArchiveMark& a : watch.archives())
    if (!a.entries.empty()) next.archives.push_back(a);
  if (next.archives.size() > kLedgerArchives)
    next.archives.erase(next.archives.begin(),
                        next.archives.end() - static_cast<std::ptrdiff_t>(kLedgerArchives));
}

}  // namespace

void judge_the_tables(platform::Files& files, common::RunVars& v, const TableWatch& watch) {
  const std::string name(kLedgerName);
  // The old archives' entries pass through as the text of their lines.
  std::optional<Ledger> old = read_ledger(files, {EntriesKept::As::Lines, {}});
  if (!old && watch.tables().empty()) return;  // nothing read, nothing to judge against
  if (!old) {
    if (files.exists_file(name))
      v.run.warning("table ledger " + name + " damaged: no baseline tonight");
    else
      v.run.note("table ledger " + name + ": none yet, no baseline tonight");
  }
  const TablesTonight tonight = tables_tonight(files, watch, old);
  const std::vector<common::SuspectTable> suspects = suspect_tables(old ? &*old : nullptr, tonight);
  for (const common::SuspectTable& s : suspects) {
    v.run.problem("table " + s.path + " looks damaged: " + s.reason);
    common::record_suspect(v.run, s.path, s.reason);
  }
  note_the_tables(v.run, tonight, old);
  if (tonight.tables.empty()) return;  // nothing to learn from: the ledger stays

  Ledger next = next_tables(v, tonight, old, suspects.size());
  next_archives(next, old, watch);
  old.reset();
  if (const platform::OsError e = common::write_whole(files, name, ledger_text_within(next)))
    v.run.warning("table ledger " + name + " cannot be written" + common::dos_error(e.code) +
                  "; it stays as it was");
}

archive::EntrySights table_sights(const std::optional<Ledger>& ledger, std::string_view archive) {
  const ArchiveMark* mark = nullptr;
  if (ledger)
    for (const ArchiveMark& a : ledger->archives)
      if (a.name == archive) mark = &a;
  return [mark](const archive::zip::Entry& e) -> std::unique_ptr<archive::EntrySight> {
    std::string path = e.name;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::optional<std::optional<std::uint32_t>> known;
    if (mark) {
      if (const auto at = mark->entries.find(path); at != mark->entries.end()) known = at->second;
    }
    return std::make_unique<EntryTable>(std::move(path), known);
  };
}

}  // namespace run

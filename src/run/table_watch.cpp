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
    const auto at = tonight_.tables.try_emplace(std::string(path)).first;
    TableSeen& seen = at->second;
    seen.mark = {f.dbase, size, f.records, f.deleted, deflated};
    seen.why_not = f.why_not;
    if (!archives_.empty())
      archives_.back().entries.emplace_back(
          &at->first, f.dbase ? std::optional<std::uint32_t>(f.records) : std::nullopt);
  };
  return c;
}

namespace {

// The ledger's file read in pieces, each line handed to `check`; `at` (when given) tells
// where each line stands in the file as it is handed on. False when the file cannot be
// read, is longer than kLedgerBytes or is damaged.
struct LineAt {
  std::uint64_t offset = 0;
  std::size_t raw = 0;   // with its line end
  std::size_t size = 0;  // without
};
constexpr std::size_t kPiece = 64 * 1024;

bool read_checked(platform::File& file, LedgerCheck& check, LineAt* at = nullptr) {
  std::string buffer;  // the lines not yet handed on
  std::uint64_t start = 0, total = 0;  // where the buffer starts in the file; bytes read
  for (;;) {
    const std::size_t kept = buffer.size();
    buffer.resize(kept + kPiece);
    std::size_t got = 0;
    if (file.read(buffer.data() + kept, kPiece, got)) return false;
    buffer.resize(kept + got);
    if (got == 0) break;
    if ((total += got) > kLedgerBytes) return false;
    std::size_t from = 0;
    for (std::size_t lf = buffer.find('\n', kept); lf != std::string::npos;
         from = lf + 1, lf = buffer.find('\n', from)) {
      std::string_view line(buffer.data() + from, lf - from);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (at) *at = {start + from, lf + 1 - from, line.size()};
      if (!check.line(line)) return false;
    }
    buffer.erase(0, from);
    start += from;
  }
  return buffer.empty() && check.whole();  // cut short: a last line without its end
}

}  // namespace

std::optional<Ledger> read_ledger(platform::Files& files, EntriesKept kept) {
  platform::Opened opened = files.open(std::string(kLedgerName), platform::OpenMode::Read);
  if (!opened.file) return std::nullopt;
  Ledger ledger;
  LedgerInto into(ledger, kept);
  LedgerCheck check(into);
  if (!read_checked(*opened.file, check)) return std::nullopt;
  ledger.night = check.night();
  return ledger;
}

namespace {

// An old archive's section, to be copied from the old file as it stands: its name, where
// its entry lines lie in the file (one stretch, unless other lines came between them) and
// the size of its section in the next text (each line ended by CR LF there).
struct OldArchive {
  std::string name;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;  // from, to
  TextSize entries;
  TextSize section() const {
    return {entries.bytes + std::string_view("archive \r\n").size() + name.size(),
            entries.lines + 1};
  }
};

// The ledger as the night reads it: the baseline's tables, the archives' sections only
// where they lie, and the file left open to copy them from.
struct OldLedger {
  Ledger ledger;  // its night and tables; no archives
  std::vector<OldArchive> archives;
  std::unique_ptr<platform::File> file;
};

class OldInto final : public LedgerKeep {
 public:
  explicit OldInto(OldLedger& old) : old_(old) {}
  LineAt at;
  bool table(std::string_view path, const TableMark& mark) override {
    return old_.ledger.tables.emplace(std::string(path), mark).second;
  }
  void archive(std::string_view name) override {
    old_.archives.push_back({std::string(name), {}, {}});
  }
  void entry(std::string_view, std::optional<std::uint32_t>) override {
    OldArchive& a = old_.archives.back();
    if (a.stretches.empty() || a.stretches.back().second != at.offset)
      a.stretches.emplace_back(at.offset, at.offset);
    a.stretches.back().second += at.raw;
    a.entries.bytes += at.size + 2;
    ++a.entries.lines;
  }

 private:
  OldLedger& old_;
};

std::optional<OldLedger> read_old(platform::Files& files) {
  OldLedger old;
  platform::Opened opened = files.open(std::string(kLedgerName), platform::OpenMode::Read);
  if (!opened.file) return std::nullopt;
  OldInto into(old);
  LedgerCheck check(into);
  if (!read_checked(*opened.file, check, &into.at)) return std::nullopt;
  old.ledger.night = check.night();
  old.file = std::move(opened.file);
  return old;
}

// The old archive's entry lines copied from the old file, each ended by CR LF.
platform::OsError copy_entries(platform::File& file, const OldArchive& a,
                               const LedgerOut::Put& put) {
  std::string buffer;
  for (const auto& [from, to] : a.stretches) {
    if (const platform::OsError e = file.seek(from)) return e;
    for (std::uint64_t left = to - from; left > 0;) {
      const std::size_t kept = buffer.size();
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      buffer.resize(kept + want);
      if (!common::read_fully(file, buffer.data() + kept, want))
        return {platform::kReadFault};
      left -= want;
      std::size_t begin = 0;
      for (std::size_t lf = buffer.find('\n', kept); lf != std::string::npos;
           begin = lf + 1, lf = buffer.find('\n', begin)) {
        std::size_t end = lf;  // the line's text, written again with CR LF
        if (end > begin && buffer[end - 1] == '\r') --end;
        put(std::string_view(buffer.data() + begin, end - begin));
        put("\r\n");
      }
      buffer.erase(0, begin);
    }
  }
  return {};
}

// The folder of a table's path: 24\11 of 24\11\kontrah.dbf, empty text for NOR.DBF.
std::string_view folder_in(std::string_view path) {
  const auto cut = path.find_last_of('\\');
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

// Of the files that stand in a folder whose tables were read tonight or were in the ledger,
// those that tell of a table of last night's not read tonight: under its name, or under
// its name with one more ending. The others answer no question, and a month of many
// tables would hold them all.
void look_around(platform::Files& files, TablesTonight& tonight, const Ledger* old) {
  std::vector<std::string> unread;  // upper-cased, sorted
  if (old)
    for (const auto& [path, mark] : old->tables)
      if (!tonight.tables.count(path)) unread.push_back(common::upper(path));
  if (unread.empty()) return;  // nothing to tell of
  std::sort(unread.begin(), unread.end());
  std::set<std::string> folders;
  for (const auto& [path, seen] : tonight.tables) folders.emplace(folder_in(path));
  for (const auto& [path, mark] : old->tables) folders.emplace(folder_in(path));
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
}

// The line that tells what the night read of its tables.
void note_the_tables(const common::RunContext& run, const TablesTonight& tonight,
                     const std::optional<OldLedger>& old) {
  std::size_t dbase = 0;
  std::uint64_t records = 0;
  for (const auto& [path, seen] : tonight.tables) {
    dbase += seen.mark.dbase ? 1 : 0;
    records += seen.mark.live();
  }
  run.note("tables: " + std::to_string(tonight.tables.size()) + " read, " +
           std::to_string(dbase) + " of them dBASE tables with " + records_text(records) +
           (old ? ", judged against the night " + old->ledger.night : std::string()));
}

// The next ledger's text before its archives: tonight's marks on a sound night (a table
// that stands but was not read, being left out, keeps its last mark), the old baseline on
// a suspect one; tonight's tables and the old ones merged as they go, both in order.
void next_tables(LedgerOut& out, const std::string& tonight_stamp, const TablesTonight& tonight,
                 const Ledger* old, bool suspect) {
  if (suspect) {
    out.head(old->night);
    for (const auto& [path, mark] : old->tables) out.table(path, mark);
    return;
  }
  out.head(tonight_stamp);
  std::set<std::string_view> read_in;  // folders whose tables were read tonight
  for (const auto& [path, seen] : tonight.tables) read_in.insert(folder_in(path));
  auto was = old ? old->tables.begin() : decltype(old->tables.begin())();
  const auto was_end = old ? old->tables.end() : was;
  const auto old_one = [&] {
    const std::string& path = was->first;
    if (read_in.count(folder_in(path)) && tonight.present.count(common::upper(path)))
      out.table(path, was->second);
    ++was;
  };
  for (const auto& [path, seen] : tonight.tables) {
    for (; was != was_end && was->first < path;) old_one();
    if (was != was_end && was->first == path) ++was;
    out.table(path, seen.mark);
  }
  while (was != was_end) old_one();
}

// One of the next ledger's archives: an old one whose section is copied, or one of
// tonight's, its entries in order of their paths (the last of a path named twice).
struct NextArchive {
  const OldArchive* old = nullptr;
  const TableWatch::Built* built = nullptr;
  std::vector<std::pair<const std::string*, std::optional<std::uint32_t>>> entries;
  TextSize size;
};

std::vector<NextArchive> next_archives(const std::optional<OldLedger>& old,
                                       const TableWatch& watch) {
  std::vector<NextArchive> next;
  if (old) {
    for (const OldArchive& a : old->archives) {
      const bool again = std::any_of(watch.archives().begin(), watch.archives().end(),
                                     [&](const TableWatch::Built& t) { return t.name == a.name; });
      if (!again) next.push_back({&a, nullptr, {}, a.section()});
    }
  }
  for (const TableWatch::Built& b : watch.archives()) {
    if (b.entries.empty()) continue;
    NextArchive n{nullptr, &b, b.entries, {}};
    std::stable_sort(n.entries.begin(), n.entries.end(),
                     [](const auto& x, const auto& y) { return *x.first < *y.first; });
    const auto same = [](const auto& x, const auto& y) { return *x.first == *y.first; };
    const auto last = std::unique(n.entries.rbegin(), n.entries.rend(), same);
    n.entries.erase(n.entries.begin(), last.base());
    LedgerOut count;
    count.archive(b.name);
    for (const auto& [path, records] : n.entries) count.entry(*path, records);
    n.size = {count.bytes(), count.lines()};
    next.push_back(std::move(n));
  }
  if (next.size() > kLedgerArchives)
    next.erase(next.begin(), next.end() - static_cast<std::ptrdiff_t>(kLedgerArchives));
  return next;
}

// Writes the next ledger whole or not at all, in pieces, within kLedgerBytes: the oldest
// archives go when it would be longer.
platform::OsError write_next(platform::Files& files, const std::string& tonight_stamp,
                             const TablesTonight& tonight, std::optional<OldLedger>& old,
                             bool suspect, std::vector<NextArchive> archives) {
  const Ledger* baseline = old ? &old->ledger : nullptr;
  LedgerOut head;
  next_tables(head, tonight_stamp, tonight, baseline, suspect);
  std::vector<TextSize> sizes;
  for (const NextArchive& a : archives) sizes.push_back(a.size);
  archives.erase(archives.begin(),
                 archives.begin() + static_cast<std::ptrdiff_t>(archives_over(
                                        {head.bytes(), head.lines()}, sizes, kLedgerBytes)));
  return common::write_whole(files, std::string(kLedgerName), [&](platform::File& file) {
    std::string buffer;  // the text on its way to the file
    platform::OsError error;
    const LedgerOut::Put put = [&](std::string_view line) {
      buffer += line;
      if (buffer.size() >= kPiece && !error) {
        error = file.write(buffer.data(), buffer.size());
        buffer.clear();
      }
    };
    LedgerOut out(put);
    next_tables(out, tonight_stamp, tonight, baseline, suspect);
    for (const NextArchive& a : archives) {
      if (a.old) {
        out.archive(a.old->name);
        if (const platform::OsError e = copy_entries(*old->file, *a.old, put)) return e;
        out.passed(a.old->entries.bytes, a.old->entries.lines);
      } else {
        out.archive(a.built->name);
        for (const auto& [path, records] : a.entries) out.entry(*path, records);
      }
    }
    out.end();
    if (old) old->file.reset();  // done with it before the new file takes its name
    if (!error && !buffer.empty()) error = file.write(buffer.data(), buffer.size());
    return error;
  });
}

}  // namespace

void judge_the_tables(platform::Files& files, common::RunVars& v, TableWatch& watch) {
  const std::string name(kLedgerName);
  std::optional<OldLedger> old = read_old(files);
  TablesTonight& tonight = watch.tonight();
  if (!old && tonight.tables.empty()) return;  // nothing read, nothing to judge against
  if (!old) {
    if (files.exists_file(name))
      v.run.warning("table ledger " + name + " damaged: no baseline tonight");
    else
      v.run.note("table ledger " + name + ": none yet, no baseline tonight");
  }
  const Ledger* baseline = old ? &old->ledger : nullptr;
  look_around(files, tonight, baseline);
  const std::vector<common::SuspectTable> suspects = suspect_tables(baseline, tonight);
  for (const common::SuspectTable& s : suspects) {
    v.run.problem("table " + s.path + " looks damaged: " + s.reason);
    common::record_suspect(v.run, s.path, s.reason);
  }
  note_the_tables(v.run, tonight, old);
  if (tonight.tables.empty()) return;  // nothing to learn from: the ledger stays

  if (!suspects.empty())
    v.run.note("suspect night: " + std::to_string(suspects.size()) +
               (suspects.size() == 1 ? " table looks" : " tables look") +
               " damaged; the ledger keeps the tables of the night " + old->ledger.night +
               " as its baseline");
  if (const platform::OsError e = write_next(files, v.C_DATA + "_" + v.C_CZAS, tonight, old,
                                             !suspects.empty(), next_archives(old, watch)))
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

#include "run/table_ledger.h"

#include <algorithm>

#include "common/helpers.h"

namespace run {
namespace {

constexpr std::string_view kHeader = "zipkopia table ledger 1";

// The share of its size a table's data takes in the archive, in whole percent.
std::uint64_t percent(const TableMark& t) {
  return t.size == 0 ? 0 : (t.deflated * 100 + t.size / 2) / t.size;
}

bool number(std::string_view text, std::uint64_t& out) {
  long long n = 0;
  if (!common::whole_number(text, n)) return false;
  out = static_cast<std::uint64_t>(n);
  return true;
}

bool number32(std::string_view text, std::uint32_t& out) {
  std::uint64_t n = 0;
  if (!number(text, n) || n > 0xFFFFFFFFu) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, 1, ',');
  return digits;
}

std::string records_text(std::uint64_t n) {
  return grouped(n) + (n == 1 ? " record" : " records");
}

std::string ledger_text(const Ledger& ledger) {
  // Written straight into one text: a month of many tables makes a long ledger.
  std::size_t size = 64 + ledger.night.size();
  for (const auto& [path, t] : ledger.tables) size += 72 + path.size();
  for (const ArchiveMark& a : ledger.archives) {
    size += 10 + a.name.size() + a.lines.size();
    for (const auto& [path, count] : a.entries) size += 20 + path.size();
  }
  std::string text;
  text.reserve(size);
  std::size_t lines = 0;
  const auto line = [&](std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) text += part;
    text += "\r\n";
    ++lines;
  };
  line({kHeader});
  line({"night ", ledger.night});
  for (const auto& [path, t] : ledger.tables)
    line({"table ", t.dbase ? "dbase " : "other ", std::to_string(t.size), " ",
          std::to_string(t.records), " ", std::to_string(t.deleted), " ",
          std::to_string(t.deflated), " ", path});
  for (const ArchiveMark& a : ledger.archives) {
    line({"archive ", a.name});
    for (const auto& [path, count] : a.entries)
      line({"entry ", count ? std::to_string(*count) : std::string("-"), " ", path});
    text += a.lines;
    lines += static_cast<std::size_t>(std::count(a.lines.begin(), a.lines.end(), '\n'));
  }
  return text + "end " + std::to_string(lines - 1) + "\r\n";
}

namespace {

// An archive's entry paths as read, to find one named twice without a map of them: the
// ledger writes them in order, so a sorted list is checked as it stands.
bool unique_paths(std::vector<std::string_view>& paths) {
  if (!std::is_sorted(paths.begin(), paths.end())) std::sort(paths.begin(), paths.end());
  return std::adjacent_find(paths.begin(), paths.end()) == paths.end();
}

// The bytes an archive's lines take in the ledger's text.
std::size_t archive_bytes(const ArchiveMark& a) {
  std::size_t bytes = std::string_view("archive \r\n").size() + a.name.size() + a.lines.size();
  for (const auto& [path, count] : a.entries)
    bytes += std::string_view("entry  \r\n").size() +
             (count ? std::to_string(*count).size() : 1) + path.size();
  return bytes;
}

}  // namespace

std::string ledger_text_within(Ledger& ledger, std::size_t limit) {
  std::string text = ledger_text(ledger);
  while (text.size() > limit && !ledger.archives.empty()) {
    // The oldest archives whose lines make up the excess go together.
    const std::size_t excess = text.size() - limit;
    std::size_t gone = 0;
    auto end = ledger.archives.begin();
    while (end != ledger.archives.end() && gone < excess) gone += archive_bytes(*end++);
    ledger.archives.erase(ledger.archives.begin(), end);
    text = ledger_text(ledger);
  }
  return text;
}

namespace {

// The ledger's text line by line, without its line ends: a long ledger makes no list of
// its lines.
class LedgerLines {
 public:
  explicit LedgerLines(std::string_view text) : rest_(text) {}
  bool next(std::string_view& line) {
    const auto lf = rest_.find('\n');
    if (lf == std::string_view::npos) return false;
    line = rest_.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    rest_.remove_prefix(lf + 1);
    ++count_;
    return true;
  }
  bool at_end() const { return rest_.empty(); }
  std::size_t count() const { return count_; }

 private:
  std::string_view rest_;
  std::size_t count_ = 0;
};

// The archive whose entries are being read: their paths, and whether they are kept.
struct ArchiveRead {
  std::vector<std::string_view> paths;
  bool open = false;
  bool keeping = false;
};

bool take_table(Ledger& ledger, std::string_view line) {
  const auto w = common::words(line, 7);
  TableMark t;
  if (w.size() != 7 || (w[1] != "dbase" && w[1] != "other") || !number(w[2], t.size) ||
      !number32(w[3], t.records) || !number32(w[4], t.deleted) || t.deleted > t.records ||
      !number(w[5], t.deflated) || w[6].empty())
    return false;
  t.dbase = w[1] == "dbase";
  return ledger.tables.emplace(std::string(w[6]), t).second;
}

bool take_archive(Ledger& ledger, ArchiveRead& read, std::string_view name,
                  const EntriesKept& kept) {
  if (!unique_paths(read.paths)) return false;
  read.paths.clear();
  read.open = true;
  read.keeping = kept.as != EntriesKept::As::Named || name == kept.name;
  if (kept.as == EntriesKept::As::Named && read.keeping) ledger.archives.clear();  // the last
  if (read.keeping) ledger.archives.push_back({std::string(name), {}, {}});
  return true;
}

bool take_entry(Ledger& ledger, ArchiveRead& read, std::string_view line,
                const EntriesKept& kept) {
  const auto w = common::words(line, 3);
  std::optional<std::uint32_t> records;
  if (w.size() != 3 || !read.open || w[2].empty()) return false;
  if (w[1] != "-") {
    std::uint32_t n = 0;
    if (!number32(w[1], n)) return false;
    records = n;
  }
  read.paths.push_back(w[2]);
  if (!read.keeping) return true;
  ArchiveMark& a = ledger.archives.back();
  if (kept.as == EntriesKept::As::Lines)
    ((a.lines += line) += "\r\n");
  else
    a.entries.emplace(std::string(w[2]), records);
  return true;
}

}  // namespace

std::optional<Ledger> parse_ledger(std::string_view text, EntriesKept kept) {
  LedgerLines lines(text);
  std::string_view header, night_line;
  if (!lines.next(header) || header != kHeader || !lines.next(night_line)) return std::nullopt;
  Ledger ledger;
  const auto night = common::words(night_line, 2);
  if (night.size() != 2 || night[0] != "night") return std::nullopt;
  ledger.night = std::string(night[1]);
  ArchiveRead read;
  std::string_view line;
  for (;;) {
    if (!lines.next(line)) return std::nullopt;  // cut short: no end line
    if (lines.at_end()) break;                   // the last line: the end line
    const auto kind = common::words(line, 2);
    if (kind.size() != 2 || kind[1].empty()) return std::nullopt;
    const bool taken = kind[0] == "table"     ? take_table(ledger, line)
                       : kind[0] == "archive" ? take_archive(ledger, read, kind[1], kept)
                       : kind[0] == "entry"   ? take_entry(ledger, read, line, kept)
                                              : false;
    if (!taken) return std::nullopt;
  }
  long long count = -1;
  const auto end = common::words(line, 2);
  if (end.size() != 2 || end[0] != "end" || !common::whole_number(end[1], count) ||
      static_cast<std::size_t>(count) != lines.count() - 2 || !unique_paths(read.paths))
    return std::nullopt;
  return ledger;
}

namespace {

// What the look at last night's tables finds: each table's own reasons, the tables that
// had live records last night, and those of them that lost nearly all or vanished (with
// the words for those that have no reason of their own).
struct Findings {
  std::map<std::string, std::vector<std::string>> reasons;
  std::size_t had_records = 0;
  std::vector<std::pair<std::string, std::string>> lost;
};

// How a table's mark of last night reads in a reason.
std::string last_night_of(const TableMark& was) {
  return "last night " + records_text(was.live());
}

// Whether a table counts among those with records: it had live records last night.
bool had_records(const TableMark& was) { return was.dbase && was.live() > 0; }

// A table of last night's that was not read tonight: left out or not backed up (it still
// stands), renamed away, or vanished.
void judge_unread(Findings& f, const std::string& path, const TableMark& was,
                  const TablesTonight& tonight) {
  const std::string last_night = last_night_of(was);
  const std::string up = common::upper(path);
  if (tonight.present.count(up)) return;
  const auto beside = tonight.present.lower_bound(up + ".");
  const bool renamed = beside != tonight.present.end() && beside->first.starts_with(up + ".");
  if (renamed)
    f.reasons[path].push_back("renamed away: " + beside->second + " stands in its place (" +
                              last_night + ")");
  if (had_records(was)) f.lost.emplace_back(path, renamed ? "" : "vanished (" + last_night + ")");
}

// A table read tonight, against its mark of last night.
void judge_read(Findings& f, const std::string& path, const TableMark& was,
                const TableSeen& seen) {
  const std::string last_night = last_night_of(was);
  const TableMark& is = seen.mark;
  if (was.dbase && !is.dbase && is.size > 0)
    f.reasons[path].push_back("not a dBASE table any more (" + seen.why_not + "; " +
                              last_night + ")");
  if (is.size >= kShareFrom && percent(is) >= kNoCompressionPercent && was.size > 0 &&
      percent(was) < kNoCompressionPercent)
    f.reasons[path].push_back("does not compress any more (" + std::to_string(percent(is)) +
                              " % of its size; last night " + std::to_string(percent(was)) +
                              " %)");
  if (!had_records(was)) return;
  if (!is.dbase)
    f.lost.emplace_back(path, is.size == 0 ? "cut to 0 bytes (" + last_night + ")" : "");
  else if (std::uint64_t{is.live()} * kNearlyAllDivisor < was.live())
    f.lost.emplace_back(path, "lost nearly all its records (" + grouped(is.live()) +
                                  " left of " + grouped(was.live()) + ")");
}

// Many tables losing their records on one night: each of them gets the share as a reason.
void judge_the_share(Findings& f) {
  if (f.lost.size() < kMassLeast || 2 * f.lost.size() < f.had_records) return;
  const std::string share = "; " + std::to_string(f.lost.size()) + " of " +
                            std::to_string(f.had_records) +
                            " tables with records lost them or vanished tonight";
  for (const auto& [path, words] : f.lost)
    if (!words.empty()) f.reasons[path].push_back(words + share);
}

}  // namespace

std::vector<common::SuspectTable> suspect_tables(const Ledger* baseline,
                                                 const TablesTonight& tonight) {
  std::vector<common::SuspectTable> out;
  if (!baseline) return out;
  Findings f;
  for (const auto& [path, was] : baseline->tables) {
    f.had_records += had_records(was) ? 1 : 0;
    const auto seen = tonight.tables.find(path);
    if (seen == tonight.tables.end())
      judge_unread(f, path, was, tonight);
    else
      judge_read(f, path, was, seen->second);
  }
  judge_the_share(f);
  for (const auto& [path, why] : f.reasons) {
    std::string text;
    for (const std::string& w : why) text += (text.empty() ? "" : ", and ") + w;
    out.push_back({path, text});
  }
  return out;
}

}  // namespace run

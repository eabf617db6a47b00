/*
 * Writes, measures, reads and judges the table ledger. LedgerOut builds the text a line at a time
 * and counts its bytes and lines. ledger_text_within uses those counts with archives_over to drop
 * the oldest archive sections before the text is made. parse_ledger splits text into lines for
 * LedgerCheck, which checks the format, the end count and unique entry paths per archive, and
 * hands what passes to a LedgerKeep. suspect_tables compares tonight's tables with a baseline
 * through a Findings record that the judge_ helpers fill.
 */
#include "run/table_ledger.h"

#include <algorithm>
#include <charconv>

#include "common/helpers.h"

namespace run {
namespace {

constexpr std::string_view kHeader = "zipkopia table ledger 1";

// The share of its size a table's data takes in the archive, in whole percent.
std::uint64_t percent(const TableMark& t) {
  // Rounded to the nearest percent: deflated 45 of size 100 gives (4500+50)/100 = 45; 1 of 3 gives
  // (100+1)/3 = 33. Size zero gives 0 instead of a division.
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
  // Values above 32 bits are refused, not cut, so a record count never wraps.
  if (!number(text, n) || n > 0xFFFFFFFFu) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right every three digits: 1234567 becomes 1234,567 and then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, 1, ',');
  return digits;
}

std::string records_text(std::uint64_t n) {
  return grouped(n) + (n == 1 ? " record" : " records");
}

void LedgerOut::line(std::initializer_list<std::string_view> parts) {
  // line_ is reused between calls to keep its buffer; the bytes counted include the CRLF.
  line_.clear();
  for (std::string_view part : parts) line_ += part;
  line_ += "\r\n";
  bytes_ += line_.size();
  ++lines_;
  if (put_) put_(line_);
}

void LedgerOut::head(std::string_view night) {
  line({kHeader});
  line({"night ", night});
}

namespace {

// A number's digits without a text of their own.
struct Digits {
  // 24 chars hold any 64-bit unsigned value (at most 20 digits), so to_chars has room.
  explicit Digits(std::uint64_t n) { end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr; }
  std::string_view view() const { return {buffer, static_cast<std::size_t>(end - buffer)}; }
  char buffer[24];
  char* end;
};

}  // namespace

void LedgerOut::table(std::string_view path, const TableMark& t) {
  // The path goes last, after the six fixed fields the reader checks.
  line({"table ", t.dbase ? "dbase " : "other ", Digits(t.size).view(), " ",
        Digits(t.records).view(), " ", Digits(t.deleted).view(), " ", Digits(t.deflated).view(),
        " ", path});
}

void LedgerOut::archive(std::string_view name) { line({"archive ", name}); }

void LedgerOut::entry(std::string_view path, std::optional<std::uint32_t> records) {
  // The count is formatted even when absent; "-" is written in its place for an entry that was no
  // dBASE table.
  const Digits count(records.value_or(0));
  line({"entry ", records ? count.view() : std::string_view("-"), " ", path});
}

// Lines copied as they stand from an old file are counted, so bytes() and the end line's count
// stay right.
void LedgerOut::passed(std::size_t bytes, std::size_t lines) {
  bytes_ += bytes;
  lines_ += lines;
}

// The count leaves out the header line and the end line itself: after a header, the night line and
// two tables, lines_ is 4 and the end line says 3, which is what whole() expects.
void LedgerOut::end() { line({"end ", Digits(lines_ - 1).view()}); }

std::size_t archives_over(TextSize head, const std::vector<TextSize>& archives,
                          std::size_t limit) {
  TextSize whole = head;
  for (const TextSize& a : archives) {
    whole.bytes += a.bytes;
    whole.lines += a.lines;
  }
  // The end line counts the lines after the header.
  const auto text_bytes = [](const TextSize& t) {
    // The end line's size is "end ", the CRLF and the digits of lines less the header, as end()
    // would write it.
    return t.bytes + std::string_view("end \r\n").size() + Digits(t.lines - 1).view().size();
  };
  std::size_t over = 0;
  // Stops once every archive is gone, even when the head alone is over the limit.
  while (text_bytes(whole) > limit && over < archives.size()) {
    // The oldest archives whose lines make up the excess go together.
    const std::size_t excess = text_bytes(whole) - limit;
    // Whole sections go, oldest first, until their bytes cover the excess: with an excess of 150
    // and sections of 100, 80 and 90, the first two go (180 ≥ 150). The outer loop then checks the
    // length again.
    for (std::size_t gone = 0; over < archives.size() && gone < excess; ++over) {
      gone += archives[over].bytes;
      whole.bytes -= archives[over].bytes;
      whole.lines -= archives[over].lines;
    }
  }
  return over;
}

namespace {

// An archive's section of the text.
void archive_out(LedgerOut& out, const ArchiveMark& a) {
  out.archive(a.name);
  for (const auto& [path, count] : a.entries) out.entry(path, count);
}

// The text before the archives' sections.
void head_out(LedgerOut& out, const Ledger& ledger) {
  out.head(ledger.night);
  for (const auto& [path, t] : ledger.tables) out.table(path, t);
}

}  // namespace

std::string ledger_text(const Ledger& ledger) {
  std::string text;
  LedgerOut out([&](std::string_view line) { text += line; });
  head_out(out, ledger);
  for (const ArchiveMark& a : ledger.archives) archive_out(out, a);
  out.end();
  return text;
}

std::string ledger_text_within(Ledger& ledger, std::size_t limit) {
  // A first pass without put only measures the head and each archive section; the text is then
  // made from the trimmed ledger.
  LedgerOut head;
  head_out(head, ledger);
  std::vector<TextSize> sizes;
  for (const ArchiveMark& a : ledger.archives) {
    LedgerOut section;
    archive_out(section, a);
    sizes.push_back({section.bytes(), section.lines()});
  }
  const std::size_t over = archives_over({head.bytes(), head.lines()}, sizes, limit);
  // The caller's ledger loses its oldest archives too, so what it holds matches the text.
  ledger.archives.erase(ledger.archives.begin(),
                        ledger.archives.begin() + static_cast<std::ptrdiff_t>(over));
  return ledger_text(ledger);
}

bool LedgerCheck::unique_paths() {
  std::vector<std::string_view> paths;
  // Paths that came strictly ascending are already unique. Only otherwise are they sorted, and a
  // repeat is then looked for among neighbours.
  if (!in_order_) {
    paths.reserve(path_at_.size());
    for (const auto& [at, size] : path_at_)
      paths.push_back(std::string_view(paths_).substr(at, size));
    std::sort(paths.begin(), paths.end());
  }
  const bool unique = in_order_ || std::adjacent_find(paths.begin(), paths.end()) == paths.end();
  // Resets for the next archive, as each archive's paths are checked on their own.
  paths_.clear();
  path_at_.clear();
  in_order_ = true;
  return unique;
}

bool LedgerCheck::line(std::string_view line) {
  if (ended_) return false;  // a line after the end line
  ++count_;
  // The first line must be the header exactly; the second must be "night" and a stamp.
  if (count_ == 1) return line == kHeader;
  if (count_ == 2) {
    const auto night = common::words(line, 2);
    if (night.size() != 2 || night[0] != "night") return false;
    night_ = std::string(night[1]);
    return true;
  }
  const auto kind = common::words(line, 2);
  // The end line is only stored here; its count is checked in whole(), once the text is known to
  // be complete.
  if (kind[0] == "end") {
    end_ = std::string(line);
    ended_ = true;
    return true;
  }
  if (kind.size() != 2 || kind[1].empty()) return false;
  if (kind[0] == "table") {
    const auto w = common::words(line, 7);
    TableMark t;
    // A deleted count above the records is refused, so live() never wraps.
    if (w.size() != 7 || (w[1] != "dbase" && w[1] != "other") || !number(w[2], t.size) ||
        !number32(w[3], t.records) || !number32(w[4], t.deleted) || t.deleted > t.records ||
        !number(w[5], t.deflated) || w[6].empty())
      return false;
    t.dbase = w[1] == "dbase";
    // keep_ answers false for a table named twice, which fails the line.
    return keep_.table(w[6], t);
  }
  if (kind[0] == "archive") {
    // A new archive first checks the previous archive's paths; the last archive is checked in
    // whole().
    if (!unique_paths()) return false;
    archive_open_ = true;
    keep_.archive(kind[1]);
    return true;
  }
  if (kind[0] != "entry") return false;
  const auto w = common::words(line, 3);
  std::optional<std::uint32_t> records;
  // An entry before any archive line is refused.
  if (w.size() != 3 || !archive_open_ || w[2].empty()) return false;
  if (w[1] != "-") {
    std::uint32_t n = 0;
    if (!number32(w[1], n)) return false;
    records = n;
  }
  // A path not greater than the one before marks the archive out of order, so unique_paths sorts
  // before checking.
  if (!path_at_.empty() &&
      std::string_view(paths_).substr(path_at_.back().first, path_at_.back().second) >= w[2])
    in_order_ = false;
  path_at_.emplace_back(paths_.size(), w[2].size());
  paths_ += w[2];
  keep_.entry(w[2], records);
  return true;
}

bool LedgerCheck::whole() {
  long long count = -1;
  const auto end = common::words(end_, 2);
  // count_ includes the header, the night line and the end line, hence the minus two.
  return ended_ && end.size() == 2 && end[0] == "end" && common::whole_number(end[1], count) &&
         static_cast<std::size_t>(count) == count_ - 2 && unique_paths();
}

bool LedgerInto::table(std::string_view path, const TableMark& mark) {
  // emplace keeps the first mark and answers false for a repeated path.
  return ledger_.tables.emplace(std::string(path), mark).second;
}

void LedgerInto::archive(std::string_view name) {
  // With Named only an archive of that name is kept; with Maps every archive is.
  keeping_ = kept_.as != EntriesKept::As::Named || name == kept_.name;
  // For a name that appears more than once, earlier copies are cleared, so only the last section
  // of that name is kept.
  if (kept_.as == EntriesKept::As::Named && keeping_) ledger_.archives.clear();  // the last
  if (keeping_) ledger_.archives.push_back({std::string(name), {}});
}

void LedgerInto::entry(std::string_view path, std::optional<std::uint32_t> records) {
  // keeping_ is true only once an archive has been pushed, so back() is never called on an empty
  // list.
  if (keeping_) ledger_.archives.back().entries.emplace(std::string(path), records);
}

std::optional<Ledger> parse_ledger(std::string_view text, EntriesKept kept) {
  Ledger ledger;
  LedgerInto into(ledger, kept);
  LedgerCheck check(into);
  // Each LF-ended line is checked in turn with a trailing CR removed; the first line that fails
  // ends parsing with nothing.
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n')) {
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    text.remove_prefix(lf + 1);
    if (!check.line(line)) return std::nullopt;
  }
  // Text left after the last LF is a cut line; a whole text also needs the end count and the path
  // check in whole().
  if (!text.empty() || !check.whole()) return std::nullopt;  // cut short: no line end
  ledger.night = check.night();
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
  // A table still present under its own name in any letter case was left out or not backed up, so
  // it is not judged.
  if (tonight.present.count(up)) return;
  // The first upper-cased name at or after path plus "." is the candidate rename:
  // 24\11\KONTRAH.DBF finds 24\11\KONTRAH.DBF.LOCKED.
  const auto beside = tonight.present.lower_bound(up + ".");
  const bool renamed = beside != tonight.present.end() && beside->first.starts_with(up + ".");
  if (renamed)
    f.reasons[path].push_back("renamed away: " + beside->second + " stands in its place (" +
                              last_night + ")");
  // A renamed table still counts among the lost, but with empty words, since the rename is already
  // its reason.
  if (had_records(was)) f.lost.emplace_back(path, renamed ? "" : "vanished (" + last_night + ")");
}

// A table read tonight, against its mark of last night.
void judge_read(Findings& f, const std::string& path, const TableMark& was,
                const TableSeen& seen) {
  const std::string last_night = last_night_of(was);
  const TableMark& is = seen.mark;
  // A table cut to 0 bytes is left to the loss rules below.
  if (was.dbase && !is.dbase && is.size > 0)
    f.reasons[path].push_back("not a dBASE table any more (" + seen.why_not + "; " +
                              last_night + ")");
  // Tonight the table must be at least kShareFrom bytes and at 90 % or more, and last night it
  // must have been nonzero and under 90 %: tonight 95 % after last night's 15 % is suspect.
  if (is.size >= kShareFrom && percent(is) >= kNoCompressionPercent && was.size > 0 &&
      percent(was) < kNoCompressionPercent)
    f.reasons[path].push_back("does not compress any more (" + std::to_string(percent(is)) +
                              " % of its size; last night " + std::to_string(percent(was)) +
                              " %)");
  if (!had_records(was)) return;
  // A table that is no dBASE table tonight counts as lost, but only one cut to 0 bytes gets words.
  // Live counts are widened to 64 bits before multiplying: 90 left of 1,000 gives 900 < 1,000 and
  // is lost; 100 left gives 1,000 and is not.
  if (!is.dbase)
    f.lost.emplace_back(path, is.size == 0 ? "cut to 0 bytes (" + last_night + ")" : "");
  else if (std::uint64_t{is.live()} * kNearlyAllDivisor < was.live())
    f.lost.emplace_back(path, "lost nearly all its records (" + grouped(is.live()) +
                                  " left of " + grouped(was.live()) + ")");
}

// Many tables losing their records on one night: each of them gets the share as a reason.
void judge_the_share(Findings& f) {
  // Needs at least kMassLeast losses and at least half of the tables that had records: 3 lost of 6
  // passes, 3 of 7 does not.
  if (f.lost.size() < kMassLeast || 2 * f.lost.size() < f.had_records) return;
  const std::string share = "; " + std::to_string(f.lost.size()) + " of " +
                            std::to_string(f.had_records) +
                            " tables with records lost them or vanished tonight";
  // Only losses with words get the share; a renamed table already has its own reason.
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
    // Every baseline table with live dBASE records counts toward the share's whole, whether it was
    // read tonight or not.
    f.had_records += had_records(was) ? 1 : 0;
    const auto seen = tonight.tables.find(path);
    if (seen == tonight.tables.end())
      judge_unread(f, path, was, tonight);
    else
      judge_read(f, path, was, seen->second);
  }
  judge_the_share(f);
  // reasons is a map, so the result comes out sorted by path, with each path's reasons joined by
  // ", and ".
  for (const auto& [path, why] : f.reasons) {
    std::string text;
    for (const std::string& w : why) text += (text.empty() ? "" : ", and ") + w;
    out.push_back({path, text});
  }
  return out;
}

}  // namespace run

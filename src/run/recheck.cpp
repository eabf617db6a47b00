#include "run/recheck.h"

#include <algorithm>
#include <set>

#include "archive/zip_reader.h"
#include "common/file_read.h"
#include "common/helpers.h"
#include "common/run_context.h"
#include "common/run_record.h"
#include "run/archive_names.h"
#include "run/retention_records.h"
#include "run/state_file.h"
#include "run/table_watch.h"

namespace run {
namespace {

constexpr std::string_view kHeader = "zipkopia re-check state 1";
constexpr std::size_t kStateLimit = 4 * 1024 * 1024;  // some ten thousand copies

bool date_digits(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(),
                                         [](char c) { return c >= '0' && c <= '9'; });
}

// Whether an archive's entries are encrypted, by its central directory; false for one
// that cannot be read (the check then says why).
bool encrypted(platform::Files& files, const std::string& path) {
  const platform::Opened opened = files.open(path, platform::OpenMode::Read);
  archive::Directory dir;
  if (!opened.file || !archive::read_directory(*opened.file, dir)) return false;
  return std::any_of(dir.entries.begin(), dir.entries.end(),
                     [](const archive::zip::Entry& e) { return (e.flags & 1) != 0; });
}

// The names of tonight's copies that the delivery made and compared with their verified
// archives.
std::set<std::string> copies_made_tonight(const common::RunContext& run) {
  std::set<std::string> names;
  const common::RunRecord* record = run.record();
  if (!record) return names;
  for (const common::ArchiveRecord& a : record->archives) {
    if (!a.verified) continue;
    for (const auto& c : a.copies)
      if (c.made) names.insert(c.path.substr(c.path.find_last_of('\\') + 1));
  }
  return names;
}

}  // namespace

std::string recheck_state_text(const RecheckState& state) {
  std::vector<std::string> lines{"night " + std::to_string(state.night)};
  for (const auto& [name, c] : state.copies)
    lines.push_back("checked " + std::to_string(c.night) + " " + c.date + " " +
                    (c.good ? "good " : "bad ") + name);
  return state_text(kHeader, lines, state.copies.size());
}

std::optional<RecheckState> parse_recheck_state(std::string_view text) {
  const std::optional<StateLines> lines = state_lines(text, kHeader);
  RecheckState state;
  if (!lines || lines->lines.empty() ||
      static_cast<std::size_t>(lines->end_count) != lines->lines.size() - 1)
    return std::nullopt;
  const auto night = common::words(lines->lines[0], 2);
  if (night.size() != 2 || night[0] != "night" || !common::whole_number(night[1], state.night))
    return std::nullopt;
  for (std::size_t i = 1; i < lines->lines.size(); ++i) {
    const auto w = common::words(lines->lines[i], 5);
    CopyChecked c;
    if (w.size() != 5 || w[0] != "checked" || !common::whole_number(w[1], c.night) ||
        c.night > state.night || !date_digits(w[2]) || (w[3] != "good" && w[3] != "bad") ||
        !parse_archive_name(w[4]))
      return std::nullopt;
    c.date = std::string(w[2]);
    c.good = w[3] == "good";
    if (!state.copies.emplace(std::string(w[4]), c).second) return std::nullopt;
  }
  return state;
}

std::vector<std::string> copies_to_recheck(const RecheckState& state,
                                           const std::vector<CopyOnDisk>& copies,
                                           std::uint64_t budget) {
  std::vector<std::string> chosen;
  struct InTurn {
    long long night;  // -1: never checked
    std::string stamp;
    const CopyOnDisk* copy;
  };
  std::vector<InTurn> turn;
  for (const CopyOnDisk& c : copies) {
    const auto known = state.copies.find(c.name);
    if (known != state.copies.end() && !known->second.good) {
      chosen.push_back(c.name);
      continue;
    }
    const auto name = parse_archive_name(c.name);
    turn.push_back({known == state.copies.end() ? -1 : known->second.night,
                    name ? name->stamp : std::string(), &c});
  }
  std::sort(turn.begin(), turn.end(), [](const InTurn& a, const InTurn& b) {
    if (a.night != b.night) return a.night < b.night;
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return a.copy->name < b.copy->name;
  });
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < turn.size(); ++i) {
    const CopyOnDisk& c = *turn[i].copy;
    if (i > 0 && bytes + c.bytes > budget) break;  // the first goes whatever its size
    bytes += c.bytes;
    chosen.push_back(c.name);
  }
  return chosen;
}

std::optional<RecheckState> read_recheck_state(platform::Files& files, const std::string& folder) {
  const auto text = read_state_file(files, folder + "\\" + std::string(kRecheckStateName), kStateLimit);
  if (!text) return std::nullopt;
  return parse_recheck_state(*text);
}

void forget_checked_copies(platform::Files& files, const std::string& folder,
                           const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::optional<RecheckState> state = read_recheck_state(files, folder);
  if (!state) return;  // a state it cannot read knows no copy
  std::size_t forgotten = 0;
  for (const std::string& name : names) forgotten += state->copies.erase(name);
  if (forgotten)
    (void)common::write_whole(files, folder + "\\" + std::string(kRecheckStateName),
                              recheck_state_text(*state));
}

void recheck_copies(platform::Files& files, common::RunVars& v) {
  if (v.ini.recheck == common::RecheckBudget::Off || v.M_KOPIE_DO.empty()) return;
  const std::string& folder = v.M_KOPIE_DO;
  const std::string state_name = folder + "\\" + std::string(kRecheckStateName);
  common::RunRecord* record = v.run.record();
  const RetentionRecords records = read_records(files).value_or(RetentionRecords{});
  RecheckState state;
  if (auto found = read_recheck_state(files, folder)) {
    state = std::move(*found);
  } else {
    if (files.exists_file(state_name))
      v.run.note("re-check state " + state_name + " damaged; the rotation starts again");
    // The copies that failed before are still known bad: read back first, reported again.
    for (const std::string& name : records.failed) state.copies[name] = {0, "", false};
  }
  ++state.night;
  const std::string today = v.C_DATA;
  common::RecheckRecord outcome;

  // The copies standing in the folder, plain files themselves. A link is passed over as
  // retention passes it over; the names the state knew that are no longer plain files are
  // reported: gone, or something else under the copy's name.
  std::vector<CopyOnDisk> copies;
  std::set<std::string> standing;
  for (const std::string& name : files.list(folder + "\\*.ZIP")) {
    if (!parse_archive_name(name)) continue;
    const std::string path = folder + "\\" + name;
    platform::FileInfo info;
    if (!files.regular_file(path)) {
      if (!state.copies.count(name)) {
        v.run.note("copy " + path + " is a link: not read back, as retention leaves it alone");
        outcome.links.push_back(path);
      }
      continue;
    }
    if (files.info(path, info)) continue;
    copies.push_back({name, info.size});
    standing.insert(name);
  }
  std::map<std::string, CopyChecked> known;
  std::vector<std::string> not_files;
  for (auto& [name, checked] : state.copies) {
    const std::string path = folder + "\\" + name;
    platform::FileInfo info;
    if (standing.count(name)) {
      known.emplace(name, checked);
    } else if (!files.info(path, info) || files.exists_file(path)) {
      // A folder, a link or anything else under the name of a copy seen before.
      v.run.problem("copy " + path + " NOT verified on re-check: no longer a plain file");
      common::record_recheck_failure(v.run, path);
      known.emplace(name, CopyChecked{state.night, today, false});
    } else if (checked.night > 0) {
      v.run.problem("copy " + path + " is gone: the re-check last saw it on " +
                    (checked.date.empty() ? std::string("an earlier night") : checked.date));
      outcome.lost.push_back(path);
    }
  }
  state.copies = std::move(known);
  const std::set<std::string> tonight = copies_made_tonight(v.run);
  std::vector<CopyOnDisk> old;
  for (const CopyOnDisk& c : copies) {
    if (tonight.count(c.name))
      state.copies[c.name] = {state.night, today, true};
    else
      old.push_back(c);
  }

  const std::uint64_t budget = v.ini.recheck == common::RecheckBudget::Bytes
                                   ? static_cast<std::uint64_t>(v.ini.recheck_bytes)
                                   : tonight_archive_bytes(files, v);
  const std::optional<Ledger> ledger = read_ledger(files);  // what each night's tables held
  for (const std::string& name : copies_to_recheck(state, old, budget)) {
    const std::string path = folder + "\\" + name;
    const std::string password = encrypted(files, path) ? common::kBuiltInPassword : "";
    // A copy this data directory made is held to the bytes its writer writes; any other
    // (another office's, an older version's, another program's) is judged as a reader
    // judges it. Either way its entries are looked at as the tables they should be.
    const auto mine = records.copies.find(name);
    const bool ours = mine != records.copies.end() &&
                      std::any_of(old.begin(), old.end(), [&](const CopyOnDisk& c) {
                        return c.name == name && c.bytes == mine->second.bytes;
                      });
    const archive::EntrySights sights = table_sights(ledger, name);
    const archive::Verification check =
        ours ? archive::verify_archive(files, path, password, v.threads, nullptr, sights)
             : archive::verify_as_reader(files, path, password, v.threads, sights);
    outcome.bytes += check.bytes;
    ++outcome.read;
    state.copies[name] = {state.night, today, check.verified};
    if (check.verified) {
      v.run.note("copy " + path + " verified on re-check: " + std::to_string(check.entries) +
                 " entries, " + std::to_string(check.bytes) + " bytes");
    } else {
      v.run.problem("copy " + path + " NOT verified on re-check: " + check.problem);
      common::record_recheck_failure(v.run, path);
    }
  }
  outcome.old = old.size();
  v.run.note("re-check: " + std::to_string(outcome.read) + " of " + std::to_string(old.size()) +
             " old copies read back, " + std::to_string(outcome.bytes) + " bytes (budget " +
             std::to_string(budget) + " bytes)");
  if (record) record->recheck = outcome;
  if (const platform::OsError e = common::write_whole(files, state_name, recheck_state_text(state)))
    v.run.warning("re-check state " + state_name + " cannot be written" +
                  common::dos_error(e.code) + "; the rotation starts again next night");
}

}  // namespace run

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
#include "store/archive_name.h"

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

std::string recheck_state_text(const store::RecheckState& state) {
  std::vector<std::string> lines{"night " + std::to_string(state.night)};
  for (const auto& [name, c] : state.copies)
    lines.push_back("checked " + std::to_string(c.night) + " " + c.date + " " +
                    (c.good ? "good " : "bad ") + name);
  return state_text(kHeader, lines, state.copies.size());
}

std::optional<store::RecheckState> parse_recheck_state(std::string_view text) {
  const std::optional<StateLines> lines = state_lines(text, kHeader);
  store::RecheckState state;
  if (!lines || lines->lines.empty() ||
      static_cast<std::size_t>(lines->end_count) != lines->lines.size() - 1)
    return std::nullopt;
  const auto night = common::words(lines->lines[0], 2);
  if (night.size() != 2 || night[0] != "night" || !common::whole_number(night[1], state.night))
    return std::nullopt;
  for (std::size_t i = 1; i < lines->lines.size(); ++i) {
    const auto w = common::words(lines->lines[i], 5);
    store::CopyChecked c;
    if (w.size() != 5 || w[0] != "checked" || !common::whole_number(w[1], c.night) ||
        c.night > state.night || !date_digits(w[2]) || (w[3] != "good" && w[3] != "bad") ||
        !store::parse_archive_name(w[4]))
      return std::nullopt;
    c.date = std::string(w[2]);
    c.good = w[3] == "good";
    if (!state.copies.emplace(std::string(w[4]), c).second) return std::nullopt;
  }
  return state;
}

std::optional<store::RecheckState> read_recheck_state(platform::Files& files,
                                                     const std::string& folder) {
  const auto text =
      read_state_file(files, folder + "\\" + std::string(kRecheckStateName), kStateLimit);
  if (!text) return std::nullopt;
  return parse_recheck_state(*text);
}

void forget_checked_copies(platform::Files& files, const std::string& folder,
                           const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::optional<store::RecheckState> state = read_recheck_state(files, folder);
  if (!state) return;  // a state it cannot read knows no copy
  std::size_t forgotten = 0;
  for (const std::string& name : names) forgotten += state->copies.erase(name);
  if (forgotten)
    (void)common::write_whole(files, folder + "\\" + std::string(kRecheckStateName),
                              recheck_state_text(*state));
}

namespace {

// The state the rotation goes on from: the state file's, or when it is missing or damaged
// a fresh one that still knows the copies that failed before (read back first, reported
// again).
store::RecheckState starting_state(platform::Files& files, const common::RunContext& run,
                                   const std::string& folder, const RetentionRecords& records) {
  if (auto found = read_recheck_state(files, folder)) return std::move(*found);
  const std::string state_name = folder + "\\" + std::string(kRecheckStateName);
  if (files.exists_file(state_name))
    run.note("re-check state " + state_name + " damaged; the rotation starts again");
  store::RecheckState state;
  for (const std::string& name : records.failed) state.copies[name] = {0, "", false};
  return state;
}

// What the folder holds under archive names: plain files themselves with their bytes, and
// links (passed over as retention passes them over); and which names the state knew that
// are no longer plain files but still hold something (a folder, a link).
store::CopyListing list_copies(platform::Files& files, const std::string& folder,
                               const store::RecheckState& state) {
  store::CopyListing listing;
  std::set<std::string> plain;
  for (const std::string& name : files.list(folder + "\\*.ZIP")) {
    if (!store::parse_archive_name(name)) continue;
    const std::string path = folder + "\\" + name;
    platform::FileInfo info;
    if (!files.regular_file(path)) {
      listing.links.push_back(name);
    } else if (!files.info(path, info)) {
      listing.plain.push_back({name, info.size});
      plain.insert(name);
    }
  }
  for (const auto& known : state.copies) {
    const std::string path = folder + "\\" + known.first;
    platform::FileInfo info;
    if (!plain.count(known.first) && (!files.info(path, info) || files.exists_file(path)))
      listing.taken.insert(known.first);
  }
  return listing;
}

// The links passed over and the copies the state knew that are no copies any more.
void report_listing(const common::RunContext& run, const std::string& folder,
                    const store::RecheckPlan& plan, common::RecheckRecord& outcome) {
  for (const std::string& name : plan.links) {
    const std::string path = folder + "\\" + name;
    run.note("copy " + path + " is a link: not read back, as retention leaves it alone");
    outcome.links.push_back(path);
  }
  for (const store::MissingCopy& m : plan.missing) {
    const std::string path = folder + "\\" + m.name;
    if (!m.gone) {
      run.problem("copy " + path + " NOT verified on re-check: no longer a plain file");
      common::record_recheck_failure(run, path);
      continue;
    }
    run.problem("copy " + path + " is gone: the re-check last saw it on " +
                (m.last_seen.empty() ? std::string("an earlier night") : m.last_seen));
    outcome.lost.push_back(path);
  }
}

// Whether a copy is one this data directory made, by the records: its name there with its
// size.
bool made_here(const store::CopyOnDisk& copy, const RetentionRecords& records) {
  const auto mine = records.copies.find(copy.name);
  return mine != records.copies.end() && copy.bytes == mine->second.bytes;
}

// Reads one copy back and checks it. A copy this data directory made is held to the bytes
// its writer writes; any other (another office's, an older version's, another program's)
// is judged as a reader judges it. Either way its entries are looked at as the tables they
// should be.
archive::Verification read_back(platform::Files& files, const common::RunVars& v,
                                const std::string& path, bool ours,
                                const archive::EntrySights& sights) {
  const std::string password = encrypted(files, path) ? common::kBuiltInPassword : "";
  return ours ? archive::verify_archive(files, path, password, v.threads, nullptr, sights)
              : archive::verify_as_reader(files, path, password, v.threads, sights);
}

// Reads back the copies of the plan, in its order, and sets in its state how each turned
// out.
void read_copies(platform::Files& files, const common::RunVars& v, store::RecheckPlan& plan,
                 const RetentionRecords& records, common::RecheckRecord& outcome) {
  for (const std::string& name : plan.read) {
    // What the night of this copy's archive saw of its tables.
    const std::optional<Ledger> ledger = read_ledger(files, {EntriesKept::As::Named, name});
    const std::string path = v.M_KOPIE_DO + "\\" + name;
    const bool ours = std::any_of(plan.old.begin(), plan.old.end(), [&](const auto& c) {
      return c.name == name && made_here(c, records);
    });
    const archive::Verification check =
        read_back(files, v, path, ours, table_sights(ledger, name));
    outcome.bytes += check.bytes;
    ++outcome.read;
    plan.state.copies[name] = {plan.state.night, v.C_DATA, check.verified};
    if (check.verified) {
      v.run.note("copy " + path + " verified on re-check: " + std::to_string(check.entries) +
                 " entries, " + std::to_string(check.bytes) + " bytes");
    } else {
      v.run.problem("copy " + path + " NOT verified on re-check: " + check.problem);
      common::record_recheck_failure(v.run, path);
    }
  }
}

}  // namespace

void recheck_copies(platform::Files& files, common::RunVars& v) {
  if (v.ini.recheck == common::RecheckBudget::Off || v.M_KOPIE_DO.empty()) return;
  const std::string& folder = v.M_KOPIE_DO;
  const RetentionRecords records = read_records(files).value_or(RetentionRecords{});
  store::RecheckState state = starting_state(files, v.run, folder, records);
  const store::CopyListing listing = list_copies(files, folder, state);
  const std::uint64_t budget = v.ini.recheck == common::RecheckBudget::Bytes
                                   ? static_cast<std::uint64_t>(v.ini.recheck_bytes)
                                   : tonight_archive_bytes(files, v);
  store::RecheckPlan plan =
      store::plan_recheck(std::move(state), listing, copies_made_tonight(v.run), v.C_DATA, budget);
  common::RecheckRecord outcome;
  report_listing(v.run, folder, plan, outcome);
  read_copies(files, v, plan, records, outcome);
  outcome.old = plan.old.size();
  v.run.note("re-check: " + std::to_string(outcome.read) + " of " +
             std::to_string(plan.old.size()) + " old copies read back, " +
             std::to_string(outcome.bytes) + " bytes (budget " + std::to_string(budget) +
             " bytes)");
  if (common::RunRecord* record = v.run.record()) record->recheck = outcome;
  const std::string state_name = folder + "\\" + std::string(kRecheckStateName);
  if (const platform::OsError e =
          common::write_whole(files, state_name, recheck_state_text(plan.state)))
    v.run.warning("re-check state " + state_name + " cannot be written" +
                  common::dos_error(e.code) + "; the rotation starts again next night");
}

}  // namespace run

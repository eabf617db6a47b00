#include "run/retention.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "archive/zip_reader.h"
#include "common/helpers.h"
#include "common/run_log.h"
#include "common/run_record.h"
#include "run/archive_names.h"
#include "run/recheck.h"

namespace run {
namespace {

struct Archive {
  std::string name;
  ArchiveName parts;
};

// Newest first: by stamp, then by name so that the order never depends on the listing.
bool newer(const Archive* a, const Archive* b) {
  if (a->parts.stamp != b->parts.stamp) return a->parts.stamp > b->parts.stamp;
  return a->name > b->name;
}

// Minutes since 1 March of year 0 of a stamp yyyymmddhhmm (a valid one: parse_archive_name
// let it through).
long long minutes_of(std::string_view stamp) {
  const auto n = [&](std::size_t at, std::size_t len) {
    return std::atoi(std::string(stamp.substr(at, len)).c_str());
  };
  int y = n(0, 4);
  const int m = n(4, 2);
  y -= m <= 2;
  const long long era_day = 365LL * y + y / 4 - y / 100 + y / 400;
  const long long day = era_day + (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + n(6, 2) - 1;
  return day * 24 * 60 + n(8, 2) * 60 + n(10, 2);
}

// The archives of one series that stay, of those that are ours; `plan` gets the ones
// stamped after tonight.
std::set<std::string> kept_of(std::vector<const Archive*> series, const common::Retention& keys,
                              const std::set<std::string>& tonight, const FolderFacts& facts,
                              RemovalPlan& plan) {
  std::sort(series.begin(), series.end(), newer);
  std::string tonight_stamp;
  for (const Archive* a : series)
    if (tonight.count(a->name)) tonight_stamp = std::max(tonight_stamp, a->parts.stamp);
  const long long tonight_minutes = minutes_of(tonight_stamp);
  std::set<std::string> kept;
  std::vector<const Archive*> counting;  // made on sound nights, as far as is known
  for (const Archive* a : series) {
    const std::string& stamp = a->parts.stamp;
    const bool future = stamp > tonight_stamp;
    if (future) plan.future.push_back(a->name);
    const bool unknown = stamp < facts.unknown_before;
    const bool failed = facts.failed.count(a->name) > 0;
    // One stamped after tonight is less than keep_days before it, and stays by that too.
    if (tonight.count(a->name) || unknown || failed || stamp < facts.hold_before ||
        tonight_minutes - minutes_of(stamp) < facts.keep_days * 24LL * 60)
      kept.insert(a->name);
    if (!future && !unknown && !failed && !facts.suspect.count(a->name)) counting.push_back(a);
  }
  const std::size_t newest = static_cast<std::size_t>(std::max(keys.keep, kAlwaysKept));
  std::map<int, const Archive*, std::greater<>> newest_of_month;
  for (std::size_t i = 0; i < counting.size(); ++i) {
    if (i < newest) kept.insert(counting[i]->name);
    newest_of_month.emplace(counting[i]->parts.month, counting[i]);  // the first is the newest
  }
  int months = 0;
  for (const auto& [month, archive] : newest_of_month) {
    if (months++ >= keys.months) break;
    kept.insert(archive->name);
  }
  return kept;
}

}  // namespace

RemovalPlan plan_removals(const std::vector<std::string>& names, const common::Retention& keys,
                          const std::vector<std::string>& tonight, const FolderFacts& facts) {
  RemovalPlan plan;
  std::vector<Archive> archives;
  for (const std::string& name : names) {
    std::optional<ArchiveName> parts = parse_archive_name(name);
    if (!parts) continue;
    if (facts.ours && !facts.ours->count(name))
      plan.not_ours.push_back(name);  // another office's, or from before the records
    else
      archives.push_back({name, std::move(*parts)});
  }
  std::sort(plan.not_ours.begin(), plan.not_ours.end());
  if (keys.keep <= 0) return plan;
  const std::set<std::string> whole_tonight(tonight.begin(), tonight.end());
  // A series is pruned only when tonight's archive of it stands in the folder.
  std::set<std::string> pruned;
  for (const Archive& a : archives)
    if (whole_tonight.count(a.name)) pruned.insert(a.parts.series);
  for (const std::string& series : pruned) {
    std::vector<const Archive*> of_series;
    for (const Archive& a : archives)
      if (a.parts.series == series) of_series.push_back(&a);
    const std::set<std::string> kept = kept_of(of_series, keys, whole_tonight, facts, plan);
    for (const Archive* a : of_series)
      if (!kept.count(a->name)) plan.remove.push_back(a->name);
  }
  std::sort(plan.remove.begin(), plan.remove.end());
  std::sort(plan.future.begin(), plan.future.end());
  return plan;
}

namespace {

// The names of a folder's archives that are plain files themselves: a link counts for
// nothing, it is neither removed nor one of the archives kept.
std::vector<std::string> plain_archives(platform::Files& files, const std::string& prefix) {
  std::vector<std::string> plain;
  for (const std::string& name : files.list(prefix + "*"))
    if (parse_archive_name(name) && files.regular_file(prefix + name)) plain.push_back(name);
  return plain;
}

}  // namespace

std::vector<std::string> prune_folder(platform::Files& files, const common::RunContext& run,
                                      std::string_view folder, const common::Retention& keys,
                                      bool dry_run, const std::vector<std::string>& tonight,
                                      FolderFacts facts,
                                      const std::map<std::string, CopyMade>* made) {
  std::vector<std::string> removed;
  if (keys.keep <= 0) return removed;
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "\\";
  const std::vector<std::string> plain = plain_archives(files, prefix);
  if (made) {
    facts.ours.emplace();
    for (const std::string& name : plain) {
      const auto at = made->find(name);
      platform::FileInfo info;
      if (at != made->end() && !files.info(prefix + name, info) && info.size == at->second.bytes)
        facts.ours->insert(name);
    }
  }
  const RemovalPlan plan = plan_removals(plain, keys, tonight, facts);
  for (const std::string& name : plan.future)
    run.warning("archive " + prefix + name + " is stamped after tonight: kept, and not one of the " +
                "newest kept");
  std::size_t not_ours = plan.not_ours.size();
  for (const std::string& name : plan.remove) {
    const std::string path = prefix + name;
    if (made) {  // written over since it was recorded: not ours any more
      std::uint32_t crc = 0;
      std::uint64_t bytes = 0;
      const CopyMade& mine = made->at(name);
      if (!archive::file_crc32(files, path, crc, bytes) || crc != mine.crc ||
          bytes != mine.bytes) {
        ++not_ours;
        continue;
      }
    }
    if (dry_run) {
      run.note("would remove " + path);
      continue;
    }
    run.note("removing old archive " + path);
    if (const platform::OsError e = files.remove(path)) {
      run.warning("old archive " + path + " NOT removed" + common::dos_error(e.code));
    } else {
      run.note("removed old archive " + path);
      removed.push_back(name);
    }
  }
  if (made && not_ours)
    run.note(std::to_string(not_ours) + " copies in " + std::string(folder) +
             " left as not ours: this data directory's records do not show them as its own");
  return removed;
}

namespace {

// The archive names of a folder, for the records: those the folder no longer holds are
// forgotten.
std::set<std::string> names_in(platform::Files& files, const std::string& prefix) {
  const std::vector<std::string> plain = plain_archives(files, prefix);
  return {plain.begin(), plain.end()};
}

}  // namespace

void prune_old_archives(platform::Files& files, const common::RunVars& v) {
  const common::SettingsFile& ini = v.ini;
  const std::string tonight_stamp = v.C_DATA + v.C_CZAS;
  const common::RunRecord* record = v.run.record();
  const bool suspect = record && !record->suspect.empty();
  RetentionRecords records = load_records(files, v.run, tonight_stamp, suspect);

  std::vector<std::string> in_data, in_backup;
  std::vector<std::string> made_tonight;  // archives finished tonight, verified or not
  const std::string backup_prefix = v.M_KOPIE_DO + "\\";
  for (const common::ArchiveRecord& made : record->archives) {
    const std::string& name = made.name;
    if (made.reported()) made_tonight.push_back(name);
    if (!made.safe()) {
      if (ini.data_retention.keep > 0 || ini.backup_retention.keep > 0)
        v.run.note("old archives kept beside " + name + ": it is not whole and verified tonight");
      continue;
    }
    in_data.push_back(name);
    const std::string copy = backup_prefix + name;
    const bool copied = std::any_of(made.copies.begin(), made.copies.end(),
                                    [&](const auto& c) { return c.made && c.path == copy; });
    if (copied) {
      in_backup.push_back(name);
      CopyMade mine;
      if (archive::file_crc32(files, name, mine.crc, mine.bytes)) records.copies[name] = mine;
    } else if (ini.data_retention.keep > 0 || ini.backup_retention.keep > 0) {
      v.run.note("old copies kept beside " + copy + ": it was not copied and compared tonight");
    }
  }

  // Tonight into the records, and what neither folder holds any more out of them.
  // The copies known bad: a re-check that ran tonight read every one of them again.
  if (record && record->recheck) {
    records.failed.clear();
    for (const std::string& path : record->recheck_failed)
      records.failed.insert(path.substr(path.find_last_of('\\') + 1));
  }
  if (suspect) {
    if (records.suspect_since.empty()) records.suspect_since = tonight_stamp;
    records.suspect.insert(made_tonight.begin(), made_tonight.end());
  } else {
    records.suspect_since.clear();
  }
  const std::set<std::string> data_names = names_in(files, "");
  const bool backup_listed = !in_backup.empty();  // the folder is there: tonight's copy is in it
  const std::set<std::string> backup_names =
      backup_listed ? names_in(files, backup_prefix) : std::set<std::string>{};
  std::erase_if(records.suspect, [&](const std::string& name) {
    return !data_names.count(name) && backup_listed && !backup_names.count(name);
  });
  if (backup_listed)
    std::erase_if(records.copies, [&](const auto& c) { return !backup_names.count(c.first); });
  if (!save_records(files, v.run, records)) return;
  if (ini.data_retention.keep <= 0 && ini.backup_retention.keep <= 0) return;

  FolderFacts facts;
  facts.suspect = records.suspect;
  facts.unknown_before = records.unknown_before;
  if (suspect) facts.hold_before = records.suspect_since;
  facts.keep_days = ini.retention_keep_days;
  const std::vector<std::string> removed_data =
      prune_folder(files, v.run, "", ini.data_retention, ini.retention_dry_run, in_data, facts);
  // A backup folder that is the data directory itself is pruned once, by the data keys.
  if (!in_backup.empty() && files.same_file(in_backup.front(), backup_prefix + in_backup.front())) {
    if (ini.backup_retention.keep > 0)
      v.run.note("the backup folder " + v.M_KOPIE_DO + " is the data directory: pruned once");
    forget_checked_copies(files, v.M_KOPIE_DO, removed_data);
    return;
  }
  facts.failed = records.failed;
  const std::vector<std::string> removed =
      prune_folder(files, v.run, v.M_KOPIE_DO, ini.backup_retention, ini.retention_dry_run,
                   in_backup, facts, &records.copies);
  forget_checked_copies(files, v.M_KOPIE_DO, removed);
}

}  // namespace run

#include "run/retention.h"

#include <algorithm>
#include <map>
#include <set>

#include "archive/zip_reader.h"
#include "common/helpers.h"
#include "common/run_log.h"
#include "common/run_record.h"
#include "run/recheck.h"
#include "store/archive_name.h"

namespace run {
namespace {

// The names of a folder's archives that are plain files themselves: a link counts for
// nothing, it is neither removed nor one of the archives kept.
std::vector<std::string> plain_archives(platform::Files& files, const std::string& prefix) {
  std::vector<std::string> plain;
  for (const std::string& name : files.list(prefix + "*"))
    if (store::parse_archive_name(name) && files.regular_file(prefix + name))
      plain.push_back(name);
  return plain;
}

// The copies among `plain` this data directory made: their names recorded with their size.
std::set<std::string> ours_among(platform::Files& files, const std::string& prefix,
                                 const std::vector<std::string>& plain,
                                 const std::map<std::string, CopyMade>& made) {
  std::set<std::string> ours;
  for (const std::string& name : plain) {
    const auto at = made.find(name);
    platform::FileInfo info;
    if (at != made.end() && !files.info(prefix + name, info) && info.size == at->second.bytes)
      ours.insert(name);
  }
  return ours;
}

// Whether a copy still holds the bytes recorded when it was made: one written over since
// is not ours any more.
bool unchanged(platform::Files& files, const std::string& path, const CopyMade& mine) {
  std::uint32_t crc = 0;
  std::uint64_t bytes = 0;
  return archive::file_crc32(files, path, crc, bytes) && crc == mine.crc && bytes == mine.bytes;
}

// "tonight, newest 7".
std::string reasons_text(const std::vector<std::string>& reasons) {
  std::string text;
  for (const std::string& why : reasons) text += (text.empty() ? "" : ", ") + why;
  return text;
}

// Removes one old archive, the intent logged first; answers whether it went.
bool remove_old(platform::Files& files, const common::RunContext& run, const std::string& path) {
  run.note("removing old archive " + path);
  if (const platform::OsError e = files.remove(path)) {
    run.warning("old archive " + path + " NOT removed" + common::dos_error(e.code));
    return false;
  }
  run.note("removed old archive " + path);
  return true;
}

}  // namespace

std::vector<std::string> prune_folder(platform::Files& files, const common::RunContext& run,
                                      const FolderPrune& prune) {
  std::vector<std::string> removed;
  if (prune.keys.keep <= 0) return removed;
  const std::string folder(prune.folder);
  const std::string prefix = folder.empty() ? std::string() : folder + "\\";
  const std::vector<std::string> plain = plain_archives(files, prefix);
  store::FolderFacts facts = prune.facts;
  if (prune.made) facts.ours = ours_among(files, prefix, plain, *prune.made);
  const store::RemovalPlan plan = store::plan_removals(plain, prune.keys, prune.tonight, facts);
  for (const std::string& name : plan.future)
    run.warning("archive " + prefix + name + " is stamped after tonight: kept, and not one of the " +
                "newest kept");
  if (prune.dry_run)
    for (const store::Kept& kept : plan.kept)
      run.note("kept " + prefix + kept.name + ": " + reasons_text(kept.reasons));
  std::size_t not_ours = plan.not_ours.size();
  for (const std::string& name : plan.remove) {
    const std::string path = prefix + name;
    if (prune.made && !unchanged(files, path, prune.made->at(name))) {
      ++not_ours;
      continue;
    }
    if (prune.dry_run)
      run.note("would remove " + path);
    else if (remove_old(files, run, path))
      removed.push_back(name);
  }
  if (prune.made && not_ours)
    run.note(std::to_string(not_ours) + " copies in " + folder +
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

// Tonight's archives as retention weighs them.
struct TonightsArchives {
  std::vector<std::string> in_data;    ///< finished, verified, every table in: safe
  std::vector<std::string> in_backup;  ///< safe, and copied and compared tonight
  std::vector<std::string> made;       ///< finished tonight, verified or not
};

// Which of tonight's archives are safe in each folder; the copies made tonight go into the
// records as this data directory's own.
TonightsArchives tonights_archives(platform::Files& files, const common::RunVars& v,
                                   RetentionRecords& records) {
  const common::SettingsFile& ini = v.ini;
  const bool pruning = ini.data_retention.keep > 0 || ini.backup_retention.keep > 0;
  TonightsArchives tonight;
  const std::string backup_prefix = v.M_KOPIE_DO + "\\";
  for (const common::ArchiveRecord& made : v.run.record()->archives) {
    const std::string& name = made.name;
    if (made.reported()) tonight.made.push_back(name);
    if (!made.safe()) {
      if (pruning)
        v.run.note("old archives kept beside " + name + ": it is not whole and verified tonight");
      continue;
    }
    tonight.in_data.push_back(name);
    const std::string copy = backup_prefix + name;
    const bool copied = std::any_of(made.copies.begin(), made.copies.end(),
                                    [&](const auto& c) { return c.made && c.path == copy; });
    if (copied) {
      tonight.in_backup.push_back(name);
      CopyMade mine;
      if (archive::file_crc32(files, name, mine.crc, mine.bytes)) records.copies[name] = mine;
    } else if (pruning) {
      v.run.note("old copies kept beside " + copy + ": it was not copied and compared tonight");
    }
  }
  return tonight;
}

// Tonight into the records, and what neither folder holds any more out of them.
void remember_tonight(platform::Files& files, const common::RunVars& v,
                      const TonightsArchives& tonight, RetentionRecords& records) {
  const common::RunRecord* record = v.run.record();
  const bool suspect = record && !record->suspect.empty();
  // The copies known bad: a re-check that ran tonight read every one of them again.
  if (record && record->recheck) {
    records.failed.clear();
    for (const std::string& path : record->recheck_failed)
      records.failed.insert(path.substr(path.find_last_of('\\') + 1));
  }
  if (suspect) {
    if (records.suspect_since.empty()) records.suspect_since = v.C_DATA + v.C_CZAS;
    records.suspect.insert(tonight.made.begin(), tonight.made.end());
  } else {
    records.suspect_since.clear();
  }
  const std::set<std::string> data_names = names_in(files, "");
  const bool backup_listed = !tonight.in_backup.empty();  // tonight's copy is in the folder
  const std::set<std::string> backup_names =
      backup_listed ? names_in(files, v.M_KOPIE_DO + "\\") : std::set<std::string>{};
  std::erase_if(records.suspect, [&](const std::string& name) {
    return !data_names.count(name) && backup_listed && !backup_names.count(name);
  });
  if (backup_listed)
    std::erase_if(records.copies, [&](const auto& c) { return !backup_names.count(c.first); });
}

// The data directory's archives, then the backup folder's copies, by the records.
void prune_both(platform::Files& files, const common::RunVars& v, const RetentionRecords& records,
                const TonightsArchives& tonight) {
  const common::SettingsFile& ini = v.ini;
  const common::RunRecord* record = v.run.record();
  FolderPrune prune{"", ini.data_retention, ini.retention_dry_run, tonight.in_data, {}, nullptr};
  prune.facts.suspect = records.suspect;
  prune.facts.unknown_before = records.unknown_before;
  if (record && !record->suspect.empty()) prune.facts.hold_before = records.suspect_since;
  prune.facts.keep_days = ini.retention_keep_days;
  const std::vector<std::string> removed_data = prune_folder(files, v.run, prune);
  // A backup folder that is the data directory itself is pruned once, by the data keys.
  const std::vector<std::string>& copies = tonight.in_backup;
  if (!copies.empty() && files.same_file(copies.front(), v.M_KOPIE_DO + "\\" + copies.front())) {
    if (ini.backup_retention.keep > 0)
      v.run.note("the backup folder " + v.M_KOPIE_DO + " is the data directory: pruned once");
    forget_checked_copies(files, v.M_KOPIE_DO, removed_data);
    return;
  }
  prune.folder = v.M_KOPIE_DO;
  prune.keys = ini.backup_retention;
  prune.tonight = copies;
  prune.facts.failed = records.failed;
  prune.made = &records.copies;
  forget_checked_copies(files, v.M_KOPIE_DO, prune_folder(files, v.run, prune));
}

}  // namespace

void prune_old_archives(platform::Files& files, const common::RunVars& v) {
  const common::RunRecord* record = v.run.record();
  const bool suspect = record && !record->suspect.empty();
  RetentionRecords records = load_records(files, v.run, v.C_DATA + v.C_CZAS, suspect);
  const TonightsArchives tonight = tonights_archives(files, v, records);
  remember_tonight(files, v, tonight, records);
  if (!save_records(files, v.run, records)) return;
  if (v.ini.data_retention.keep <= 0 && v.ini.backup_retention.keep <= 0) return;
  prune_both(files, v, records, tonight);
}

}  // namespace run

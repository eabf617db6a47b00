#include "run/retention.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "common/helpers.h"
#include "common/run_log.h"
#include "common/run_record.h"
#include "run/archive_names.h"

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

// The archives of one series that stay.
std::set<std::string> kept_of(std::vector<const Archive*> series, const common::Retention& keys,
                              const std::set<std::string>& tonight) {
  std::sort(series.begin(), series.end(), newer);
  std::set<std::string> kept;
  const std::size_t newest = static_cast<std::size_t>(std::max(keys.keep, kAlwaysKept));
  std::map<int, const Archive*, std::greater<>> newest_of_month;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const Archive* a = series[i];
    if (i < newest || tonight.count(a->name)) kept.insert(a->name);
    newest_of_month.emplace(a->parts.month, a);  // the first of a month is its newest
  }
  int months = 0;
  for (const auto& [month, archive] : newest_of_month) {
    if (months++ >= keys.months) break;
    kept.insert(archive->name);
  }
  return kept;
}

}  // namespace

std::vector<std::string> plan_removals(const std::vector<std::string>& names,
                                       const common::Retention& keys,
                                       const std::vector<std::string>& tonight) {
  std::vector<std::string> remove;
  if (keys.keep <= 0) return remove;
  std::vector<Archive> archives;
  for (const std::string& name : names)
    if (std::optional<ArchiveName> parts = parse_archive_name(name))
      archives.push_back({name, std::move(*parts)});
  const std::set<std::string> whole_tonight(tonight.begin(), tonight.end());
  // A series is pruned only when tonight's archive of it stands in the folder.
  std::set<std::string> pruned;
  for (const Archive& a : archives)
    if (whole_tonight.count(a.name)) pruned.insert(a.parts.series);
  for (const std::string& series : pruned) {
    std::vector<const Archive*> of_series;
    for (const Archive& a : archives)
      if (a.parts.series == series) of_series.push_back(&a);
    const std::set<std::string> kept = kept_of(of_series, keys, whole_tonight);
    for (const Archive* a : of_series)
      if (!kept.count(a->name)) remove.push_back(a->name);
  }
  std::sort(remove.begin(), remove.end());
  return remove;
}

void prune_folder(platform::Files& files, const common::RunContext& run, std::string_view folder,
                  const common::Retention& keys, bool dry_run,
                  const std::vector<std::string>& tonight) {
  if (keys.keep <= 0) return;
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "\\";
  // A link counts for nothing: it is neither removed nor one of the archives kept.
  std::vector<std::string> plain;
  for (const std::string& name : files.list(prefix + "*"))
    if (parse_archive_name(name) && files.regular_file(prefix + name)) plain.push_back(name);
  for (const std::string& name : plan_removals(plain, keys, tonight)) {
    const std::string path = prefix + name;
    if (dry_run) {
      run.note("would remove " + path);
    } else if (const platform::OsError e = files.remove(path)) {
      run.warning("old archive " + path + " NOT removed" + common::dos_error(e.code));
    } else {
      run.note("removed old archive " + path);
    }
  }
}

namespace {

const common::ArchiveRecord* record_of(const common::RunContext& run, std::string_view name) {
  if (const common::RunRecord* r = run.record())
    for (const common::ArchiveRecord& a : r->archives)
      if (a.name == name) return &a;
  return nullptr;
}

}  // namespace

void prune_old_archives(platform::Files& files, const common::RunVars& v) {
  const common::SettingsFile& ini = v.ini;
  if (ini.data_retention.keep <= 0 && ini.backup_retention.keep <= 0) return;
  std::vector<std::string> in_data, in_backup;
  for (const std::string* set : {&v.PLIK_ZIP, &v.PLIK_ZAM, &v.PLIK_POJ, &v.PLIK_NOR}) {
    const std::string name = common::trim(*set);
    if (name.empty()) continue;
    const common::ArchiveRecord* made = record_of(v.run, name);
    if (!made || !made->verified || v.failed_archives.count(name) ||
        v.incomplete_archives.count(name)) {
      v.run.note("old archives kept beside " + name + ": it is not whole and verified tonight");
      continue;
    }
    in_data.push_back(name);
    const std::string copy = v.M_KOPIE_DO + "\\" + name;
    const bool copied = std::any_of(made->copies.begin(), made->copies.end(),
                                    [&](const auto& c) { return c.made && c.path == copy; });
    if (copied)
      in_backup.push_back(name);
    else
      v.run.note("old copies kept beside " + copy + ": it was not copied and compared tonight");
  }
  prune_folder(files, v.run, "", ini.data_retention, ini.retention_dry_run, in_data);
  // A backup folder that is the data directory itself is pruned once, by the data keys.
  if (!in_backup.empty() && files.same_file(in_backup.front(), v.M_KOPIE_DO + "\\" + in_backup.front())) {
    if (ini.backup_retention.keep > 0)
      v.run.note("the backup folder " + v.M_KOPIE_DO + " is the data directory: pruned once");
    return;
  }
  prune_folder(files, v.run, v.M_KOPIE_DO, ini.backup_retention, ini.retention_dry_run, in_backup);
}

}  // namespace run

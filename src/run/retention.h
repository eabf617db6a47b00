// Retention: old archives removed from the data directory and the backup folder once
// tonight's archives are safe, so that the nightly archives do not fill the disk.
//
// The rule works per series (the main archive, VV or FF, and the order-documents,
// container and shared-tables archives) and by the names: the stamp in a name orders the
// archives of a series, and the month backed up (the month in the main archive's name,
// otherwise the month of the stamp) groups them. Of each series it keeps
//   - the newest `keep` archives (never fewer than kAlwaysKept),
//   - the newest archive of each of the last `months` months that hold an archive,
//   - tonight's archive, and every archive stamped less than keep_days days before it,
// and removes the rest. Only archives made on sound nights count toward `keep` and the
// months; an archive made on a suspect night (tables that looked damaged) counts for
// nothing, and while tonight is suspect nothing made before the first of the suspect
// nights goes. Never removed, and never counted: an archive stamped after tonight (named
// in a warning), a copy whose last re-check failed, an archive of a night the records
// lost, and in the backup folder every copy this data directory's records do not show
// as its own. Nights without a backup (a computer off for a month) remove nothing that
// they would not have removed anyway. Only files whose whole name is one of the
// program's archive names with a valid stamp are ever looked at; anything else in the
// folder, a link, a folder, a name that only looks like one, stays.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_vars.h"
#include "common/settings_file.h"
#include "run/archive_names.h"
#include "run/retention_records.h"
#include "platform/platform.h"

namespace run {

/// The newest archives of a series that stay whatever the keys say.
constexpr int kAlwaysKept = 3;

/// What retention knows of a folder's archives besides their names.
struct FolderFacts {
  std::set<std::string> suspect;  ///< made on suspect nights (tonight's, when it is one)
  std::set<std::string> failed;   ///< copies whose last re-check failed
  /// The archives this data directory made; nothing: every one (the data directory).
  std::optional<std::set<std::string>> ours;
  std::string unknown_before;  ///< yyyymmddhhmm: archives stamped before it stay
  std::string hold_before;     ///< tonight is suspect: the first suspect night's stamp
  int keep_days = 0;
};

/// What retention does in one folder.
struct RemovalPlan {
  std::vector<std::string> remove;    ///< name order
  std::vector<std::string> future;    ///< stamped after tonight's archive of their series
  std::vector<std::string> not_ours;  ///< archive names the records do not show as ours
  bool operator==(const RemovalPlan&) const = default;
};

/// The plan for one folder: `names` are its plain files (anything not an archive name is
/// passed over), `tonight` the archives of tonight that are whole in it. Only a series
/// with an archive in `tonight` is pruned; keys.keep 0 prunes nothing.
RemovalPlan plan_removals(const std::vector<std::string>& names, const common::Retention& keys,
                          const std::vector<std::string>& tonight, const FolderFacts& facts);

/// Removes the old archives of a folder ("" for the data directory) by plan_removals: only
/// files of the folder that are regular files themselves (never through a link). `made`:
/// in the backup folder, the copies this data directory made; a copy is ours when its
/// name is there with its size, and it is removed only when its CRC-32 is still the one
/// recorded. Each removal is logged "removing old archive NAME" before and "removed old
/// archive NAME" after; a dry run logs "would remove NAME" and removes nothing; a removal
/// that fails is a warning and changes nothing else. Answers the names removed.
std::vector<std::string> prune_folder(platform::Files& files, const common::RunContext& run,
                                      std::string_view folder, const common::Retention& keys,
                                      bool dry_run, const std::vector<std::string>& tonight,
                                      FolderFacts facts = {},
                                      const std::map<std::string, CopyMade>* made = nullptr);

/// Retention after tonight's delivery and re-check, by the settings file's keys: the
/// records of tonight (suspect or not, the copies made) into ZIPKOPIA.RET, then the data
/// directory's archives, then the backup folder's copies. A series is pruned in the data
/// directory only when tonight's archive of it was finished, verified and took in every
/// table, and in the backup folder only when, besides, its copy was made and compared
/// tonight. Nothing is removed when the records cannot be written.
void prune_old_archives(platform::Files& files, const common::RunVars& v);

}  // namespace run

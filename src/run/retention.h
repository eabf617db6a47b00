// Retention carried out: once tonight's archives are safe, the old archives that
// store::plan_removals names go from the data directory and the backup folder, and the
// records of what retention must remember from night to night are kept.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_vars.h"
#include "common/settings_file.h"
#include "platform/platform.h"
#include "run/retention_records.h"
#include "store/retention.h"

namespace run {

/// What to prune in one folder, and by what.
struct FolderPrune {
  std::string_view folder;            ///< "" for the data directory
  common::Retention keys;
  bool dry_run = false;
  std::vector<std::string> tonight;  ///< tonight's archives that are whole in the folder
  store::FolderFacts facts{};
  /// In the backup folder, the copies this data directory made; nothing in the data
  /// directory, whose archives are all its own.
  const std::map<std::string, CopyMade>* made = nullptr;
};

/// Removes the old archives of a folder by store::plan_removals: only files of the folder
/// that are regular files themselves (never through a link). With `made`, a copy is ours
/// when its name is there with its size, and it is removed only when its CRC-32 is still
/// the one recorded. Each removal is logged "removing old archive NAME" before and
/// "removed old archive NAME" after; a dry run logs "kept NAME: REASONS" for each archive
/// of a pruned series that stays and "would remove NAME" for the others, and removes
/// nothing; a removal that fails is a warning and changes nothing else. Answers the names
/// removed.
std::vector<std::string> prune_folder(platform::Files& files, const common::RunContext& run,
                                      const FolderPrune& prune);

/// Retention after tonight's delivery and re-check, by the settings file's keys: the
/// records of tonight (suspect or not, the copies made) into ZIPKOPIA.RET, then the data
/// directory's archives, then the backup folder's copies. A series is pruned in the data
/// directory only when tonight's archive of it was finished, verified and took in every
/// table, and in the backup folder only when, besides, its copy was made and compared
/// tonight. Nothing is removed when the records cannot be written.
void prune_old_archives(platform::Files& files, const common::RunVars& v);

}  // namespace run

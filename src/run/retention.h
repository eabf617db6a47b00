// Retention: old archives removed from the data directory and the backup folder once
// tonight's archives are safe, so that the nightly archives do not fill the disk.
//
// The rule works per series (the main archive, VV or FF, and the order-documents,
// container and shared-tables archives) and by the names alone: the stamp in a name
// orders the archives of a series, and the month backed up (the month in the main
// archive's name, otherwise the month of the stamp) groups them. Of each series it keeps
//   - the newest `keep` archives (never fewer than kAlwaysKept),
//   - the newest archive of each of the last `months` months that hold an archive,
//   - tonight's archive,
// and removes the rest. Neither today's date nor a file's times come into it, so nights
// without a backup (a computer off for a month) remove nothing that they would not have
// removed anyway. Only files whose whole name is one of the program's archive names with
// a valid stamp are ever looked at; anything else in the folder, a link, a folder, a name
// that only looks like one, stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_vars.h"
#include "common/settings_file.h"
#include "run/archive_names.h"
#include "platform/platform.h"

namespace run {

/// The newest archives of a series that stay whatever the keys say.
constexpr int kAlwaysKept = 3;

/// The names of one folder's archives that retention removes: `names` are the plain files
/// of the folder (anything not an archive name is passed over), `tonight` the archives of
/// tonight that are whole in this folder. Only a series with an archive in `tonight` is
/// pruned; keys.keep 0 prunes nothing. Answers in name order.
std::vector<std::string> plan_removals(const std::vector<std::string>& names,
                                       const common::Retention& keys,
                                       const std::vector<std::string>& tonight);

/// Removes the old archives of a folder ("" for the data directory) by plan_removals: only
/// files of the folder that are regular files themselves (never through a link). Each
/// removal is logged "removed old archive NAME"; a dry run logs "would remove NAME" and
/// removes nothing; a removal that fails is a warning and changes nothing else.
void prune_folder(platform::Files& files, const common::RunContext& run, std::string_view folder,
                  const common::Retention& keys, bool dry_run,
                  const std::vector<std::string>& tonight);

/// Retention after tonight's delivery, by the settings file's keys: the data directory's
/// archives, then the backup folder's copies. A series is pruned in the data directory
/// only when tonight's archive of it was finished, verified and took in every table, and
/// in the backup folder only when, besides, its copy was made and compared tonight.
void prune_old_archives(platform::Files& files, const common::RunVars& v);

}  // namespace run

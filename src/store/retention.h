// Retention: which old archives of a folder go, so that the nightly archives do not fill
// the disk, and why each of the others stays.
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
// folder stays.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/settings_file.h"

namespace store {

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

/// An archive that stays, and why, in a fixed order of the rules: "tonight", "stamped
/// after tonight", "records lost", "failed re-check", "held through suspect nights",
/// "within N days", "newest N", "newest of month yyyy-mm".
struct Kept {
  std::string name;
  std::vector<std::string> reasons;
  bool operator==(const Kept&) const = default;
};

/// What retention does in one folder.
struct RemovalPlan {
  std::vector<std::string> remove;    ///< name order
  std::vector<Kept> kept;             ///< the others of the series pruned, name order
  std::vector<std::string> future;    ///< stamped after tonight's archive of their series
  std::vector<std::string> not_ours;  ///< archive names the records do not show as ours
  bool operator==(const RemovalPlan&) const = default;
};

/// The plan for one folder: `names` are its plain files (anything not an archive name is
/// passed over), `tonight` the archives of tonight that are whole in it. Only a series
/// with an archive in `tonight` is pruned; keys.keep 0 prunes nothing.
RemovalPlan plan_removals(const std::vector<std::string>& names, const common::Retention& keys,
                          const std::vector<std::string>& tonight, const FolderFacts& facts);

}  // namespace store

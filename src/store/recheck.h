// The re-check's turn: which old copies in the backup folder are read back tonight, from
// what the rotation knows of each copy and what the folder holds. The copies read back
// longest ago go first, up to a budget of bytes, so that a copy that rots on the backup
// disk (or that something has replaced) is found within weeks rather than on the day it
// is needed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace store {

/// What the rotation knows of one copy: the night it was last read back (or copied and
/// compared), the date of that night (yyyymmdd) and whether it passed.
struct CopyChecked {
  long long night = 0;
  std::string date;
  bool good = true;
  bool operator==(const CopyChecked&) const = default;
};

/// The rotation: nights counted since the state began, and the copies by file name.
struct RecheckState {
  long long night = 0;
  std::map<std::string, CopyChecked> copies;
  bool operator==(const RecheckState&) const = default;
};

/// A copy in the backup folder, as the rotation sees it.
struct CopyOnDisk {
  std::string name;
  std::uint64_t bytes = 0;
  bool operator==(const CopyOnDisk&) const = default;
};

/// The copies to read back tonight, in order: every copy that failed its last check
/// (outside the budget, so it is reported every night until it is mended), then, up to
/// `budget` bytes but at least one copy, those never checked (oldest stamp first), then
/// those checked longest ago (oldest stamp first among those of one night). The turn
/// stops at the first copy that no longer fits.
std::vector<std::string> copies_to_recheck(const RecheckState& state,
                                           const std::vector<CopyOnDisk>& copies,
                                           std::uint64_t budget);

/// What the backup folder holds under archive names.
struct CopyListing {
  std::vector<CopyOnDisk> plain;   ///< plain files themselves, with their bytes
  std::vector<std::string> links;  ///< names that are not plain files themselves
  /// Names the state knows, not among `plain`, under which something else stands (a
  /// folder, a link): not a copy any more.
  std::set<std::string> taken;
};

/// A copy the state knew that is no longer a plain file in the folder.
struct MissingCopy {
  std::string name;
  bool gone = false;      ///< nothing stands under its name; else something that is no copy
  std::string last_seen;  ///< gone: the date it was last read back; "" when unknown
  bool operator==(const MissingCopy&) const = default;
};

/// Tonight's turn.
struct RecheckPlan {
  /// The rotation after tonight's listing: the night counted, the copies that stand kept,
  /// a copy under which something else stands failed tonight, tonight's copies checked
  /// tonight; the copies read back are to be set as they turn out.
  RecheckState state;
  std::vector<std::string> links;    ///< links the state does not know: passed over
  std::vector<MissingCopy> missing;  ///< name order; a gone copy never read back is left out
  std::vector<CopyOnDisk> old;       ///< the copies that are not tonight's
  std::vector<std::string> read;     ///< to read back, in order (copies_to_recheck)
};

/// The turn of the night dated `today` (yyyymmdd) from the state the last night left,
/// the folder's listing, the names of tonight's copies (made and compared with their
/// verified archives, so checked tonight) and the budget.
RecheckPlan plan_recheck(RecheckState state, const CopyListing& listing,
                         const std::set<std::string>& tonight, const std::string& today,
                         std::uint64_t budget);

}  // namespace store

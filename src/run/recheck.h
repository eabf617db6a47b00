// Old copies checked again: each night, after tonight's work, the copies in the backup
// folder that store::plan_recheck chooses are read back once more and checked entry by
// entry; the rotation's state file keeps, from night to night, when each was last read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_vars.h"
#include "platform/platform.h"
#include "store/recheck.h"

namespace run {

/// The state file of the rotation, in the backup folder.
constexpr std::string_view kRecheckStateName = "ZIPKOPIA.CHK";

/// The state file's text: a header line, "night N", one line "checked N yyyymmdd good|bad
/// NAME" per copy, and "end COUNT" with the count of copy lines.
std::string recheck_state_text(const store::RecheckState& state);
/// The state in a state file's text; nothing when the text is not whole and sound (a line
/// out of place, a count that does not add up, a name that is not an archive name).
std::optional<store::RecheckState> parse_recheck_state(std::string_view text);

/// Reads the rotation's state file in `folder`; nothing when it is missing or damaged.
std::optional<store::RecheckState> read_recheck_state(platform::Files& files,
                                                     const std::string& folder);

/// Forgets copies in the state of `folder` (retention removed them): a copy that goes by
/// retention, this data directory's or another's sharing the folder, is not lost.
/// Nothing when the state cannot be read.
void forget_checked_copies(platform::Files& files, const std::string& folder,
                           const std::vector<std::string>& names);

/// The night's re-check of the copies in v.M_KOPIE_DO (see store::plan_recheck), with
/// v.ini's budget: tonight's archive bytes, a set number of bytes, or none (then nothing
/// happens at all). Copies are this program's archive names only (parse_archive_name), and
/// plain files themselves: a link is passed over (as retention passes it over) with a note
/// "copy PATH is a link: not read back ...", and named in the summary. Tonight's copies,
/// which the delivery has just compared with their verified archives, count as checked
/// tonight. Each copy read back is checked as a reader would (archive::verify_as_reader,
/// with the built-in password when its entries are encrypted), but one that this data
/// directory's records show as its own is held to its writer's bytes
/// (archive::verify_archive); one that fails is logged `copy PATH NOT verified on
/// re-check: REASON` as a problem (the run ends with status 2) and kept for the notice. A
/// copy the state knew that is no longer a plain file is a failed copy too ("no longer a
/// plain file"); one that is gone, and that retention did not remove, is a problem "copy
/// PATH is gone" once. The state file is then written whole or not at all; a
/// missing or damaged one restarts the rotation, with the copies that the retention
/// records (ZIPKOPIA.RET, which retention writes from tonight's outcome) name as failed
/// still failed.
void recheck_copies(platform::Files& files, common::RunVars& v);

}  // namespace run

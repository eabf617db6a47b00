// The delivery run, the last stretch of a backup run: the archives built in the data
// directory are copied into the backup folder, mailed and uploaded.
#pragma once

#include <string>

#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace run {

/// Copies an archive from the data directory to target, whole or not at all: the copy is
/// written under common::temp_name(target) in the target's folder, flushed, compared byte
/// for byte with the archive and only then renamed over the target, so an earlier copy of
/// that name stays untouched until the new one is complete. A failure brings up the
/// general error report: a source that cannot be opened an open error (2012) naming the
/// archive, a target that cannot be created (or replaced) a create error (2012) naming
/// the target, a failed write or a copy that differs from its archive a write error
/// (2016) naming the target; Retry copies again, Default goes on without the copy. A
/// source held open by another process is passed over without an alert. A failed try
/// removes its temporary file. A target that is the archive itself (another spelling of
/// the data directory, a link to it) is left alone: the archive is already there.
/// Every copy is logged in the run's log: "verified", or "NOT made" and why (which makes
/// the run end with status 2). True when the archive stands whole under the target.
bool copy_archive(platform::Files& files, console::Terminal& term, const common::RunContext& run,
                  const std::string& archive, const std::string& target);

/// The delivery run. Temporary files that a killed run left in the backup folder are
/// removed first. With the settings table BLAT.DBF: the settings are loaded, the
/// archives copied into M_KOPIE_DO and mailed. Without it: the archives are copied into
/// C:\ZIP (created when missing) and nothing is mailed. A settings table held by another
/// program (settings::WCZYTAJ_BLAT answered Default) counts as none: the copies go to
/// C:\ZIP, v.settings_held is set and a warning says why. Then, when FTP_ADRES is set, the
/// main archive is uploaded. The main archive is always copied; the order-documents and
/// container archives when TORVANK.TXT exists, the shared-tables archive when NOR.DBF
/// exists. Tonight's archives are those of the run's record (common::RunRecord), whose
/// entries take each copy, mail and upload; an archive that failed its check is neither
/// copied, mailed, uploaded nor stored, and the log says so.
void delivery_run(platform::System& sys, console::Terminal& term, common::RunVars& v);

}  // namespace run

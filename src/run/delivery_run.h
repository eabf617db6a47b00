// The delivery run, the last stretch of a backup run: the archives built in the data
// directory are copied into the backup folder, mailed and uploaded. No step looks at
// the outcome of an earlier one.
#pragma once

#include <string>
#include <string_view>

#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace run {

/// The backup folder when there are no settings, or the stored one is blank.
constexpr std::string_view kDefaultCopyFolder = "C:\\ZIP";

/// Copies an archive from the data directory to target. A failure brings up the general
/// error report: a source that cannot be opened an open error (2012) naming the archive,
/// a target that cannot be created a create error (2012) naming the target, a failed
/// write a write error (2016) naming the target; Retry copies again, Default goes on
/// without the copy. A source held open by another process is passed over silently.
void copy_archive(platform::Files& files, console::Terminal& term, const std::string& archive,
                  const std::string& target);

/// The delivery run. With the settings table BLAT.DBF: the settings are loaded, the
/// archives copied into M_KOPIE_DO and mailed. Without it: the archives are copied into
/// C:\ZIP (created when missing) and nothing is mailed. Then, when FTP_ADRES is set, the
/// main archive is uploaded. The main archive is always copied; the order-documents and
/// container archives when TORVANK.TXT exists, the shared-tables archive when NOR.DBF
/// exists. Sets PLIK_ZIP2, PLIK_ZAM2, PLIK_POJ2 and PLIK_NOR2 for the copies it makes.
void delivery_run(platform::System& sys, console::Terminal& term, common::RunVars& v);

}  // namespace run

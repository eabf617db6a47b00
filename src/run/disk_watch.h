// The disks watched: a data directory or backup folder that fills up is told in the log
// (as a warning, so the notice goes out) before it makes a backup fail.
#pragma once

#include <cstdint>
#include <string>

#include "common/run_vars.h"
#include "platform/platform.h"

namespace run {

/// Before archiving: when the data directory's disk has less room than the month's
/// tables (the *.DBF of v.HH) take, a warning says so with both figures, so the log
/// tells why the archives may fail before they do.
void warn_before_archiving(platform::Files& files, const common::RunVars& v);

/// After the run: for the data directory's disk and the backup folder's (v.M_KOPIE_DO,
/// when set), a `low disk space` warning with the figures when the room left is less
/// than twice the bytes of tonight's archives (fewer than two more nights). A disk whose
/// room cannot be learnt is passed over.
void warn_low_disk_space(platform::Files& files, const common::RunVars& v);

}  // namespace run

// Temporary files of earlier runs. An archive or a copy is written under a temporary name
// (common::temp_name) and renamed when whole; a run that was killed meanwhile leaves the
// temporary file behind, and the next run removes it.
#pragma once

#include <string_view>

#include "common/run_context.h"
#include "platform/platform.h"

namespace run {

/// Removes the files of a folder ("" for the data directory) whose names end in
/// common::kTempSuffix, and logs each. A file another open holds (a run going on at the
/// same time) stays.
void remove_leftovers(platform::Files& files, const common::RunContext& run,
                      std::string_view folder);

}  // namespace run

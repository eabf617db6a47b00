// The archives of tonight's run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/run_vars.h"
#include "platform/platform.h"

namespace run {

/// Tonight's archives that may stand in the data directory: those of the run's record that
/// were named and did not fail their check.
std::vector<std::string> tonight_archives(const common::RunVars& v);

/// The bytes of tonight's archives as they stand in the data directory.
std::uint64_t tonight_archive_bytes(platform::Files& files, const common::RunVars& v);

}  // namespace run

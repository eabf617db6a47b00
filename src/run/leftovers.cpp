/*
 * Clears the temporary files that killed runs left in a folder, removing and logging each through
 * common::remove_left_behind.
 */
#include "run/leftovers.h"

#include <string>

#include "common/helpers.h"
#include "common/run_log.h"

namespace run {

void remove_leftovers(platform::Files& files, const common::RunContext& run,
                      std::string_view folder) {
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "\\";
  for (const std::string& name : files.list(prefix + "*" + std::string(common::kTempSuffix))) {
    // The listing's pattern may match more loosely, so only names that is_temp_name accepts are
    // removed.
    if (!common::is_temp_name(name)) continue;
    common::remove_left_behind(files, run, prefix + name, "temporary file ");
  }
}

}  // namespace run

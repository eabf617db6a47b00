#include "run/leftovers.h"

#include <string>

#include "common/helpers.h"
#include "common/run_log.h"

namespace run {

void remove_leftovers(platform::Files& files, std::string_view folder) {
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "\\";
  for (const std::string& name : files.list(prefix + "*" + std::string(common::kTempSuffix))) {
    if (!common::is_temp_name(name)) continue;
    const std::string path = prefix + name;
    const platform::OsError err = files.remove(path);
    if (common::RunLog* log = common::RunLog::current()) {
      if (err)
        log->note("temporary file " + path + " of an earlier run not removed (DOS Error " +
                  std::to_string(err.code) + ")");
      else
        log->note("removed " + path + ", left by an earlier run that did not end");
    }
  }
}

}  // namespace run

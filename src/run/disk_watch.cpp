#include "run/disk_watch.h"

#include "common/run_context.h"
#include "run/archive_names.h"

namespace run {
namespace {

// "the data directory's disk", "the backup folder's disk (C:\ZIP)".
std::string disk_of(const std::string& folder) {
  return folder.empty() ? "the data directory's disk"
                        : "the backup folder's disk (" + folder + ")";
}

}  // namespace

void warn_before_archiving(platform::Files& files, const common::RunVars& v) {
  std::uint64_t tables = 0;
  for (const std::string& name : files.list(v.HH + "\\*.DBF")) {
    platform::FileInfo info;
    if (!files.info(v.HH + "\\" + name, info)) tables += info.size;
  }
  std::uint64_t free = 0;
  if (files.free_space("", free) || free >= tables) return;
  v.run.warning("low disk space before archiving: " + disk_of("") + " has " +
                std::to_string(free) + " bytes free, the month's tables " +
                std::to_string(tables) + " bytes; tonight's archives may not fit");
}

void warn_low_disk_space(platform::Files& files, const common::RunVars& v) {
  const std::uint64_t tonight = tonight_archive_bytes(files, v);
  // The data directory ("") and, once the delivery has set it, the backup folder.
  const std::string folders[] = {std::string(), v.M_KOPIE_DO};
  for (const std::string& folder : folders) {
    if (&folder != &folders[0] && folder.empty()) continue;
    std::uint64_t free = 0;
    if (files.free_space(folder, free) || free >= 2 * tonight) continue;
    v.run.warning("low disk space: " + disk_of(folder) + " has " + std::to_string(free) +
                  " bytes free, less than twice tonight's archives (" +
                  std::to_string(tonight) + " bytes)");
  }
}

}  // namespace run

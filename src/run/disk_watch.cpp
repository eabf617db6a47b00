/*
 * Gathers disk figures for run-log warnings: before archiving, the month's table bytes against the
 * data disk's free room; after the run, tonight's archive bytes against each watched folder's
 * room. The store functions decide whether a warning is due.
 */
#include "run/disk_watch.h"

#include "common/run_context.h"
#include "run/archive_names.h"
#include "store/disk_watch.h"

namespace run {

void warn_before_archiving(platform::Files& files, const common::RunVars& v) {
  std::uint64_t tables = 0;
  for (const std::string& name : files.list(v.HH + "\\*.DBF")) {
    platform::FileInfo info;
    // A table whose size cannot be read adds nothing to the sum.
    if (!files.info(v.HH + "\\" + name, info)) tables += info.size;
  }
  std::uint64_t free = 0;
  // When the free room cannot be learnt, no warning is given.
  if (files.free_space("", free)) return;
  if (const auto warning = store::room_before_archiving(free, tables)) v.run.warning(*warning);
}

void warn_low_disk_space(platform::Files& files, const common::RunVars& v) {
  const std::uint64_t tonight = tonight_archive_bytes(files, v);
  // The data directory and, once the delivery has set it, the backup folder.
  for (const std::string& folder : store::watched_folders(v.M_KOPIE_DO)) {
    std::uint64_t free = 0;
    if (files.free_space(folder, free)) continue;
    if (const auto warning = store::room_after_run(folder, free, tonight)) v.run.warning(*warning);
  }
}

}  // namespace run

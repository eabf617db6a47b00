/*
 * Lists the run record's archives that did not fail their check, and sums their sizes as the Files
 * backend reports them.
 */
#include "run/archive_names.h"

#include "common/helpers.h"

namespace run {

std::vector<std::string> tonight_archives(const common::RunVars& v) {
  std::vector<std::string> names;
  // Names come in record order, with failed archives skipped.
  for (const common::ArchiveRecord& a : v.run.record()->archives)
    if (!a.failed()) names.push_back(a.name);
  return names;
}

std::uint64_t tonight_archive_bytes(platform::Files& files, const common::RunVars& v) {
  std::uint64_t bytes = 0;
  for (const std::string& name : tonight_archives(v)) {
    platform::FileInfo info;
    if (!files.info(name, info)) bytes += info.size;
  }
  return bytes;
}

}  // namespace run

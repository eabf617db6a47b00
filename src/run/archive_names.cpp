#include "run/archive_names.h"

#include "common/helpers.h"

namespace run {

std::vector<std::string> tonight_archives(const common::RunVars& v) {
  std::vector<std::string> names;
  for (const std::string* name : {&v.PLIK_ZIP, &v.PLIK_ZAM, &v.PLIK_POJ, &v.PLIK_NOR}) {
    if (common::is_empty_text(*name) || v.failed_archives.count(*name)) continue;
    names.push_back(*name);
  }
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

#include "archive/zip_pm.h"

#include <array>
#include <string>

#include "common/helpers.h"

namespace archive {
namespace {

constexpr int kLevel = 8;
constexpr std::array<std::string_view, 3> kSharedTables{"NOR.DBF", "WYR.DBF", "FIRMA.DBF"};

bool is_shared_table(std::string_view path) {
  const std::string up = common::upper(path);
  for (std::string_view prefix : kSharedTables)
    if (up.starts_with(prefix)) return true;
  return false;
}

}  // namespace

void ZIP_PM(platform::Files& files, const common::RunVars& v, std::string_view archive,
            std::string_view folder, std::string_view mask, std::optional<int> mode,
            const Progress& progress, const RandomBytes& random) {
  const bool data_dir = common::is_empty_text(folder);
  const std::string pattern =
      data_dir ? std::string(mask) : std::string(folder) + "\\" + std::string(mask);
  const std::vector<std::string> listing = files.list(pattern);

  if (mode && *mode == 0 && common::FILE_X(files, archive)) files.remove(archive);
  if (listing.size() < 2) return;

  AddOptions options;
  options.level = kLevel;
  options.password = v.ZIP_HASLO;
  options.random = random;
  options.progress = progress;
  for (const std::string& name : listing) {
    const std::string path = data_dir ? name : std::string(folder) + "\\" + name;
    if (data_dir && !is_shared_table(path)) continue;
    ZIP_ADD_FILE(files, archive, path, options);
  }
}

}  // namespace archive

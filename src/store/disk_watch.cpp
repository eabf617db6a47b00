/*
 * Turns the free bytes a run measures into low-disk warnings: before archiving, the data
 * directory's room against the month's tables; after the run, each folder from watched_folders
 * against twice tonight's archive bytes. An empty folder string stands for the data directory
 * throughout, and each check returns nothing when the room suffices.
 */
#include "store/disk_watch.h"

namespace store {
namespace {

// "the data directory's disk", "the backup folder's disk (C:\ZIP)".
std::string disk_of(const std::string& folder) {
  return folder.empty() ? "the data directory's disk"
                        : "the backup folder's disk (" + folder + ")";
}

}  // namespace

std::optional<std::string> room_before_archiving(std::uint64_t free, std::uint64_t tables) {
  if (free >= tables) return std::nullopt;
  return "low disk space before archiving: " + disk_of("") + " has " + std::to_string(free) +
         " bytes free, the month's tables " + std::to_string(tables) +
         " bytes; tonight's archives may not fit";
}

std::vector<std::string> watched_folders(const std::string& backup_folder) {
  std::vector<std::string> folders{std::string()};
  if (!backup_folder.empty()) folders.push_back(backup_folder);
  return folders;
}

std::optional<std::string> room_after_run(const std::string& folder, std::uint64_t free,
                                          std::uint64_t tonight) {
  // With tonight at 500 bytes, 999 free warns and 1000 free passes.
  if (free >= 2 * tonight) return std::nullopt;
  return "low disk space: " + disk_of(folder) + " has " + std::to_string(free) +
         " bytes free, less than twice tonight's archives (" + std::to_string(tonight) +
         " bytes)";
}

}  // namespace store

// The disks watched: whether the disk of a folder that holds archives has room enough,
// judged from the figures the run measures, and the warning that says so when it has not
// (so the notice goes out before a backup fails for want of room).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace store {

/// Before archiving: the warning when the data directory's disk has less room (`free`
/// bytes) than the month's tables take, with both figures; nothing when they fit.
std::optional<std::string> room_before_archiving(std::uint64_t free, std::uint64_t tables);

/// The folders watched after the run: the data directory ("") and the backup folder,
/// when one is set.
std::vector<std::string> watched_folders(const std::string& backup_folder);

/// After the run: the `low disk space` warning when the disk of `folder` ("" the data
/// directory) has less room than twice the bytes of tonight's archives (fewer than two
/// more nights); nothing when it has room.
std::optional<std::string> room_after_run(const std::string& folder, std::uint64_t free,
                                          std::uint64_t tonight);

}  // namespace store

// The names this program gives its archives, read back: which files of a folder are
// archives (or copies of archives) of this program, of which series, made when; and the
// archives of tonight's run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_vars.h"
#include "platform/platform.h"

namespace run {

/// One of the program's archive names taken apart.
struct ArchiveName {
  std::string series;  ///< "VV", "FF", "FV_ZAM", "POJEMNIK" or "NORMY"
  int month = 0;       ///< the month backed up, as year * 12 + month - 1
  std::string stamp;   ///< yyyymmddhhmm, which sorts as the time does
};

/// The parts of an archive name such as VV2411_20241203_0915.ZIP, FV_ZAM_20241203_0915.ZIP,
/// POJEMNIK_..., NORMY_... when the whole name is one (letter case as the program writes
/// it) and its stamp a real date and time; nothing otherwise. The two-digit year of the
/// main archive's month is taken in the century that puts it nearest the stamp's year.
std::optional<ArchiveName> parse_archive_name(std::string_view name);

/// Tonight's archives that may stand in the data directory: those of the run's record that
/// were named and did not fail their check.
std::vector<std::string> tonight_archives(const common::RunVars& v);

/// The bytes of tonight's archives as they stand in the data directory.
std::uint64_t tonight_archive_bytes(platform::Files& files, const common::RunVars& v);

}  // namespace run

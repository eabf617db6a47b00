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

/// The four series of archives a run makes.
enum class Series { Main, OrderDocuments, Containers, SharedTables };

/// What an archive's name tells.
struct ArchiveName {
  Series series = Series::Main;
  /// The main archive's month backed up, "yymm" (VV2411_... : "2411"); empty for the
  /// other series, whose names do not hold it.
  std::string month;
  /// When the run that made it began, "yyyymmdd_hhmm": text order is time order.
  std::string stamp;
};

/// The name read as one of this program's archive names, spelt as the program writes
/// them: VVyymm_ or FFyymm_ (the main archive, month 01-12), FV_ZAM_, POJEMNIK_ or NORMY_,
/// then a valid date and time yyyymmdd_hhmm, then .ZIP. Nothing for any other name
/// (another letter case, a temporary name, anything before or after).
std::optional<ArchiveName> parse_archive_name(std::string_view name);

/// Tonight's archives that stand finished and verified in the data directory: the names
/// in PLIK_ZIP, PLIK_ZAM, PLIK_POJ and PLIK_NOR that are set and not in failed_archives.
std::vector<std::string> tonight_archives(const common::RunVars& v);

/// The bytes of tonight's archives as they stand in the data directory.
std::uint64_t tonight_archive_bytes(platform::Files& files, const common::RunVars& v);

}  // namespace run

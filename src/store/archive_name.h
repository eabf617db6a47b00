// The names this program gives its archives: made for a night, and read back (which files
// of a folder are archives, or copies of archives, of this program, of which series, made
// when).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace store {

/// The end every archive name of one night shares, "_yyyymmdd_hhmm.ZIP", from the night's
/// date (yyyymmdd) and time (hhmm). A series' name goes before it: "FV_ZAM", "POJEMNIK",
/// "NORMY", or for the main archive "VV" or "FF" and the month backed up as yymm.
std::string name_stamp(std::string_view date, std::string_view time);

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

}  // namespace store

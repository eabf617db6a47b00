// ZIPKOPIA.LAST: the summary of the last run that ended, for monitoring tools. JSON
// (UTF-8) that a file check reads without knowing the run log's wording; the README
// describes every field. It is written at each end of a run (status 0, 1 or 2) whole or
// not at all: under its temporary name first, then renamed over the old one, so a run
// killed before its end leaves the summary of the run before.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_record.h"
#include "platform/platform.h"

namespace common {

/// The version of the program, as the summary gives it.
constexpr std::string_view kProgramVersion = "1.0.0";

/// A point in time with the offset of local time from UTC that held then.
struct Stamp {
  platform::DateTime local;
  int utc_offset_minutes = 0;
};

/// What the summary tells of one run. Texts are code page 852.
struct RunSummary {
  static constexpr std::string_view kName = "ZIPKOPIA.LAST";
  std::string office;
  std::string mode;
  std::string month;  ///< the month folder yy\mm; empty: none was chosen
  Stamp start, end;
  int status = 0;
  const RunRecord* record = nullptr;
  std::vector<std::string> warnings;
};

/// "yyyy-mm-ddThh:mm:ss+hh:mm" (ISO 8601 with the offset).
std::string iso_time(const Stamp& t);

/// The summary's JSON. last_success: the end of the last run that ended with status 0
/// (this one's when its status is 0); empty: none known.
std::string summary_json(const RunSummary& s, std::string_view last_success);

/// The field last_success of an earlier summary's JSON; empty when it has none.
std::string last_success_of(std::string_view json);

/// Writes ZIPKOPIA.LAST in the data directory, carrying last_success over from the one
/// there. False when it could not be written (the old one then stands as it was).
bool write_summary(platform::Files& files, const RunSummary& s);

}  // namespace common

// The metrics file: what the last run did, for an exporter's textfile collector (the
// folder of *.prom files that windows_exporter and node_exporter publish), in the text
// exposition format of Prometheus. Every metric is a gauge with the office as its label.
// The file is written whole at the end of each run (temporary name, flushed, renamed), so
// a scrape never sees half of it; the last success is carried over from the file there
// when tonight did not succeed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/run_record.h"
#include "common/run_summary.h"
#include "platform/platform.h"

namespace common {

/// Seconds since 1970-01-01 00:00 UTC of a local time with its offset.
long long unix_seconds(const Stamp& t);

/// What the metrics tell of one run.
struct RunMetrics {
  std::string office;  ///< code page 852
  int status = 0;
  Stamp start, end;
  const RunRecord* record = nullptr;  ///< none: a run that did nothing (a start refused)
};

/// The file's text. last_success: unix seconds of the end of the last run with status 0
/// (0: none known).
std::string metrics_text(const RunMetrics& m, long long last_success);

/// The last success an earlier metrics file gives; 0 when it gives none.
long long last_success_of_metrics(std::string_view text);

/// Writes the metrics file `name` whole, carrying the last success over from the file
/// there unless tonight's status is 0. The error when it could not be written (the old
/// file then stands as it was).
platform::OsError write_metrics(platform::Files& files, const std::string& name,
                                const RunMetrics& m);

}  // namespace common

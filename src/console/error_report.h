// The general error report: a failed platform operation that the program does not test
// stops the run at that operation with a framed alert. Retry repeats the operation,
// Default lets it fail without effect, Quit ends the run with status 1 after the error
// and the trail of calls have been written to the console and to error.log.
//
// Every failure the report can show is one row of the error table (error_report.cpp):
// its number, the kind of failure and how it may be answered. A call site names the
// error, the file or operation concerned and the system's error number; the alert's
// texts come from the table. A new failure is one new ErrorCode and one new row.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/run_context.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace console {

/// The failures of the report, one per row of the error table.
enum class ErrorCode {
  // The table store.
  TableOpen,      ///< 1001 "Open error": the table file cannot be opened
  TableCreate,    ///< 1002 "Create error": a new table file cannot be made
  TableFields,    ///< 1002 "Create error": the field list cannot make a table (no Retry)
  TableRead,      ///< 1003 "Read error": reading a table file failed
  TableWrite,     ///< 1004 "Write error": writing a table file failed
  TableCorrupt,   ///< 1005 "Corruption detected": not a table, truncated, or a header
                  ///< that makes no sense
  TableNotInUse,  ///< 1006 "Table not in use": no table in the current slot (no Retry)
  FieldNotFound,  ///< 1007 "Field not found": the table lacks the field (no Retry)
  // Copies and text files.
  CopyOpen,       ///< 2012 "Open error": the source of a copy cannot be opened
  CopyCreate,     ///< 2012 "Create error": the target of a copy cannot be created
  TextCreate,     ///< 2014 "Create error": a text file cannot be created
  CopyWrite,      ///< 2016 "Write error": writing a copy failed
  TextWrite,      ///< 2016 "Write error": writing a text file failed
  // Archives.
  TableLeftOut,   ///< 2020 "Table left out": a listed table did not go into its archive
  ArchiveNotVerified,  ///< 2021 "Archive not verified": read back, it fails a check
                       ///< (no Retry)
  kCount,  ///< not an error: the number of codes above, which the table must match
};

/// One row of the error table.
struct ErrorInfo {
  ErrorCode code;
  int number;             ///< shown as "Error BASE/number"
  std::string_view kind;  ///< "Open error", "Create error", ...
  bool can_retry;         ///< the operation can be repeated
  /// Without a terminal the alert is answered with Default instead of Quit: the failure
  /// spoils one part of the run, and the rest goes on.
  bool unattended_default;
};

/// The row of an error.
const ErrorInfo& error_info(ErrorCode code);

enum class Choice { Quit, Retry, Default };

struct Failure {
  Failure(ErrorCode error, std::string what, int error_number = 0);

  ErrorCode code;
  std::string subject;      ///< the file or operation concerned (code page 852)
  int os_error = 0;         ///< the system's error number; 0: no "(DOS Error n)" line
  bool can_retry;           ///< from the table; a call site may take Retry away
  bool can_default = true;
  bool unattended_default;  ///< from the table: see ErrorInfo
  /// A sharing violation (32) is answered Default at once, without an alert. A call site
  /// whose failure must be seen even then (a table left out) clears it.
  bool quiet_when_held = true;

  int number() const { return error_info(code).number; }
  std::string_view kind() const { return error_info(code).kind; }
};

/// Thrown by Quit; only MAIN catches it, to end the run with status 1 (the report has
/// already been written to the console and error.log).
struct QuitRun {
  std::string report;
};

/// Names a routine on the run's trail of calls for as long as it runs.
class Called {
 public:
  Called(common::RunContext& run, std::string_view routine);
  ~Called();
  Called(const Called&) = delete;
  Called& operator=(const Called&) = delete;

 private:
  common::RunContext& run_;
};

/// The alert's first line in two rows of `width` columns: broken at a blank where the rest
/// then fits, else where the first row ends; the second row is empty when the line fits in
/// one. (error.log and the run log keep the whole line.)
std::pair<std::string, std::string> split_line(std::string_view line, std::size_t width);

/// A time in minutes as the log writes it: whole minutes, or minutes with the fewest
/// decimals (at most three, rounded) that tell the seconds: 600 "10", 90 "1.5", 3 "0.05",
/// 1 "0.017".
std::string minutes_text(int seconds);

/// Shows the alert for a failure and answers the choice. A sharing violation (32) is
/// answered with Default at once, without an alert, unless quiet_when_held is cleared;
/// so is a failure marked unattended_default when no key can ever come. With the run's
/// alert_seconds set, an alert that gets no key for that long takes the answer it would
/// take without a terminal (Default for a failure marked unattended_default that allows
/// it, else Quit), and the log says "no answer within N minutes". The answer goes to the
/// run's log; Quit writes the report (with the run's trail) and throws QuitRun.
Choice report_error(Terminal& term, platform::Files& files, const common::RunContext& run,
                    const Failure& failure);

/// Writes the report of a run that ends (the error, then "Called from" lines) to the
/// console and adds it to error.log in the data directory.
void write_report(Terminal& term, platform::Files& files, const std::string& text);
/// The run's trail of calls as the report writes it: "Called from" lines, innermost first.
std::string trail_text(const common::RunContext& run);

/// Runs an operation under the report: `once` makes one try and answers the failure it
/// met, or nothing when it succeeded; Retry makes the next try. True when a try
/// succeeded; false after Default (and after a sharing violation).
bool attempt(Terminal& term, platform::Files& files, const common::RunContext& run,
             const std::function<std::optional<Failure>()>& once);

/// The same for an operation that can fail in one way only: each failed try is reported
/// as `failure` with the system's error number of that try.
bool attempt(Terminal& term, platform::Files& files, const common::RunContext& run, Failure failure,
             const std::function<platform::OsError()>& op);

}  // namespace console

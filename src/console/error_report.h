// The general error report: a failed platform operation that the program does not test
// stops the run at that operation with a framed alert. Retry repeats the operation,
// Default lets it fail without effect, Quit ends the run with status 1 after the error
// and the trail of calls have been written to the console and to error.log.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal.h"
#include "platform/platform.h"

namespace console {

/// Error codes of the report.
constexpr int kCopyOpenError = 2012;    ///< open or create of a copy
constexpr int kTextCreateError = 2014;  ///< create of a text file
constexpr int kCopyWriteError = 2016;   ///< write of a copy

enum class Choice { Quit, Retry, Default };

struct Failure {
  int code = 0;             ///< 2012, 2014, 2016, ...
  std::string kind;         ///< "Open error", "Create error", "Write error", ...
  std::string subject;      ///< the file or operation concerned (code page 852)
  int os_error = 0;         ///< the system's error number; 0: no "(DOS Error n)" line
  bool can_retry = true;
  bool can_default = true;
};

/// Thrown by Quit; only main catches it, to end the run with status 1 (the report has
/// already been written to the console and error.log).
struct QuitRun {
  std::string report;
};

/// Names a routine on the trail of calls for as long as it runs.
class Called {
 public:
  explicit Called(std::string_view routine);
  ~Called();
  Called(const Called&) = delete;
  Called& operator=(const Called&) = delete;
  /// The routines now running, innermost last.
  static const std::vector<std::string>& trail();
};

/// Shows the alert for a failure and answers the choice. A sharing violation (32) is
/// answered with Default at once, without an alert. Quit writes the report and throws
/// QuitRun.
Choice report_error(Terminal& term, platform::Files& files, const Failure& failure);

/// Runs op under the report: repeats it on Retry. True when op succeeded; false after
/// Default (and after a sharing violation).
bool attempt(Terminal& term, platform::Files& files, Failure failure,
             const std::function<platform::OsError()>& op);

}  // namespace console

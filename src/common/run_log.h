// The run log: ZIPKOPIA.LOG in the data directory, plain UTF-8 text that tells what each
// run did. Every run appends one block, one line per event ("yyyy-mm-dd hh:mm:ss text"),
// from its start (mode and month) to its last line "end status N". A line goes to the
// file the moment it is logged, so a run that is killed leaves every line logged so far.
//
// The file stays small: when a line would take it past 1 MB, the file so far becomes
// ZIPKOPIA.LOG.1 (replacing an older one) and the log starts afresh. A start refused
// because another run holds the data directory writes a single line of its own
// (note_apart) and never sets the older part aside. A log that cannot be
// written (a full disk) does not stop the run; the run says so once on standard error and
// logs on as soon as lines can be written again.
//
// Texts given to the log are code page 852 bytes, like every other text of the program;
// a line break or other control character inside a text becomes a blank, so that one
// event stays one line. Passwords are never given to the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_context.h"
#include "platform/platform.h"

namespace common {

class RunLog {
 public:
  static constexpr std::string_view kName = "ZIPKOPIA.LOG";
  static constexpr std::string_view kOlderName = "ZIPKOPIA.LOG.1";
  /// The size the log never passes (unless a single line is longer).
  static constexpr std::uint64_t kLimit = 1024 * 1024;

  /// Where the one message about a log that cannot be written goes (UTF-8, one line).
  using Warn = std::function<void(std::string_view)>;

  /// Opens nothing until the first line.
  RunLog(platform::Files& files, platform::Clock& clock,
         Warn warn = platform::standard_error_line);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  /// An event: one line appended to the log at once.
  void note(std::string_view text);
  /// One line of a start that is no run of its own (one refused for another run, whose
  /// block may be growing in the log meanwhile): appended as it is, with no empty line
  /// before it, never setting the log's older part aside, and not part of block().
  void note_apart(std::string_view text);
  /// An event that spoils part of the backup (a table left out, an archive not verified, a
  /// copy not made): logged like note(), and the run ends with status 2.
  void problem(std::string_view text);
  /// True once problem() was called.
  bool incomplete() const { return incomplete_; }
  /// An event that spoils nothing but that someone should hear of (a line of the settings
  /// file that cannot be used): logged like note() and kept in warnings().
  void warning(std::string_view text);
  /// The warnings of this run, as logged (code page 852).
  const std::vector<std::string>& warnings() const { return warnings_; }
  /// This run's lines as they went to the log (UTF-8, CR LF), also those that could not be
  /// written: the block a notice carries.
  const std::string& block() const { return block_; }

 private:
  std::string line_of(std::string_view text);
  /// Appends bytes to the log, starting a fresh log first when they would take it past
  /// the limit; a failed write leaves the file as it was.
  platform::OsError append(std::string_view bytes, bool apart = false);

  platform::Files& files_;
  platform::Clock& clock_;
  Warn warn_;
  bool started_ = false;  ///< this run's first line is in the file
  bool incomplete_ = false;
  std::vector<std::string> warnings_;
  std::string block_;
  bool warned_ = false;
  int lost_ = 0;  ///< lines that could not be written since the last one that was
};

/// Removes `path`, a file an earlier run left behind (a temporary file, a client script),
/// and logs what became of it in the run's log; `what` names the kind of file
/// ("temporary file ").
void remove_left_behind(platform::Files& files, const RunContext& run, const std::string& path,
                        std::string_view what);

}  // namespace common

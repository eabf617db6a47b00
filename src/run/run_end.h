// The end of a run: what it tells the world after its work is done.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/run_log.h"
#include "common/run_vars.h"
#include "common/settings_file.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace run {

/// What MAIN knows of a run when it ends.
struct RunEnd {
  std::string mode;          ///< as the log's first line names it
  bool settings_screen = false;  ///< the run showed the settings screen, no backup
  platform::DateTime start;  ///< when the run began
  int status = 0;
};

/// The office's name: the settings file's, else the computer's (code page 852).
std::string office_name(const common::SettingsFile& ini);

/// What a backup run tells at its start: the check-in ping ADDRESS/start. The settings
/// screen tells nothing.
void tell_the_start(platform::System& sys, const common::RunContext& run,
                    const common::SettingsFile& ini, const RunEnd& start);

/// What a backup run tells before its last log line: the metrics file (write_metrics_file,
/// first, so that the notice counts its warning), the notice mail (delivery::send_notice),
/// the check-in (delivery::check_in_end), then the event in the system log (report_event).
/// The settings screen tells nothing.
void tell_the_end(platform::System& sys, console::Terminal& term, const common::RunVars& v,
                  common::RunLog& log, const common::SettingsFile& ini, const RunEnd& end);

/// What a start refused because another run holds the lock tells: its event alone, with
/// `line` (the one line it wrote apart in the log) as its text; that run writes the
/// metrics, the notice and the summary at its own end. The settings file is read without a
/// word, and whatever the event's source says goes apart into the log: the running night
/// logs its own lines. A lock that cannot be taken for any other reason is a lost night,
/// told at its end as any night (tell_the_end).
void tell_the_refusal(platform::System& sys, common::RunLog& log, const RunEnd& end,
                      std::string_view line);

/// The event of a run's end: by status 0 ID 100 Information, 1 101 Error, 2 102 Warning,
/// 3 103 Warning; the text is the notice's subject (code page 852, given in UTF-8), a blank
/// line, and the run's log block.
platform::SystemEvent run_event(int status, std::string_view subject, std::string_view block);

/// Writes the run's event to the system log unless `[monitor] event_log = no`. It first
/// registers the event source when it is not (logged: "event source zipkopia registered",
/// or "... NOT registered (DOS Error 5): ..." without administrator rights), then writes
/// the event all the same; only an event the system refused is logged ("event 102 NOT
/// written to the system log (DOS Error n)").
/// What there is to log goes to `say`; `block` then gives the run's block of the log,
/// which holds what was said.
void report_event(platform::System& sys, const common::SettingsFile& ini,
                  std::string_view subject, int status,
                  const std::function<void(const std::string&)>& say,
                  const std::function<std::string()>& block);

/// Writes the metrics file `[monitor] textfile` names, when it names one
/// (common::write_metrics); one that cannot be written is a warning in the log and changes
/// no status.
void write_metrics_file(platform::System& sys, common::RunLog& log,
                        const common::RunRecord& record, const common::SettingsFile& ini,
                        const RunEnd& end);

/// Writes ZIPKOPIA.LAST (common::write_summary) for the run that ends; a summary that
/// cannot be written is logged and changes nothing else.
void write_last(platform::System& sys, common::RunLog& log, const common::SettingsFile& ini,
                const common::RunVars& v, const RunEnd& end);

}  // namespace run

// The end of a run: what it tells the world after its work is done.
#pragma once

#include <string>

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

/// What a backup run tells before its last log line: the notice mail
/// (delivery::send_notice), then the check-in ping ADDRESS/STATUS with the log block. The
/// settings screen tells nothing.
void tell_the_end(platform::System& sys, console::Terminal& term, const common::RunVars& v,
                  common::RunLog& log, const common::SettingsFile& ini, const RunEnd& end);

/// Writes ZIPKOPIA.LAST (common::write_summary) for the run that ends; a summary that
/// cannot be written is logged and changes nothing else.
void write_last(platform::System& sys, common::RunLog& log, const common::SettingsFile& ini,
                const common::RunVars& v, const RunEnd& end);

}  // namespace run

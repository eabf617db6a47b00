// The run: entry and modes, backup run, delivery run.
#pragma once

#include <string>
#include <vector>

#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace run {

/// MAIN: one run of the program in the current directory (the data directory), with the
/// program's arguments (without the program name). Answers the exit status: 0 when the
/// run did all it set out to do (including the ends after its own messages), 1 after Quit
/// in the general error report, 2 when it ended normally but part of the backup was left
/// out or failed. The run is logged in ZIPKOPIA.LOG (common::RunLog), which says what.
///
/// The first argument chooses the mode: none, the newest month folder holding slow.dbf;
/// one beginning with INSTAL (any letter case), the settings screen; one beginning with
/// "?", a prompt for the month; anything else, the month as mm.rr. A month folder without
/// slow.dbf ends the run with the status window "BRAK BAZ " and the folder.
int MAIN(platform::System& sys, const std::vector<std::string>& args);

/// The same on a given screen and set of run-wide variables, for tests that look at them
/// afterwards.
int MAIN(platform::System& sys, console::Terminal& term, common::RunVars& v,
         const std::vector<std::string>& args);

/// The automatic month search: from today's month backwards, the first folder yy\mm
/// holding slow.dbf. Leaves the last folder tried in v.CC (01\01 when none was found;
/// today's folder in the year 00). True when one was found.
bool find_newest_month(platform::System& sys, common::RunVars& v);

}  // namespace run

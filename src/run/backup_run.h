// The backup run: the month's archive and up to three side archives, written into the
// data directory.
#pragma once

#include "archive/zip_writer.h"
#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"
#include "run/table_watch.h"

namespace run {

/// The backup of the month folder v.HH: shows the folder for a second in the message
/// window, clears the screen, takes the time stamp C_DATA (yyyymmdd) and C_CZAS (hhmm)
/// from one reading of the clock, and builds, in this order:
///   PLIK_ZIP  VV yy mm _date_time.ZIP  the month folder's *.DBF       always
///   PLIK_ZAM  FV_ZAM_date_time.ZIP     FV_ZAM\DOW*.DBF                 with TORVANK.TXT
///   PLIK_POJ  POJEMNIK_date_time.ZIP   POJEMNIK\*.DBF                  with TORVANK.TXT
///   PLIK_NOR  NORMY_date_time.ZIP      the shared tables              with NOR.DBF
/// Each name is set whether or not its archive could be written; a set not built keeps
/// its name as it was. `random` feeds the encryption headers (empty: the system source).
/// `tables`, when given, sees every table as it is read (judge_the_tables judges them).
void backup_run(platform::System& sys, console::Terminal& term, common::RunVars& v,
                const archive::RandomBytes& random = {}, TableWatch* tables = nullptr);

}  // namespace run

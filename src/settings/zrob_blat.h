// The settings screen ("zrob blat dbf": make the blat table): behind the access check it
// opens the settings table and lets the operator edit its one record on a single form of
// three framed sections, in three steps: the plain settings, the mail password, the FTP
// settings. The record is written back unless the last step is left with Esc.
#pragma once

#include <string>
#include <string_view>

#include "common/run_vars.h"
#include "console/form.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace settings {

/// The fixed word at the head of the access code.
constexpr std::string_view kAccessWord{"WROT"};

/// The access code of the settings screen at a moment: the fixed word, the day of the
/// month and the hour (24-hour clock), two digits each: "WROT0514" on the 5th at 14:xx.
std::string access_code(const platform::DateTime& now);

/// ZROB_BLAT_DBF: the whole settings screen. False when access is refused (the table is
/// then not touched); true otherwise, whether or not anything was saved. The form's values
/// are the run-wide variables M_KOPIE_DO ... FTP_HASLO.
bool ZROB_BLAT_DBF(platform::System& system, console::Terminal& term, console::Form& form,
                   common::RunVars& vars);

}  // namespace settings

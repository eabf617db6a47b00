// The settings screen ("zrob blat dbf": make the blat table): behind the access check it
// opens the settings table and lets the operator edit its one record on a single form of
// three framed sections, in three steps: the plain settings, the mail password, the FTP
// settings. The record is written back unless the last step is left with Esc.
#pragma once

#include <string>
#include <string_view>

#include "common/run_context.h"
#include "console/form.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace settings {

/// The fixed word at the head of the access code.
constexpr std::string_view kAccessWord{"WROT"};

/// The access code of the settings screen at a moment: the fixed word, the day of the
/// month and the hour (24-hour clock), two digits each: "WROT0514" on the 5th at 14:xx.
std::string access_code(const platform::DateTime& now);

/// The values the settings screen edits, under the screen's own names: a field of the
/// settings table each, but the show-password choice and the password kept for the step
/// that changes it. Texts are code page 852 bytes.
struct ScreenValues {
  std::string M_KOPIE_DO;  ///< KOPIE_DO: folder receiving archive copies
  std::string M_EMAIL_DO;  ///< E_MAIL_DO: recipient
  std::string M_EMAIL_Z;   ///< E_MAIL_Z: sender and login
  std::string M_SMTP;      ///< SMTP
  std::string M_PORT;      ///< PORT
  std::string M_POKAZAC;   ///< "pokazac": show the password? T/N
  std::string M_HASLO;     ///< HASLO: mail password, plain text
  std::string L_HASLO;     ///< mail password before the password step
  std::string FTP_ADRES;   ///< ADRES_FTP
  std::string FTP_USER;    ///< USER_FTP
  std::string FTP_HASLO;   ///< HASLO_FTP: FTP password, plain text
};

/// ZROB_BLAT_DBF: the whole settings screen. False when access is refused (the table is
/// then not touched); true otherwise, whether or not anything was saved. The form edits
/// `values`, which hold the record as the screen left it.
bool ZROB_BLAT_DBF(platform::System& system, console::Terminal& term, console::Form& form,
                   common::RunContext& run, ScreenValues& values);

}  // namespace settings

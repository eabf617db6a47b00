// The settings table BLAT.DBF: one record of ten character fields holding the delivery
// settings of a backup run (copy folder, mail, FTP). Only the first record is ever read or
// written; further records are carried along untouched. Every open is exclusive, without
// retry, under the alias "blat".
#pragma once

#include <string_view>

#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"
#include "settings/table_store.h"

namespace settings {

constexpr std::string_view kBlatTable{"blat"};
constexpr std::string_view kBlatFile{"BLAT.DBF"};
/// The table an old layout is copied to while the table is rebuilt.
constexpr std::string_view kUpgradeTable{"xxx"};

// Field names.
constexpr std::string_view KOPIE_DO{"KOPIE_DO"};    ///< folder receiving archive copies
constexpr std::string_view E_MAIL_DO{"E_MAIL_DO"};  ///< mail recipient
constexpr std::string_view E_MAIL_Z{"E_MAIL_Z"};    ///< mail sender and login
constexpr std::string_view HASLO{"HASLO"};          ///< mail password, scrambled (30 bytes)
constexpr std::string_view SMTP{"SMTP"};
constexpr std::string_view PORT{"PORT"};
constexpr std::string_view ADRES_FTP{"ADRES_FTP"};
constexpr std::string_view USER_FTP{"USER_FTP"};
constexpr std::string_view HASLO_FTP{"HASLO_FTP"};  ///< FTP password, 10 scrambled bytes
constexpr std::string_view X{"X"};                  ///< spare

/// The definition the table is created from.
constexpr std::string_view kBlatDefinition{
    "blat,KOPIE_DO  ,C, 30,  0,E_MAIL_DO ,C, 30,  0,E_MAIL_Z  ,C, 30,  0,HASLO     ,C, 30,  0,"
    "SMTP      ,C, 30,  0,PORT      ,C,  5,  0,ADRES_FTP ,C, 30,  0,USER_FTP  ,C, 30,  0,"
    "HASLO_FTP ,C, 20,  0,X         ,C,  1,  0"};
/// Width of HASLO_FTP from which a table counts as of the current layout.
constexpr int kHasloFtpWidth = 20;
/// The backup folder when there are no settings, or the stored one is blank.
constexpr std::string_view kDefaultCopyFolder{"C:\\ZIP"};

/// TWORZ_BLAT ("create blat"): creates the table empty, replacing an existing one.
/// Always true. The form without a store uses a table store of its own, reporting into
/// `run`.
bool TWORZ_BLAT(platform::System& system, console::Terminal& term, common::RunContext& run);
bool TWORZ_BLAT(platform::System& system, console::Terminal& term, TableStore& store);

/// OTWORZ_BLAT ("open blat"): opens the table for editing in the current slot of `store`,
/// creating it when missing and rebuilding an old layout (no HASLO_FTP, or one narrower
/// than 20) with every record kept. Afterwards the table is open exclusively and
/// positioned on its first record, which exists (a blank one is appended to an empty
/// table). The caller reads and writes fields by name and closes the table.
void OTWORZ_BLAT(platform::System& system, console::Terminal& term, TableStore& store);

/// WCZYTAJ_BLAT ("load blat"): loads the settings of a backup run into the run-wide
/// variables: M_KOPIE_DO (default C:\ZIP); the mail settings (E_MAIL_DO, E_MAIL_Z, HASLO
/// unscrambled, SMTP, PORT) trimmed; the FTP settings (HASLO_FTP: 10 unscrambled bytes,
/// ADRES_FTP, USER_FTP) untrimmed.
/// Creates the copy folder (one level, failure ignored) and writes the effective folder
/// back into KOPIE_DO. A table held by another program (the settings screen) brings up
/// the alert "Open error" with DOS error 32: Retry tries again; Default (also the answer
/// without a terminal, and of an unattended run's alert after alert_minutes) loads
/// nothing and answers false. A table lacking a field ends in the general error report at
/// the first field read. True when the settings were loaded.
bool WCZYTAJ_BLAT(platform::System& system, console::Terminal& term, common::RunVars& vars);

/// For the notice of a run that delivered nothing with the settings (the table was held,
/// or the run lock could not be taken): loads the mail settings (E_MAIL_DO ... PORT)
/// once more, writing nothing, and sets M_KOPIE_DO to C:\ZIP when no delivery set it. A
/// table still held, or one that cannot be read, is logged and leaves them as they are.
void load_settings_for_notice(platform::System& system, console::Terminal& term,
                              common::RunVars& vars);

}  // namespace settings

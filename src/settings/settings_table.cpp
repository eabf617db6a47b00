#include "settings/settings_table.h"

#include <optional>

#include "common/helpers.h"
#include "console/error_report.h"
#include "settings/scramble.h"
#include "settings/tworz.h"

namespace settings {
namespace {

// Every open of the settings table: exclusive, no retry. A file held by another process
// leaves the slot empty without a message; the next access to the table reports it.
void use_blat(TableStore& store) { (void)store.use(kBlatTable, kBlatTable, Sharing::Exclusive); }

bool old_layout(const TableStore& store) {
  return store.field_pos(HASLO_FTP) == 0 || store.field_width(HASLO_FTP) < kHasloFtpWidth;
}

// Rebuilds the table open in the current slot with the current layout, carrying every
// record over by field name. The old records are parked in xxx.dbf meanwhile. Each
// destructive step waits for the one before it to have succeeded, so a failure (answered
// with Default in the error report) never loses the records: either the old table stays
// as it is, or its records stay in xxx.dbf.
void upgrade(platform::System& system, console::Terminal& term, TableStore& store) {
  const std::string parked = TableStore::file_name(kUpgradeTable);
  if (!store.copy_to(kUpgradeTable)) return;
  store.close();
  (void)system.files.remove(TableStore::file_name(kBlatTable));
  TWORZ_BLAT(system, term, store);
  use_blat(store);
  if (store.append_from(kUpgradeTable)) (void)system.files.remove(parked);
  store.go_top();
}

}  // namespace

bool TWORZ_BLAT(platform::System& system, console::Terminal& term, common::RunContext& run) {
  TableStore store(system, term, run);
  return TWORZ_BLAT(system, term, store);
}

bool TWORZ_BLAT(platform::System& system, console::Terminal& term, TableStore& store) {
  const console::Called called(store.run(), "TWORZ_BLAT");
  (void)TWORZ(system, term, store, kBlatDefinition);
  return true;
}

void OTWORZ_BLAT(platform::System& system, console::Terminal& term, TableStore& store) {
  const console::Called called(store.run(), "OTWORZ_BLAT");
  if (!common::FILE_X(system.files, kBlatFile)) TWORZ_BLAT(system, term, store);
  use_blat(store);
  if (store.in_use() && old_layout(store)) upgrade(system, term, store);
  if (store.eof()) store.append_blank();
}

namespace {

// A backup run's open of the table. A table held by another program (a settings screen
// open beside the run) is an alert of its own that spoils only what needs the settings:
// Retry tries again, Default goes on without them, and so does a run without a terminal
// (an unattended run on a console after alert_minutes). Other failures of the open are
// the table store's to report. True when the table is open.
bool open_for_the_run(platform::System& system, console::Terminal& term,
                      const common::RunContext& run, TableStore& store) {
  console::Failure held(console::ErrorCode::TableOpen, TableStore::file_name(kBlatTable),
                        platform::kSharingViolation);
  held.quiet_when_held = false;
  held.unattended_default = true;
  return console::attempt(term, system.files, run, [&]() -> std::optional<console::Failure> {
    if (store.use(kBlatTable, kBlatTable, Sharing::Exclusive).code == platform::kSharingViolation)
      return held;
    return std::nullopt;
  });
}

// The mail settings of the record in view.
void read_mail_settings(TableStore& store, common::MailSettings& mail) {
  mail.recipient = common::trim(store.read(E_MAIL_DO));
  mail.sender = common::trim(store.read(E_MAIL_Z));
  mail.password = common::trim(MOJ_DECODE(store.read(HASLO)));
  mail.smtp = common::trim(store.read(SMTP));
  mail.port = common::trim(store.read(PORT));
}

}  // namespace

bool WCZYTAJ_BLAT(platform::System& system, console::Terminal& term, common::RunVars& vars) {
  const console::Called called(vars.run, "WCZYTAJ_BLAT");
  TableStore store(system, term, vars.run);
  if (!open_for_the_run(system, term, vars.run, store)) return false;

  vars.M_KOPIE_DO = common::trim(store.read(KOPIE_DO));
  if (vars.M_KOPIE_DO.empty()) vars.M_KOPIE_DO = std::string(kDefaultCopyFolder);
  (void)system.files.make_dir(vars.M_KOPIE_DO);  // one level; an existing folder is fine
  store.write(KOPIE_DO, vars.M_KOPIE_DO);

  read_mail_settings(store, vars.mail);
  vars.ftp.password = MOJ_DECODE2(store.read(HASLO_FTP));
  vars.ftp.address = store.read(ADRES_FTP);
  vars.ftp.user = store.read(USER_FTP);
  store.close();
  return true;
}

void load_settings_for_notice(platform::System& system, console::Terminal& term,
                              common::RunVars& vars) {
  const console::Called called(vars.run, "load_settings_for_notice");
  // The notice tells a run that loaded no settings from one that looked and found none.
  if (vars.M_KOPIE_DO.empty()) vars.M_KOPIE_DO = std::string(kDefaultCopyFolder);
  if (!common::FILE_X(system.files, kBlatFile)) return;
  try {
    TableStore store(system, term, vars.run);
    if (const platform::OsError err = store.use(kBlatTable, kBlatTable, Sharing::Exclusive)) {
      vars.run.note("the notice has no mail settings: " + std::string(kBlatFile) +
                    (err.code == platform::kSharingViolation ? " is still held by another program"
                                                            : " cannot be opened" +
                                                                  common::dos_error(err.code)));
      return;
    }
    read_mail_settings(store, vars.mail);
  } catch (const console::QuitRun&) {
    // The report is written; the run ends anyway, and its notice goes without settings.
  }
}

}  // namespace settings

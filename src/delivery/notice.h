// The notice mail: at the end of a run, a mail that tells someone how the night went,
// through the same mailer and SMTP settings as the archives. Its body is the run's block
// of the run log; its subject names the office, the month and the outcome in a few words.
// Whether it went is logged ("notice mailed" / "notice NOT mailed: ..."); it never changes
// the run's exit status.
#pragma once

#include <string>
#include <string_view>

#include "common/run_log.h"
#include "common/run_vars.h"
#include "common/settings_file.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace delivery {

/// True when the run calls for a notice: `when` is always, or failures and the run ended
/// with status 1 or 2 or logged a warning.
bool notice_wanted(common::NoticeWhen when, int status, std::size_t warnings);

/// "zipkopia OFFICE: MONTH status N, WORDS": the month folder as yy\mm ("no month" when
/// none was chosen), the words counting what went wrong ("1 table left out, 2 mails
/// failed") or "all done". On a suspect night it begins "3 TABLES LOOK DAMAGED - ".
/// Code page 852.
std::string notice_subject(std::string_view office, std::string_view month, int status,
                           const common::RunRecord& record, std::size_t warnings);

/// The notice's body file, in the data directory (or, when it cannot be written there,
/// the system's temporary folder): made new and owner-only for the notice, and removed
/// once the mailer is done with it. The archives' text.txt is not touched.
constexpr std::string_view kNoticeBody = "zknotice.txt";

/// The mailer command line of a notice: blat.exe BODY -to TO -server SMTP -subject SUBJECT
/// -u FROM -f FROM -pw PASSWORD -port PORT, TO being the recipient of `mail`, every value
/// through the interpreter's quoting.
std::string notice_command_line(platform::Shell& shell, const common::MailSettings& mail,
                                std::string_view subject, std::string_view body = kNoticeBody);

/// The night a notice tells of, and the mail settings it goes with.
struct NoticeOf {
  const common::RunContext& run;
  /// The mail settings the run loaded; none when `settings_loaded` is false (the run ended
  /// before its delivery loaded them).
  const common::MailSettings& mail;
  bool settings_loaded = false;
  std::string_view office;
  std::string_view month;  ///< the month folder yy\mm; "" when none was chosen
  int status = 0;
};

/// Sends the notice when it is wanted, after every other delivery, to the file's `to` or
/// else E_MAIL_DO, with the mail settings the run loaded, under the run's command time
/// limit (the settings file's). Without them (no mailer, no recipient, sender, server or
/// port, or a run that ended before it loaded them) no notice goes and the log says so.
void send_notice(platform::System& sys, console::Terminal& term, const NoticeOf& night,
                 const common::SettingsFile& ini, common::RunLog& log);

}  // namespace delivery

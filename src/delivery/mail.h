// Mail dispatch: every archive of the run goes out as the attachment of one mail, through
// the outside command-line mailer blat.exe in the data directory. For each mail the body
// is written into text.txt and the mailer is run and waited for; its exit status goes
// into the run log. A mailer that failed, could not start or ran past its time limit is
// tried again (delivery/tries.h); when the last try fails too, the run ends with status 2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace delivery {

/// The body file of every mail, in the data directory.
constexpr std::string_view kBodyFile = "text.txt";
/// The mailer, looked for in the data directory in any letter case.
constexpr std::string_view kMailer = "BLAT.EXE";
/// The mailer as every mail command line names it, whatever the letter case of the file:
/// the Windows interpreter finds it in any case, and so does the Linux one here
/// (platform::Shell).
constexpr std::string_view kMailerCommand = "blat.exe";

/// The gate: the mailer is present and the recipient, sender, server and port are not
/// empty. The password may be empty.
bool mail_gate(platform::Files& files, const common::MailSettings& mail);

/// The body of one mail: "dd.mm.yyyy, hh:mm:ss kopia danych " and the archive name,
/// then two line breaks (CR LF CR LF).
std::string mail_body(const platform::DateTime& now, std::string_view archive);

/// The mailer command line for one archive:
/// blat.exe text.txt -to TO -server SMTP -subject "SUBJECT" -attach ARCHIVE -u FROM
/// -f FROM -pw PASSWORD -port PORT. Each value is passed through the interpreter's
/// quoting, so a value with blanks or characters of meaning to the interpreter reaches
/// the mailer as one argument and runs nothing; other values stand as they are.
std::string mail_command_line(platform::Shell& shell, const common::MailSettings& mail,
                              std::string_view subject, std::string_view archive);

/// About how many bytes the mailer sends for the archive: the archive in Base64 with its
/// line breaks (0 when the archive cannot be found). Its time limit grows with these.
std::uint64_t mailed_bytes(platform::Files& files, std::string_view archive);

/// The end of every mailer command line: " -u FROM -f FROM -pw PASSWORD -port PORT".
std::string sender_and_port(platform::Shell& shell, const common::MailSettings& mail);

/// Sends the mails of the run when the gate is open: each of tonight's archives (the run's
/// record) in the order they were named, the main archive ("kopia danych VAT"), then the
/// order-documents ("kopia danych ZAM"), container ("kopia danych POJ") and shared-tables
/// ("kopia NORM") archives; one that failed its check is not mailed, and the log says so. Before each mail
/// text.txt is written anew, then the cursor moves down two rows and the mailer runs.
/// Each mail is tried up to the settings file's tries, each try under its own time limit
/// (command_limit_for the mailed bytes), and each logged: "mail ARCHIVE to RECIPIENT:
/// try N of M: mailer exit status N". Sets PLIK_TXT and mailer_command_line.
void dispatch_mail(platform::System& sys, console::Terminal& term, common::RunVars& v);

}  // namespace delivery

#include "delivery/mail.h"

#include <vector>

#include "common/helpers.h"
#include "common/run_log.h"
#include "common/run_record.h"
#include "console/error_report.h"
#include "delivery/mechanisms.h"
#include "delivery/tries.h"

namespace delivery {


namespace {

// True when any of the settings mail needs is filled in: the operator meant to mail.
bool mail_settings_given(const common::MailSettings& mail) {
  for (const std::string* value : {&mail.recipient, &mail.sender, &mail.smtp, &mail.port})
    if (!common::is_empty_text(*value)) return true;
  return false;
}

}  // namespace

std::uint64_t mailed_bytes(platform::Files& files, std::string_view archive) {
  platform::FileInfo info;
  if (files.info(archive, info)) return 0;
  // Base64: four characters for every three bytes, and CR LF after every 76 of them.
  const std::uint64_t encoded = (info.size + 2) / 3 * 4;
  return encoded + encoded / 76 * 2;
}

bool mail_gate(platform::Files& files, const common::MailSettings& mail) {
  return common::FILE_X(files, kMailer) && !common::is_empty_text(mail.recipient) &&
         !common::is_empty_text(mail.sender) && !common::is_empty_text(mail.smtp) &&
         !common::is_empty_text(mail.port);
}

std::string mail_body(const platform::DateTime& now, std::string_view archive) {
  LineText text;
  text.write(common::date_text(now) + ", " + common::time_text(now) + " kopia danych ")
      .write(archive)
      .new_line()
      .new_line();
  return text.bytes();
}

std::string mail_command_line(platform::Shell& shell, const common::MailSettings& mail,
                              std::string_view subject, std::string_view archive) {
  std::string line = std::string(kMailerCommand) + " " + std::string(kBodyFile) + " -to ";
  line += argument(shell, mail.recipient);
  line += " -server ";
  line += argument(shell, mail.smtp);
  line += " -subject \"";
  line += subject;
  line += "\" -attach ";
  line += argument(shell, archive);
  return line + sender_and_port(shell, mail);
}

std::string sender_and_port(platform::Shell& shell, const common::MailSettings& mail) {
  std::string line = " -u ";
  line += argument(shell, mail.sender);
  line += " -f ";
  line += argument(shell, mail.sender);
  line += " -pw ";
  line += argument(shell, mail.password);
  line += " -port ";
  line += argument(shell, mail.port);
  return line;
}

namespace {

// Why an archive the run did not finish is not mailed.
constexpr std::string_view kNotFinished = "the archive was not finished and verified";

// The subject of the mail of one of tonight's archives.
std::string_view mail_subject(common::Series series) {
  switch (series) {
    case common::Series::Main: break;
    case common::Series::Orders: return "kopia danych ZAM";
    case common::Series::Containers: return "kopia danych POJ";
    case common::Series::SharedTables: return "kopia NORM";
  }
  return "kopia danych VAT";
}

// True when mail may go: the gate is open. A closed gate with mail settings filled in
// but no mailer is worth a line in the log.
bool mail_ready(platform::Files& files, const common::RunContext& run, const common::RunVars& v) {
  if (mail_gate(files, v.mail)) return true;
  if (!common::FILE_X(files, kMailer) && mail_settings_given(v.mail))
    run.note("warning: mail settings are filled in, but there is no mailer blat.exe in "
             "the data directory; nothing is mailed");
  return false;
}

// One mail: the archive it carries, its subject and how its lines in the log begin.
struct OneMail {
  const std::string& archive;
  std::string_view subject;
  const std::string& what;
};

// One try of the mail of an archive: the body written anew, then the mailer.
TryOutcome mail_once(platform::System& sys, console::Terminal& term, common::RunVars& v,
                     const Try& t, const OneMail& mail) {
  const std::string& archive = mail.archive;
  // The date and time are read now, so every mail carries its own time.
  LineText body;
  body.write(mail_body(sys.clock.now(), archive));
  if (!write_text_file(sys.files, term, v.run, v.PLIK_TXT, body))
    return t.failed(v.run,
                    "mail of " + archive + " NOT sent: " + v.PLIK_TXT + " could not be written",
                    TryOutcome::GiveUp);
  term.out_newline();
  term.out_newline();
  v.mailer_command_line = mail_command_line(sys.shell, v.mail, mail.subject, archive);
  const platform::CommandResult sent =
      run_command(sys.shell, term, v.mailer_command_line, t.limit_seconds);
  const bool ok = sent.started && !sent.timed_out && sent.exit_status == 0;
  common::record_mail(v.run, archive, ok, "mailer " + outcome_text(sent));
  const std::string line = mail.what + t.label() + "mailer " + outcome_text(sent);
  // A mailer that ends by itself with a failure was refused by the server (the mail,
  // the login) or reached none; one that cannot start will not start next time. Only
  // a mailer ended at its time limit may have met a slow line.
  if (!ok) return t.failed(v.run, line, sent.timed_out ? TryOutcome::Again : TryOutcome::Refused);
  v.run.note(line);
  return TryOutcome::Done;
}

// The mail of one archive, tried as the settings file says.
void mail_archive(platform::System& sys, console::Terminal& term, common::RunVars& v,
                  const std::string& archive, std::string_view subject) {
  const std::string server = "smtp " + v.mail.smtp + ":" + v.mail.port;
  const std::string what = "mail " + archive + " to " + script_value(v.mail.recipient) + ": ";
  const int limit = command_limit_for(v.ini, mailed_bytes(sys.files, archive));
  with_tries(sys, term, night_tries(v), {what, server, limit},
             [&](const Try& t) { return mail_once(sys, term, v, t, {archive, subject, what}); });
}

}  // namespace

void dispatch_mail(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  const console::Called called(v.run, "dispatch_mail");
  if (!mail_ready(sys.files, v.run, v)) return;
  v.PLIK_TXT = std::string(kBodyFile);
  // Tonight's archives in the order they were named, the main archive first; read by
  // index, as a record made meanwhile may move the entries.
  const std::vector<common::ArchiveRecord>& tonight = v.run.record()->archives;
  for (std::size_t i = 0; i < tonight.size(); ++i) {
    const std::string archive = tonight[i].name;
    const std::string_view subject = mail_subject(tonight[i].series);
    if (tonight[i].failed()) {
      v.run.problem("mail of " + archive + " NOT sent: " + std::string(kNotFinished));
      common::record_mail(v.run, archive, false, kNotFinished);
      continue;
    }
    mail_archive(sys, term, v, archive, subject);
  }
}

}  // namespace delivery

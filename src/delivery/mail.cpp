#include "delivery/mail.h"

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

void dispatch_mail(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  const console::Called called(v.run, "dispatch_mail");
  if (!mail_gate(sys.files, v.mail)) {
    if (!common::FILE_X(sys.files, kMailer) && mail_settings_given(v.mail))
      v.run.note("warning: mail settings are filled in, but there is no mailer blat.exe in "
                 "the data directory; nothing is mailed");
    return;
  }
  v.PLIK_TXT = std::string(kBodyFile);
  const std::string server = "smtp " + v.mail.smtp + ":" + v.mail.port;
  struct Mail {
    const std::string& archive;
    std::string_view subject;
  };
  const Mail mails[] = {{v.PLIK_ZIP, "kopia danych VAT"},
                        {v.PLIK_ZAM, "kopia danych ZAM"},
                        {v.PLIK_POJ, "kopia danych POJ"},
                        {v.PLIK_NOR, "kopia NORM"}};
  for (const Mail& mail : mails) {
    // The main archive always goes; a side archive only when it has a name.
    if (&mail != &mails[0] && mail.archive.empty()) continue;
    if (v.failed_archives.count(mail.archive)) {
      v.run.problem("mail of " + mail.archive +
                  " NOT sent: the archive was not finished and verified");
      common::record_mail(v.run, mail.archive, false, "the archive was not finished and verified");
      continue;
    }
    const std::string what =
        "mail " + mail.archive + " to " + script_value(v.mail.recipient) + ": ";
    const int limit = command_limit_for(v.ini, mailed_bytes(sys.files, mail.archive));
    with_tries(sys, term, v, {what, server, limit}, [&](const Try& t) {
      // The date and time are read now, so every mail carries its own time.
      LineText body;
      body.write(mail_body(sys.clock.now(), mail.archive));
      if (!write_text_file(sys.files, term, v.run, v.PLIK_TXT, body))
        return t.failed(v.run,
                        "mail of " + mail.archive + " NOT sent: " + v.PLIK_TXT +
                            " could not be written",
                        TryOutcome::GiveUp);
      term.out_newline();
      term.out_newline();
      v.mailer_command_line = mail_command_line(sys.shell, v.mail, mail.subject, mail.archive);
      const platform::CommandResult sent =
          run_command(sys.shell, term, v.mailer_command_line, t.limit_seconds);
      const bool ok = sent.started && !sent.timed_out && sent.exit_status == 0;
      common::record_mail(v.run, mail.archive, ok, "mailer " + outcome_text(sent));
      const std::string line = what + t.label() + "mailer " + outcome_text(sent);
      // A mailer that ends by itself with a failure was refused by the server (the mail,
      // the login) or reached none; one that cannot start will not start next time. Only
      // a mailer ended at its time limit may have met a slow line.
      if (!ok)
        return t.failed(v.run, line, sent.timed_out ? TryOutcome::Again : TryOutcome::Refused);
      v.run.note(line);
      return TryOutcome::Done;
    });
  }
}

}  // namespace delivery

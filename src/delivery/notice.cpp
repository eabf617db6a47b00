/*
 * Decides whether the run's end notice goes, builds its subject and mailer command line, and sends
 * it. send_notice first checks notice_wanted and that the mail settings were loaded. It then
 * applies mail_gate to a copy of those settings whose recipient the settings file's notice_to may
 * replace, and passes a Mailing to mail_notice. mail_notice converts the log block to code page
 * 852 and writes it into a SecretFile. It runs the mailer, then logs one line about the outcome;
 * nothing here returns a status.
 */
#include "delivery/notice.h"

#include <vector>

#include "common/helpers.h"
#include "console/error_report.h"
#include "delivery/mail.h"
#include "delivery/mechanisms.h"
#include "platform/cp852.h"

namespace delivery {
namespace {

// "1 table left out", "2 tables left out".
std::string count_of(std::size_t n, std::string_view one, std::string_view many,
                     std::string_view what) {
  // For example, count_of(2, "table", "tables", "left out") gives "2 tables left out"; every
  // caller here passes a count above zero.
  return std::to_string(n) + " " + std::string(n == 1 ? one : many) + " " + std::string(what);
}

}  // namespace

bool notice_wanted(common::NoticeWhen when, int status, std::size_t warnings) {
  // Failures falls through to the test below, and so does any value outside the three listed.
  switch (when) {
    case common::NoticeWhen::Always:
      return true;
    case common::NoticeWhen::Never:
      return false;
    case common::NoticeWhen::Failures:
      break;
  }
  return status != 0 || warnings > 0;
}

std::string notice_subject(std::string_view office, std::string_view month, int status,
                           const common::RunRecord& record, std::size_t warnings) {
  std::size_t not_verified = 0, copies = 0, mails = 0, uploads = 0, unconfirmable = 0, stores = 0;
  for (const common::ArchiveRecord& a : record.archives) {
    // Only reported archives count; the rest add nothing to any counter.
    if (!a.reported()) continue;
    if (!a.verified) ++not_verified;
    // Each copy not made counts once, so one archive may add several.
    for (const auto& c : a.copies) copies += c.made ? 0 : 1;
    if (a.mail && !a.mail->done) ++mails;
    if (a.upload && !a.upload->done)
      ++(a.upload->check == common::UploadResult::NotConfirmable ? unconfirmable : uploads);
    if (a.rclone && !a.rclone->done) ++stores;
  }
  std::vector<std::string> words;
  // Only status 1 has a word of its own. Status 2 shows only through the counts that follow.
  if (status == 1) words.emplace_back("stopped on an error");
  if (!record.left_out.empty())
    words.push_back(count_of(record.left_out.size(), "table", "tables", "left out"));
  if (not_verified) words.push_back(count_of(not_verified, "archive", "archives", "not verified"));
  if (copies) words.push_back(count_of(copies, "copy", "copies", "not made"));
  if (!record.recheck_failed.empty())
    words.push_back(count_of(record.recheck_failed.size(), "old copy", "old copies",
                             "NOT verified on re-check"));
  if (mails) words.push_back(count_of(mails, "mail", "mails", "failed"));
  if (uploads) words.push_back(count_of(uploads, "upload", "uploads", "not confirmed"));
  if (unconfirmable)
    words.push_back(count_of(unconfirmable, "upload", "uploads", "not confirmable"));
  if (stores) words.push_back(count_of(stores, "rclone store", "rclone stores", "not confirmed"));
  if (warnings) words.push_back(count_of(warnings, "warning", "warnings", "in the log"));
  // A run with nothing counted gets "all done" at status 0; at any other status, such as 2, it
  // gets "see the log".
  if (words.empty()) words.emplace_back(status == 0 ? "all done" : "see the log");
  // A suspect night says so before anything else.
  std::string subject;
  // For example, one suspect table, office "X", month "24\05", status 2 and one failed mail give
  // "1 TABLE LOOKS DAMAGED - zipkopia X: 24\05 status 2, 1 mail failed".
  if (const std::size_t n = record.suspect.size())
    subject = std::to_string(n) + (n == 1 ? " TABLE LOOKS DAMAGED - " : " TABLES LOOK DAMAGED - ");
  subject += "zipkopia " + std::string(office) + ": " +
                        (month.empty() ? std::string("no month") : std::string(month)) +
                        " status " + std::to_string(status);
  for (const std::string& w : words) subject += ", " + w;
  return subject;
}

std::string notice_command_line(platform::Shell& shell, const common::MailSettings& mail,
                                std::string_view subject, std::string_view body) {
  // The subject goes through argument like every other value. The body argument is the name of the
  // body file, not its text.
  return std::string(kMailerCommand) + " " + argument(shell, body) + " -to " +
         argument(shell, mail.recipient) + " -server " + argument(shell, mail.smtp) +
         " -subject " + argument(shell, subject) + sender_and_port(shell, mail);
}

namespace {

// One notice as it goes out.
struct Mailing {
  // A reference: the settings must outlive the Mailing. In send_notice both live in the same
  // scope.
  const common::MailSettings& mail;  // the recipient the notice's
  std::string subject;
  int limit_seconds = 0;  // of the mailer
};

// Writes the body file and runs the mailer; the log says what became of it.
void mail_notice(platform::System& sys, console::Terminal& term, const common::RunContext& run,
                 const Mailing& notice, common::RunLog& log) {
  const common::MailSettings& mail = notice.mail;
  // The log is UTF-8; the mailer takes the body in the code page of every other text.
  LineText body;
  body.write(platform::cp852(log.block()));
  const std::string not_written =
      "notice NOT mailed: its body " + std::string(kNoticeBody) + " could not be written";
  platform::CommandResult sent;
  try {
    // The SecretFile lives only inside the try block. Its file is therefore removed once the
    // mailer has ended, or during unwinding when the error report is answered Quit.
    SecretFile body_file(sys.files, kNoticeBody);
    if (!body_file.write(term, run, body)) {
      log.note(not_written);
      return;
    }
    sent = run_command(sys.shell, term,
                       notice_command_line(sys.shell, mail, notice.subject, body_file.name()),
                       notice.limit_seconds);
  } catch (const console::QuitRun&) {
    log.note(not_written);
    return;
  }
  // The notice counts as mailed only when the mailer started, was not stopped at its limit and
  // exited with 0.
  if (sent.started && !sent.timed_out && sent.exit_status == 0)
    log.note("notice mailed to " + script_value(mail.recipient));
  else
    log.note("notice NOT mailed: mailer " + outcome_text(sent));
}

}  // namespace

void send_notice(platform::System& sys, console::Terminal& term, const NoticeOf& night,
                 const common::SettingsFile& ini, common::RunLog& log) {
  // Warnings are counted from the log as it stands now, after every other delivery.
  if (!notice_wanted(ini.notice_when, night.status, log.warnings().size())) return;
  if (!night.settings_loaded) {
    log.note("notice NOT mailed: the run ended before it loaded the mail settings");
    return;
  }
  // The settings are copied, so notice_to never changes the run's own mail settings.
  common::MailSettings mail = night.mail;
  if (!ini.notice_to.empty()) mail.recipient = ini.notice_to;
  if (!mail_gate(sys.files, mail)) {
    log.note("notice NOT mailed: no mail settings (mailer, recipient, sender, server, port)");
    return;
  }
  const Mailing notice{mail,
                       notice_subject(night.office, night.month, night.status, *night.run.record(),
                                      log.warnings().size()),
                       platform::command_time_limit_seconds(ini.command_seconds)};
  mail_notice(sys, term, night.run, notice, log);
}

}  // namespace delivery

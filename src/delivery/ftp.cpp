#include "delivery/ftp.h"

#include <vector>

#include "common/file_read.h"
#include "common/helpers.h"
#include "common/run_log.h"
#include "common/run_record.h"
#include "console/error_report.h"
#include "delivery/ftp_reply.h"
#include "delivery/mechanisms.h"
#include "delivery/ping.h"
#include "delivery/rclone.h"

namespace delivery {
namespace {

constexpr std::string_view kSwitchOff =
    " (for a server that never tells, set upload_check = off in [delivery] of ZIPKOPIA.INI)";

// The first line of every script: the user name and the password with their blanks.
std::string user_line(const common::FtpSettings& ftp) {
  return "user " + script_value(ftp.user) + " " + script_value(ftp.password);
}

// Everything the client printed in a quiet session, at most 64 KiB of it.
std::string read_output(platform::Files& files, std::string_view name) {
  std::string text;
  platform::Opened opened = files.open(name, platform::OpenMode::Read);
  if (!opened.file) return text;
  (void)common::read_text(*opened.file, 65536, text);
  return text;
}

// The password never reaches the log, even when a client echoes it.
std::string without_password(std::string text, const common::FtpSettings& ftp) {
  const std::string password = common::trim(script_value(ftp.password));
  if (password.empty()) return text;
  for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + 4))
    text.replace(at, password.size(), "****");
  return text;
}

// The server's answer worth showing in the log when no refusal came: the last line the
// client printed, else "no reply".
std::string last_printed(std::string_view client_output) {
  const std::vector<std::string_view> lines = output_lines(client_output);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!it->empty()) return std::string(*it);
  return "no reply";
}

UploadOutcome not_confirmed(std::string why) {
  return {common::UploadResult::NotConfirmed, 0, std::move(why)};
}

// Not confirmed because the server would not have the session or was not there.
UploadOutcome refused(std::string why) {
  UploadOutcome outcome = not_confirmed(std::move(why));
  outcome.refused = true;
  return outcome;
}

// Writes a script of the client; the log tells when the data directory could not take it
// and the script went to the temporary folder.
bool write_script(SecretFile& script, console::Terminal& term, const common::RunContext& run,
                  const std::string& text, const std::string& what) {
  LineText lines;
  lines.write(text);
  if (!script.write(term, run, lines)) return false;
  if (script.in_temp_folder())
    run.note(what + "the script " + script.data_name() +
             " could not be written in the data directory, written as " + script.name());
  return true;
}

// What the sessions of one try of the upload share.
struct Upload {
  const common::RunContext& run;
  const common::FtpSettings& ftp;
  const std::string& archive;  // PLIK_ZIP, with its blanks
  const std::string& what;     // leads each line logged
  int quiet_limit_seconds;     // of a session that only asks
};

// What a quiet session of the client printed, or why there is nothing to read.
struct Asked {
  bool ran = false;
  std::string printed;
  std::string failure;
};

// Runs the client on a script of queries in a session that prints nothing on the screen.
Asked ask_quietly(platform::System& sys, console::Terminal& term, const Upload& up,
                  const std::string& queries, const std::string& label) {
  SecretFile script(sys.files, kFtpCheckScript);
  SecretFile output(sys.files, kFtpCheckOutput);  // the client may echo the password
  if (!write_script(script, term, up.run, queries, up.what))
    return {false, "", label + " could not be written"};
  // The client's output goes where its script could go.
  if (script.in_temp_folder()) (void)output.move_to_temp_folder();
  platform::CommandOptions quiet;
  quiet.output_file = output.name();
  quiet.limit_seconds = up.quiet_limit_seconds;
  const platform::CommandResult asked =
      sys.shell.run(ftp_command_line(sys.shell, up.ftp, script.name()), quiet);
  if (!asked.started || asked.timed_out) return {false, "", label + " " + outcome_text(asked)};
  return {true, read_output(sys.files, output.name()), ""};
}

// A size the server holds set against the archive's.
UploadOutcome compared(std::uint64_t held, std::uint64_t archive, std::string_view shown,
                       std::string_view how) {
  if (held == archive) return {common::UploadResult::Confirmed, held, std::string(how)};
  return not_confirmed(std::string(shown) + std::to_string(held) + " bytes, the archive " +
                       std::to_string(archive));
}

// Asks the server for the size of the uploaded archive and, when it will not tell, for a
// listing of it; the verdict by the rule of ftp_reply.h.
UploadOutcome check_upload(platform::System& sys, console::Terminal& term, const Upload& up) {
  platform::FileInfo archive;
  if (sys.files.info(up.archive, archive)) return not_confirmed("the archive cannot be read");
  const Asked size_query =
      ask_quietly(sys, term, up, ftp_check_script(up.ftp, up.archive), "the size query");
  if (!size_query.ran) return not_confirmed(size_query.failure);
  const ReplyEvidence size = size_evidence(size_query.printed);
  switch (size.kind) {
    case ReplyKind::Size:
      return compared(size.size, archive.size, "the server has ", "");
    case ReplyKind::Login:
      return refused(without_password(size.reply, up.ftp));
    case ReplyKind::Transient:
      return not_confirmed(without_password(size.reply, up.ftp));
    case ReplyKind::None:
      return refused(without_password(last_printed(size_query.printed), up.ftp));
    case ReplyKind::Missing:
    case ReplyKind::Refused:
    case ReplyKind::Unclear:
      break;
  }
  // A server that will not tell the size may still list the file.
  const Asked listing_query =
      ask_quietly(sys, term, up, ftp_listing_script(up.ftp, up.archive), "the listing query");
  const ReplyEvidence listed =
      listing_query.ran
          ? listing_evidence(listing_query.printed, common::trim(script_value(up.archive)))
          : ReplyEvidence{};
  if (listed.kind == ReplyKind::Size)
    return compared(listed.size, archive.size, "the listing shows ", "by the listing");
  if (size.kind == ReplyKind::Missing) return not_confirmed(without_password(size.reply, up.ftp));
  if (listed.kind == ReplyKind::Missing)
    return not_confirmed(without_password(listed.reply, up.ftp));
  return {common::UploadResult::NotConfirmable, 0, without_password(size.reply, up.ftp)};
}

}  // namespace

std::string ftp_script(const common::FtpSettings& ftp, std::string_view archive) {
  LineText text;
  text.write(user_line(ftp))
      .new_line("binary")
      .new_line("put \"" + script_value(archive) + "\"")
      .new_line("quit")
      .new_line("cls");
  return text.bytes();
}

std::string ftp_check_script(const common::FtpSettings& ftp, std::string_view archive) {
  LineText text;
  text.write(user_line(ftp))
      .new_line("binary")
      .new_line("literal SIZE " + common::trim(script_value(archive)))
      .new_line("quit")
      .new_line();
  return text.bytes();
}

std::string ftp_command_line(platform::Shell& shell, const common::FtpSettings& ftp,
                             std::string_view script) {
  return "ftp -n " + argument(shell, "-s:" + std::string(script)) + " " +
         argument(shell, ftp.address);
}

std::string ftp_listing_script(const common::FtpSettings& ftp, std::string_view archive) {
  const std::string name = common::trim(script_value(archive));
  LineText text;
  text.write(user_line(ftp))
      .new_line("literal MLST " + name)
      .new_line("dir " + name)
      .new_line("quit")
      .new_line();
  return text.bytes();
}

TryOutcome try_outcome(const UploadOutcome& outcome) {
  switch (outcome.result) {
    case common::UploadResult::Confirmed:
    case common::UploadResult::NotChecked:
      return TryOutcome::Done;
    case common::UploadResult::NotConfirmed:
      break;
    case common::UploadResult::NotConfirmable:
      return TryOutcome::GiveUp;
  }
  if (!outcome.worth_another_try) return TryOutcome::GiveUp;
  return outcome.refused ? TryOutcome::Refused : TryOutcome::Again;
}

std::string upload_words(const UploadOutcome& outcome) {
  switch (outcome.result) {
    case common::UploadResult::Confirmed:
      return "uploaded, confirmed " + std::to_string(outcome.bytes) + " bytes" +
             (outcome.detail.empty() ? "" : " " + outcome.detail);
    case common::UploadResult::NotChecked:
      return "uploaded, not checked";
    case common::UploadResult::NotConfirmed:
      break;
    case common::UploadResult::NotConfirmable:
      return "upload not confirmable: " + outcome.detail + std::string(kSwitchOff);
  }
  return "upload NOT confirmed: " + outcome.detail;
}

UploadOutcome upload_once(platform::System& sys, console::Terminal& term, common::RunVars& v,
                          const std::string& what, int limit_seconds) {
  platform::CommandResult upload;
  {
    SecretFile script(sys.files, kFtpScript);
    if (!write_script(script, term, v.run, ftp_script(v.ftp, v.PLIK_ZIP), what)) {
      UploadOutcome unwritten =
          not_confirmed("the script " + std::string(kFtpScript) + " could not be written");
      unwritten.worth_another_try = false;  // its error report was answered already
      return unwritten;
    }
    v.ftp_client_command_line = ftp_command_line(sys.shell, v.ftp, script.name());
    term.set_output_on(false);
    upload = run_command(sys.shell, term, v.ftp_client_command_line, limit_seconds);
  }  // the script is gone with the client
  term.set_output_on(true);
  // A client that did not start or was ended at the limit left no whole upload to check.
  if (!upload.started) return refused("client " + outcome_text(upload));
  if (upload.timed_out) return not_confirmed("client " + outcome_text(upload));
  v.run.note(what + "client " + outcome_text(upload));
  if (v.ini.upload_check == common::UploadCheck::Off)
    return upload.exit_status == 0 ? UploadOutcome{common::UploadResult::NotChecked, 0, ""}
                                   : not_confirmed("client " + outcome_text(upload));
  const int quiet_limit = command_limit_for(v.ini, 0);  // a session that asks sends nothing
  return check_upload(sys, term, {v.run, v.ftp, v.PLIK_ZIP, what, quiet_limit});
}

void COP_FTP_ZIP(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  const console::Called called(v.run, "COP_FTP_ZIP");
  if (common::is_empty_text(v.ftp.address)) return;
  const std::string what = "ftp " + common::trim(v.PLIK_ZIP) + " to " +
                           common::trim(script_value(v.ftp.address)) + ": ";
  platform::FileInfo archive;
  const std::uint64_t bytes = sys.files.info(v.PLIK_ZIP, archive) ? 0 : archive.size;
  // A try that follows puts the archive again under the same name: the server replaces
  // what an earlier try left. The last try's outcome is the upload's.
  UploadOutcome outcome;
  const std::string server = "ftp " + common::trim(script_value(v.ftp.address));
  const Delivery upload{what, server, command_limit_for(v.ini, bytes)};
  with_tries(sys, term, night_tries(v), upload, [&](const Try& t) {
    const std::string line = what + t.label();
    outcome = upload_once(sys, term, v, line, t.limit_seconds);
    const TryOutcome verdict = try_outcome(outcome);
    if (verdict == TryOutcome::Done) {
      v.run.note(line + upload_words(outcome));
      return verdict;
    }
    return t.failed(v.run, line + upload_words(outcome), verdict);
  });
  common::record_upload(v.run, common::trim(v.PLIK_ZIP), outcome.result, outcome.bytes,
                        outcome.detail);
}

void remove_left_secrets(platform::Files& files, const common::RunContext& run) {
  for (std::string_view name :
       {kFtpScript, kFtpCheckScript, kFtpCheckOutput, kPingConfig, kPingBody, kPingOutput,
        kRcloneOutput}) {
    if (common::FILE_X(files, name))
      common::remove_left_behind(files, run, std::string(name), "");
  }
}

}  // namespace delivery

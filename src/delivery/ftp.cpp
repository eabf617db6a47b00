#include "delivery/ftp.h"

#include <vector>

#include "common/file_read.h"
#include "common/helpers.h"
#include "common/run_log.h"
#include "common/run_record.h"
#include "console/error_report.h"
#include "delivery/mechanisms.h"
#include "delivery/ping.h"
#include "delivery/tries.h"

namespace delivery {
namespace {


// The lines of what a client printed, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// "NNN " or "NNN-": an FTP reply line.
bool reply_line(std::string_view line) {
  return line.size() >= 4 && digit(line[0]) && digit(line[1]) && digit(line[2]) &&
         (line[3] == ' ' || line[3] == '-');
}

// Everything the client printed in the quiet session, at most 64 KiB of it.
std::string read_output(platform::Files& files, std::string_view name) {
  std::string text;
  platform::Opened opened = files.open(name, platform::OpenMode::Read);
  if (!opened.file) return text;
  (void)common::read_text(*opened.file, 65536, text);
  return text;
}

// The password never reaches the log, even when a client echoes it.
std::string without_password(std::string text, const common::RunVars& v) {
  const std::string password = common::trim(script_value(v.FTP_HASLO));
  if (password.empty()) return text;
  for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + 4))
    text.replace(at, password.size(), "****");
  return text;
}

// An upload that could not be confirmed: logged as a failure of the try and recorded.
bool not_confirmed(const common::RunVars& v, const Try& t, const std::string& what,
                   const std::string& why) {
  t.failed(v.run, what + "upload NOT confirmed: " + why);
  common::record_upload(v.run, common::trim(v.PLIK_ZIP), false, 0, why);
  return false;
}

// Writes a script of the client; the log tells when the data directory could not take it
// and the script went to the temporary folder.
bool write_script(SecretFile& script, console::Terminal& term, const common::RunContext& run,
                  std::string_view name, const std::string& text, const std::string& what) {
  LineText lines;
  lines.write(text);
  if (!script.write(term, run, lines)) return false;
  if (script.in_temp_folder())
    run.note(what + "the script " + std::string(name) +
             " could not be written in the data directory, written as " + script.name());
  return true;
}

// Asks the server, in a session of the client that prints nothing on the screen, for the
// size of the uploaded archive, and logs the verdict. True when confirmed.
bool confirm_upload(platform::System& sys, console::Terminal& term, const common::RunVars& v,
                    const Try& t, const std::string& what) {
  platform::FileInfo archive;
  if (sys.files.info(v.PLIK_ZIP, archive))
    return not_confirmed(v, t, what, "the archive cannot be read");
  SecretFile script(sys.files, kFtpCheckScript);
  SecretFile output(sys.files, kFtpCheckOutput);  // the client may echo the password
  if (!write_script(script, term, v.run, kFtpCheckScript, ftp_check_script(v), what))
    return not_confirmed(v, t, what, "the size query could not be written");
  // The client's output goes where its script could go.
  if (script.in_temp_folder()) (void)output.move_to_temp_folder();
  platform::CommandOptions quiet;
  quiet.output_file = output.name();
  quiet.limit_seconds = command_limit_for(v, 0);  // it sends nothing
  const platform::CommandResult asked =
      sys.shell.run(ftp_command_line(sys.shell, v, script.name()), quiet);
  if (!asked.started || asked.timed_out)
    return not_confirmed(v, t, what, "the size query " + outcome_text(asked));
  const std::string printed = read_output(sys.files, output.name());
  const std::optional<std::uint64_t> size = reported_size(printed);
  if (size && *size == archive.size) {
    v.run.note(what + "uploaded, confirmed " + std::to_string(*size) + " bytes");
    common::record_upload(v.run, common::trim(v.PLIK_ZIP), true, *size, "");
    return true;
  }
  if (size)
    return not_confirmed(v, t, what,
                         "the server has " + std::to_string(*size) + " bytes, the archive " +
                             std::to_string(archive.size));
  return not_confirmed(v, t, what, without_password(server_reply(printed), v));
}

// One try of the upload: the client runs the script, then the upload is confirmed.
TryOutcome upload_once(platform::System& sys, console::Terminal& term, common::RunVars& v,
                       const Try& t, const std::string& what) {
  platform::CommandResult upload;
  {
    SecretFile script(sys.files, kFtpScript);
    if (!write_script(script, term, v.run, kFtpScript, ftp_script(v), what))
      return t.failed(v.run,
                      what + "upload NOT made: the script " + std::string(kFtpScript) +
                          " could not be written",
                      TryOutcome::GiveUp);
    v.DBF = ftp_command_line(sys.shell, v, script.name());
    term.set_output_on(false);
    upload = run_command(sys.shell, term, v.DBF, t.limit_seconds);
  }  // the script is gone with the client
  term.set_output_on(true);
  if (!upload.started) {
    common::record_upload(v.run, common::trim(v.PLIK_ZIP), false, 0,
                          "client " + outcome_text(upload));
    return t.failed(v.run, what + "client " + outcome_text(upload) + ", upload NOT confirmed");
  }
  if (upload.timed_out)
    t.failed(v.run, what + "client " + outcome_text(upload));
  else
    v.run.note(what + "client " + outcome_text(upload));
  return confirm_upload(sys, term, v, t, what) ? TryOutcome::Done : TryOutcome::Again;
}

}  // namespace

std::string ftp_script(const common::RunVars& v) {
  LineText text;
  text.write("user " + script_value(v.FTP_USER) + " " + script_value(v.FTP_HASLO))
      .new_line("binary")
      .new_line("put \"" + script_value(v.PLIK_ZIP) + "\"")
      .new_line("quit")
      .new_line("cls");
  return text.bytes();
}

std::string ftp_check_script(const common::RunVars& v) {
  LineText text;
  text.write("user " + script_value(v.FTP_USER) + " " + script_value(v.FTP_HASLO))
      .new_line("binary")
      .new_line("literal SIZE " + common::trim(script_value(v.PLIK_ZIP)))
      .new_line("quit")
      .new_line();
  return text.bytes();
}

std::string ftp_command_line(platform::Shell& shell, const common::RunVars& v,
                             std::string_view script) {
  return "ftp -n " + argument(shell, "-s:" + std::string(script)) + " " +
         argument(shell, v.FTP_ADRES);
}

std::optional<std::uint64_t> reported_size(std::string_view client_output) {
  for (std::string_view line : lines_of(client_output)) {
    if (!line.starts_with("213 ")) continue;
    line.remove_prefix(4);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.size() > 19) continue;
    std::uint64_t n = 0;
    bool number = true;
    for (char c : line) {
      number = number && digit(c);
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number) return n;
  }
  return std::nullopt;
}

std::string server_reply(std::string_view client_output) {
  const std::vector<std::string_view> lines = lines_of(client_output);
  for (std::string_view line : lines)
    if (reply_line(line) && (line[0] == '4' || line[0] == '5')) return std::string(line);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!it->empty()) return std::string(*it);
  return "no reply";
}

void COP_FTP_ZIP(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  const console::Called called(v.run, "COP_FTP_ZIP");
  if (common::is_empty_text(v.FTP_ADRES)) return;
  const std::string what = "ftp " + common::trim(v.PLIK_ZIP) + " to " +
                           common::trim(script_value(v.FTP_ADRES)) + ": ";
  platform::FileInfo archive;
  const std::uint64_t bytes = sys.files.info(v.PLIK_ZIP, archive) ? 0 : archive.size;
  // A try that follows puts the archive again under the same name: the server replaces
  // what an earlier try left.
  with_tries(sys, term, v, what, command_limit_for(v, bytes), [&](const Try& t) {
    return upload_once(sys, term, v, t, what + t.label());
  });
}

void remove_left_secrets(platform::Files& files, const common::RunContext& run) {
  for (std::string_view name :
       {kFtpScript, kFtpCheckScript, kFtpCheckOutput, kPingConfig, kPingBody, kPingOutput}) {
    if (common::FILE_X(files, name))
      common::remove_left_behind(files, run, std::string(name), "");
  }
}

}  // namespace delivery

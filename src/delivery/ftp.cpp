#include "delivery/ftp.h"

#include <vector>

#include "common/helpers.h"
#include "common/run_log.h"
#include "console/error_report.h"
#include "delivery/mechanisms.h"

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
std::string read_output(platform::Files& files) {
  std::string text;
  platform::Opened opened = files.open(kFtpCheckOutput, platform::OpenMode::Read);
  if (!opened.file) return text;
  char buffer[4096];
  while (text.size() < 65536) {
    std::size_t got = 0;
    if (opened.file->read(buffer, sizeof buffer, got) || got == 0) break;
    text.append(buffer, got);
  }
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

// Asks the server, in a session of the client that prints nothing on the screen, for the
// size of the uploaded archive, and logs the verdict.
void confirm_upload(platform::System& sys, console::Terminal& term, const common::RunVars& v,
                    const std::string& what) {
  platform::FileInfo archive;
  if (sys.files.info(v.PLIK_ZIP, archive)) {
    v.run.problem(what + "upload NOT confirmed: the archive cannot be read");
    return;
  }
  const SecretFile script(sys.files, kFtpCheckScript);
  const SecretFile output(sys.files, kFtpCheckOutput);  // the client may echo the password
  LineText text;
  text.write(ftp_check_script(v));
  if (!write_text_file(sys.files, term, v.run, kFtpCheckScript, text,
                       platform::OpenMode::CreateNewPrivate)) {
    v.run.problem(what + "upload NOT confirmed: the size query could not be written");
    return;
  }
  platform::CommandOptions quiet;
  quiet.output_file = std::string(kFtpCheckOutput);
  const platform::CommandResult asked =
      sys.shell.run(ftp_command_line(sys.shell, v, kFtpCheckScript), quiet);
  if (!asked.started || asked.timed_out) {
    v.run.problem(what + "upload NOT confirmed: the size query " + outcome_text(asked));
    return;
  }
  const std::string printed = read_output(sys.files);
  const std::optional<std::uint64_t> size = reported_size(printed);
  if (size && *size == archive.size) {
    v.run.note(what + "uploaded, confirmed " + std::to_string(*size) + " bytes");
  } else if (size) {
    v.run.problem(what + "upload NOT confirmed: the server has " + std::to_string(*size) +
                  " bytes, the archive " + std::to_string(archive.size));
  } else {
    v.run.problem(what + "upload NOT confirmed: " + without_password(server_reply(printed), v));
  }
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
  return "ftp -n -s:" + std::string(script) + " " + argument(shell, v.FTP_ADRES);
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
  platform::CommandResult upload;
  {
    const SecretFile script(sys.files, kFtpScript);
    LineText text;
    text.write(ftp_script(v));
    if (!write_text_file(sys.files, term, v.run, kFtpScript, text,
                         platform::OpenMode::CreateNewPrivate)) {
      v.run.problem(what + "upload NOT made: the script " + std::string(kFtpScript) +
                    " could not be written");
      return;
    }
    v.DBF = ftp_command_line(sys.shell, v);
    term.set_output_on(false);
    upload = run_command(sys.shell, term, v.DBF);
  }  // the script is gone with the client
  term.set_output_on(true);
  if (!upload.started) {
    v.run.problem(what + "client " + outcome_text(upload) + ", upload NOT confirmed");
    return;
  }
  if (upload.timed_out)
    v.run.problem(what + "client " + outcome_text(upload));
  else
    v.run.note(what + "client " + outcome_text(upload));
  confirm_upload(sys, term, v, what);
}

void remove_left_secrets(platform::Files& files, const common::RunContext& run) {
  for (std::string_view name : {kFtpScript, kFtpCheckScript, kFtpCheckOutput}) {
    if (common::FILE_X(files, name)) common::remove_left_behind(files, run, std::string(name), "");
  }
}

}  // namespace delivery

#include "delivery/ftp.h"

#include "common/helpers.h"
#include "console/error_report.h"
#include "delivery/mechanisms.h"

namespace delivery {
namespace {

std::string one_line(std::string_view value) {
  std::string line(value);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

}  // namespace

std::string ftp_script(const common::RunVars& v) {
  LineText text;
  text.write("user " + one_line(v.FTP_USER) + " " + one_line(v.FTP_HASLO))
      .new_line("binary")
      .new_line("put \"" + one_line(v.PLIK_ZIP) + "\"")
      .new_line("quit")
      .new_line("cls");
  return text.bytes();
}

std::string ftp_command_line(platform::Shell& shell, const common::RunVars& v) {
  return "ftp -n -s:" + std::string(kFtpScript) + " " + argument(shell, v.FTP_ADRES);
}

void COP_FTP_ZIP(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  const console::Called called("COP_FTP_ZIP");
  if (common::is_empty_text(v.FTP_ADRES)) return;
  LineText script;
  script.write(ftp_script(v));
  write_text_file(sys.files, term, kFtpScript, script);
  v.DBF = ftp_command_line(sys.shell, v);
  term.set_output_on(false);
  run_command(sys.shell, term, v.DBF);
  (void)sys.files.remove(kFtpScript);
  term.set_output_on(true);
}

}  // namespace delivery

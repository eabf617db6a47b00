#include "delivery/mechanisms.h"

#include "console/error_report.h"

namespace delivery {

bool write_text_file(platform::Files& files, console::Terminal& term, std::string_view name,
                     const LineText& text) {
  term.set_output_on(false);
  bool written = false;
  while (true) {
    platform::Opened opened = files.open(name, platform::OpenMode::CreateExclusive);
    console::Failure failure;
    failure.subject = std::string(name);
    if (!opened.file) {
      failure.code = console::kTextCreateError;
      failure.kind = "Create error";
      failure.os_error = opened.error.code;
    } else {
      const std::string& bytes = text.bytes();
      const platform::OsError err = bytes.empty() ? platform::OsError{}
                                                  : opened.file->write(bytes.data(), bytes.size());
      if (!err) {
        written = true;
        break;
      }
      failure.code = console::kCopyWriteError;
      failure.kind = "Write error";
      failure.os_error = err.code;
    }
    opened.file.reset();  // closed before the alert, so that Retry can open it again
    if (console::report_error(term, files, failure) != console::Choice::Retry) break;
  }
  term.set_output_on(true);
  return written;
}

void run_command(platform::Shell& shell, console::Terminal& term, std::string_view line) {
  term.hand_over([&] { (void)shell.run(line); });
}

std::string argument(platform::Shell& shell, std::string_view value) {
  const auto first = value.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string(value);
  const auto last = value.find_last_not_of(' ');
  return std::string(value.substr(0, first)) +
         shell.quote_argument(value.substr(first, last - first + 1)) +
         std::string(value.substr(last + 1));
}

}  // namespace delivery

#include "delivery/mechanisms.h"

#include "console/error_report.h"

namespace delivery {

bool write_text_file(platform::Files& files, console::Terminal& term, std::string_view name,
                     const LineText& text) {
  term.set_output_on(false);
  // The file is closed before the alert (it goes with the try), so that Retry can open
  // it again.
  const bool written = console::attempt(term, files, [&]() -> std::optional<console::Failure> {
    platform::Opened opened = files.open(name, platform::OpenMode::CreateExclusive);
    if (!opened.file)
      return console::Failure(console::ErrorCode::TextCreate, std::string(name),
                              opened.error.code);
    const std::string& bytes = text.bytes();
    if (bytes.empty()) return std::nullopt;
    const platform::OsError err = opened.file->write(bytes.data(), bytes.size());
    if (!err) return std::nullopt;
    return console::Failure(console::ErrorCode::TextWrite, std::string(name), err.code);
  });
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

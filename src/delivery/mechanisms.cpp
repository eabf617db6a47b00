/*
 * Carries out the file and command mechanisms and the text helpers around them. A text file is
 * written through console::attempt with the line output off, so a failed create or write goes to
 * the error report and can be retried. SecretFile builds on that: it tries the data directory with
 * the report, then once more in the temporary folder without it. Commands run with the console
 * handed to the shell, and their results, arguments and printed lines are turned into log text,
 * quoted values and trimmed lines.
 */
#include "delivery/mechanisms.h"

#include <optional>

#include "console/error_report.h"

namespace delivery {

namespace {

// The file made new under the name with exactly the bytes of the text.
std::optional<console::Failure> write_file(platform::Files& files, std::string_view name,
                                           const LineText& text, platform::OpenMode how) {
  // A failed open becomes a TextCreate failure carrying the OS error code. No bytes are written in
  // that case.
  platform::Opened opened = files.open(name, how);
  if (!opened.file)
    return console::Failure(console::ErrorCode::TextCreate, std::string(name),
                            opened.error.code);
  const std::string& bytes = text.bytes();
  // An empty text leaves the file created and empty, with no write call made.
  if (bytes.empty()) return std::nullopt;
  const platform::OsError err = opened.file->write(bytes.data(), bytes.size());
  if (!err) return std::nullopt;
  return console::Failure(console::ErrorCode::TextWrite, std::string(name), err.code);
}

}  // namespace

bool write_text_file(platform::Files& files, console::Terminal& term,
                     const common::RunContext& run, std::string_view name, const LineText& text,
                     platform::OpenMode how) {
  // The output stays off for every Retry inside attempt and is switched back on once attempt
  // returns, whether the file was written or not.
  term.set_output_on(false);
  // The file is closed before the alert (it goes with the try), so that Retry can open
  // it again.
  const bool written = console::attempt(
      term, files, run, [&]() -> std::optional<console::Failure> {
        return write_file(files, name, text, how);
      });
  term.set_output_on(true);
  return written;
}

SecretFile::SecretFile(platform::Files& files, std::string_view name)
    : files_(files), data_name_(name), name_(name) {
  // The guard is set before any file exists under the name, so whatever is written there later is
  // covered.
  platform::guard_secret_file(name_);
}

SecretFile::~SecretFile() {
  (void)files_.remove(name_);
  platform::unguard_secret_file(name_);
}

bool SecretFile::write(console::Terminal& term, const common::RunContext& run,
                       const LineText& text) {
  if (write_text_file(files_, term, run, name_, text, platform::OpenMode::CreateNewPrivate))
    return true;
  // After the report was answered Default, the second write goes straight to write_file. A failure
  // in the temporary folder is therefore never reported, only answered with false.
  if (!move_to_temp_folder()) return false;
  return !write_file(files_, name_, text, platform::OpenMode::CreateNewPrivate);
}

bool SecretFile::move_to_temp_folder() {
  // Once moved, the file stays where it is: a second call changes nothing.
  if (in_temp_folder()) return true;
  const std::string folder = platform::temp_folder();
  if (folder.empty()) return false;
  (void)files_.remove(name_);
  platform::unguard_secret_file(name_);
  // The folder is joined as it stands, with no separator added. For example, a folder "T\" and the
  // name "zknotice.txt" give "T\zipkopia-zknotice.txt".
  name_ = folder + "zipkopia-" + name_;
  platform::guard_secret_file(name_);
  return true;
}

// Only move_to_temp_folder changes name_, so a name that differs from the data name means the file
// was moved.
bool SecretFile::in_temp_folder() const { return name_ != data_name_; }

platform::CommandResult run_command(platform::Shell& shell, console::Terminal& term,
                                    std::string_view line, int limit_seconds) {
  platform::CommandResult result;
  platform::CommandOptions options;
  options.limit_seconds = limit_seconds;
  // The result is filled in only inside the hand-over. It keeps its default values if the callback
  // does not run.
  term.hand_over([&] { result = shell.run(line, options); });
  return result;
}

std::string outcome_text(const platform::CommandResult& result) {
  if (!result.started) return "could not be started";
  if (result.timed_out)
    return "still running at the time limit of " +
           std::to_string(result.limit_seconds > 0 ? result.limit_seconds
                                                   : platform::command_time_limit_seconds(0)) +
           " seconds, ended";
  if (!result.status_known) return "status unknown";
  return "exit status " + std::to_string(result.exit_status);
}

std::string argument(platform::Shell& shell, std::string_view text) {
  std::string value(text);
  for (char& c : value)
    if (c == '\0') c = ' ';
  const auto first = value.find_first_not_of(' ');
  // An empty or all-blank value comes back unquoted. An empty value therefore adds no argument at
  // all.
  if (first == std::string::npos) return value;
  const auto last = value.find_last_not_of(' ');
  // Only the middle is quoted: "  a b " becomes two blanks, the quoted "a b", then one blank.
  return value.substr(0, first) + shell.quote_argument(value.substr(first, last - first + 1)) +
         value.substr(last + 1);
}

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    lines.push_back(line);
    // A text ending in LF yields no empty last line: "a\r\nb\n" gives "a" and "b". A blank line in
    // the middle stays as "".
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string script_value(std::string_view value) {
  std::string line(value);
  for (char& c : line)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return line;
}

}  // namespace delivery

#include "console/error_report.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <utility>

#include "common/append.h"

namespace console {
namespace {

// The error table: every failure the report shows, in the order of ErrorCode. A copy
// or a text file of a delivery (the mail body, the FTP script) that fails spoils that
// delivery alone, so without a terminal the rest goes on without it; every other failure
// ends an unattended run.
constexpr ErrorInfo kErrors[] = {
    // code                      number  kind                   retry  unattended_default
    {ErrorCode::TableOpen,       1001, "Open error",          true,  false},
    {ErrorCode::TableCreate,     1002, "Create error",        true,  false},
    {ErrorCode::TableFields,     1002, "Create error",        false, false},
    {ErrorCode::TableRead,       1003, "Read error",          true,  false},
    {ErrorCode::TableWrite,      1004, "Write error",         true,  false},
    {ErrorCode::TableCorrupt,    1005, "Corruption detected", true,  false},
    {ErrorCode::TableNotInUse,   1006, "Table not in use",    false, false},
    {ErrorCode::FieldNotFound,   1007, "Field not found",     false, false},
    {ErrorCode::CopyOpen,        2012, "Open error",          true,  true},
    {ErrorCode::CopyCreate,      2012, "Create error",        true,  true},
    {ErrorCode::TextCreate,      2014, "Create error",        true,  true},
    {ErrorCode::CopyWrite,       2016, "Write error",         true,  true},
    {ErrorCode::TextWrite,       2016, "Write error",         true,  true},
    {ErrorCode::TableLeftOut,    2020, "Table left out",      true,  true},
    {ErrorCode::ArchiveNotVerified, 2021, "Archive not verified", false, true},
};

static_assert(std::size(kErrors) == static_cast<std::size_t>(ErrorCode::kCount),
              "every ErrorCode has its row in the error table");

constexpr bool table_in_order() {
  for (std::size_t i = 0; i < std::size(kErrors); ++i)
    if (static_cast<std::size_t>(kErrors[i].code) != i) return false;
  return true;
}
static_assert(table_in_order(), "one row per ErrorCode, in the enum's order");

// The alert: a double frame in white on red across the middle of the screen.
constexpr int kTop = 8, kLeft = 8, kBottom = 15, kRight = 71;
constexpr char kAlertColours[] = "W+/R,N/W";

const char* choice_name(Choice c) {
  switch (c) {
    case Choice::Quit: return "Quit";
    case Choice::Retry: return "Retry";
    case Choice::Default: return "Default";
  }
  return "";
}

std::string first_line(const Failure& f) {
  return "Error BASE/" + std::to_string(f.number()) + "  " + std::string(f.kind()) + ": " +
         f.subject;
}

std::string second_line(const Failure& f) {
  return f.os_error ? "(DOS Error " + std::to_string(f.os_error) + ")" : std::string();
}

}  // namespace

std::string minutes_text(int seconds) {
  if (seconds % 60 == 0) return std::to_string(seconds / 60);
  const long long thousandths = (seconds * 100LL + 3) / 6;  // seconds / 60 * 1000, rounded
  std::string fraction = std::to_string(1000 + thousandths % 1000).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(thousandths / 1000) + "." + fraction;
}

namespace {

}  // namespace

std::pair<std::string, std::string> split_line(std::string_view line, std::size_t width) {
  if (line.size() <= width) return {std::string(line), {}};
  // At the last blank that leaves the rest room in the next row; a rest too long for
  // that (a deep path) is broken where the row ends.
  const std::size_t blank = line.rfind(' ', width);
  if (blank != std::string_view::npos && blank > 0 && line.size() - blank - 1 <= width)
    return {std::string(line.substr(0, blank)), std::string(line.substr(blank + 1))};
  return {std::string(line.substr(0, width)), std::string(line.substr(width, width))};
}

namespace {

std::vector<Choice> choices_of(const Failure& f) {
  std::vector<Choice> choices{Choice::Quit};
  if (f.can_retry) choices.push_back(Choice::Retry);
  if (f.can_default) choices.push_back(Choice::Default);
  return choices;
}

void draw(Terminal& term, const Failure& f, const std::vector<Choice>& choices,
          std::size_t selected) {
  const int width = kRight - kLeft - 3;
  term.set_colour(kAlertColours);
  term.clear(kTop, kLeft, kBottom, kRight);
  term.frame(kTop, kLeft, kBottom, kRight, FrameStyle::Double);
  const auto [first, rest] = split_line(first_line(f), static_cast<std::size_t>(width));
  term.say(kTop + 2, kLeft + 2, first);
  int row = kTop + 3;
  if (!rest.empty()) term.say(row++, kLeft + 2, rest);
  term.say(row, kLeft + 2, second_line(f));
  // The choices, side by side and centred; the selected one in the enhanced colour.
  int total = 0;
  for (Choice c : choices) total += static_cast<int>(std::string_view(choice_name(c)).size()) + 4;
  int col = kLeft + (kRight - kLeft + 1 - total) / 2;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const std::string label = std::string(" ") + choice_name(choices[i]) + " ";
    term.put(kBottom - 2, col, label,
             i == selected ? term.colours().enhanced : term.colours().standard);
    col += static_cast<int>(label.size()) + 2;
  }
  term.set_cursor(kBottom - 2, kLeft + 2);
}

// The answer of an alert that nobody answers: Default for a failure that spoils one part
// of the run and may be skipped, so that the rest goes on; Quit for any other.
Choice unattended_answer(const Failure& f) {
  return f.unattended_default && f.can_default ? Choice::Default : Choice::Quit;
}

// Waits until a choice is made: its first letter, or the arrows and Enter. Each wait for a
// key lasts at most limit_ms when a limit is given, so a key pressed starts the time
// afresh. No choice when no key comes: within the limit, or ever (no keyboard, as in a
// scheduled run).
std::optional<Choice> ask(Terminal& term, const Failure& f, std::optional<int> limit_ms) {
  const std::vector<Choice> choices = choices_of(f);
  std::size_t selected = 0;
  while (true) {
    draw(term, f, choices, selected);
    const std::optional<int> k = term.wait_key(limit_ms);
    if (!k) return std::nullopt;
    if (*k == platform::key::kEnter) return choices[selected];
    if (*k == platform::key::kLeft || *k == platform::key::kShiftTab)
      selected = (selected + choices.size() - 1) % choices.size();
    if (*k == platform::key::kRight || *k == platform::key::kTab)
      selected = (selected + 1) % choices.size();
    for (Choice c : choices)
      if (*k < 256 && std::toupper(*k) == choice_name(c)[0]) return c;
  }
}

std::string report_text(const common::RunContext& run, const Failure& f) {
  std::string text = first_line(f) + "\r\n";
  if (f.os_error) text += second_line(f) + "\r\n";
  return text + trail_text(run);
}

// The alert and its answer in the run log. Default lets an operation fail, so part of
// the run is missing: the run ends with status 2 (Quit ends it with 1 anyway).
void log_answer(const common::RunContext& run, const Failure& f, Choice answer,
                std::string_view how) {
  std::string line = "alert ";
  line += first_line(f);
  if (f.os_error) {
    line += ' ';
    line += second_line(f);
  }
  line += ": answered " + std::string(choice_name(answer)) + std::string(how);
  if (answer == Choice::Default)
    run.problem(line);
  else
    run.note(line);
}

}  // namespace

const ErrorInfo& error_info(ErrorCode code) {
  return kErrors[static_cast<std::size_t>(code)];
}

Failure::Failure(ErrorCode error, std::string what, int error_number)
    : code(error),
      subject(std::move(what)),
      os_error(error_number),
      can_retry(error_info(error).can_retry),
      unattended_default(error_info(error).unattended_default) {}

Called::Called(common::RunContext& run, std::string_view routine) : run_(run) {
  run_.trail.emplace_back(routine);
}
Called::~Called() { run_.trail.pop_back(); }

Choice report_error(Terminal& term, platform::Files& files, const common::RunContext& run,
                    const Failure& failure) {
  if (failure.os_error == platform::kSharingViolation && failure.can_default &&
      failure.quiet_when_held) {
    log_answer(run, failure, Choice::Default, " (held by another program, no alert)");
    return Choice::Default;
  }
  if (!term.interactive() && unattended_answer(failure) == Choice::Default) {
    log_answer(run, failure, Choice::Default, " (no terminal)");
    return Choice::Default;
  }
  const std::optional<int> limit_ms =
      run.alert_seconds ? std::optional<int>(*run.alert_seconds * 1000) : std::nullopt;
  const auto [row, col] = term.cursor();
  const ColourSet colours = term.colours();
  const Region saved = term.save(kTop, kLeft, kBottom, kRight);
  const std::optional<Choice> chosen = ask(term, failure, limit_ms);
  const Choice choice = chosen.value_or(unattended_answer(failure));
  term.set_colours(colours);
  term.restore(saved);
  term.set_cursor(row, col);
  std::string how;
  if (!term.interactive())
    how = " (no terminal)";
  else if (!chosen && limit_ms)
    how = " (no answer within " + minutes_text(*run.alert_seconds) + " minutes)";
  log_answer(run, failure, choice, how);
  if (choice == Choice::Quit) {
    const std::string text = report_text(run, failure);
    write_report(term, files, text);
    throw QuitRun{text};
  }
  return choice;
}

void write_report(Terminal& term, platform::Files& files, const std::string& text) {
  term.set_output_on(true);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    term.out_newline(std::string_view(text).substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 2;
  }
  term.refresh();
  // A log that cannot be written is passed over, as the run is ending anyway.
  (void)common::append_text(files, "error.log", text);
}

std::string trail_text(const common::RunContext& run) {
  std::string text;
  const auto& trail = run.trail;
  for (auto it = trail.rbegin(); it != trail.rend(); ++it) text += "Called from " + *it + "\r\n";
  return text;
}

bool attempt(Terminal& term, platform::Files& files, const common::RunContext& run,
             const std::function<std::optional<Failure>()>& once) {
  while (true) {
    const std::optional<Failure> failure = once();
    if (!failure) return true;
    if (report_error(term, files, run, *failure) != Choice::Retry) return false;
  }
}

bool attempt(Terminal& term, platform::Files& files, const common::RunContext& run, Failure failure,
             const std::function<platform::OsError()>& op) {
  return attempt(term, files, run, [&]() -> std::optional<Failure> {
    const platform::OsError err = op();
    if (!err) return std::nullopt;
    failure.os_error = err.code;
    return failure;
  });
}

}  // namespace console

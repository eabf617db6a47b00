#include "delivery/tries.h"

#include <algorithm>

#include "platform/cp852.h"

namespace delivery {
namespace {

constexpr std::uint64_t kMostSeconds = 7 * 24 * 3600;  // as long as a command may run

// "N unit" with the English plural.
std::string count_of(long long n, std::string_view unit) {
  return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

// The line of the screen during a wait: the try to come and the time left (m:ss).
std::string wait_line(int next, int of, long long seconds_left) {
  const std::string left =
      std::to_string(seconds_left / 60) + ":" + (seconds_left % 60 < 10 ? "0" : "") +
      std::to_string(seconds_left % 60);
  return platform::cp852("Próba " + std::to_string(next) + " z " + std::to_string(of) +
                         " za " + left + "  (Esc - rezygnacja)");
}

// Waits `seconds` before try `next`. On a terminal the wait shows on the screen and the
// time left counts down; Esc ends it (false), other keys are passed over. Without a
// terminal no key can come: a plain wait.
bool wait_before(platform::System& sys, console::Terminal& term, int seconds, int next, int of) {
  if (!term.interactive()) {
    sys.clock.sleep_ms(static_cast<long long>(seconds) * 1000);
    return true;
  }
  const long long end = sys.clock.steady_ms() + static_cast<long long>(seconds) * 1000;
  std::string shown = wait_line(next, of, seconds);
  term.out_newline(shown);
  const int row = term.cursor().first;
  for (long long now = sys.clock.steady_ms(); now < end; now = sys.clock.steady_ms()) {
    const long long left_ms = end - now;
    std::string line = wait_line(next, of, (left_ms + 999) / 1000);
    if (line != shown) {
      const std::size_t width = std::max(line.size(), shown.size());
      shown = line;
      line.resize(width, ' ');
      term.say(row, 0, line);
    }
    // Whole seconds of the count are met by waiting up to the next one.
    const long long step = left_ms % 1000 == 0 ? 1000 : left_ms % 1000;
    if (term.wait_key(static_cast<int>(step)) == platform::key::kEsc) break;
  }
  // The count is over: its line goes, so that no countdown is left on the screen.
  term.say(row, 0, std::string(shown.size(), ' '));
  term.set_cursor(row, 0);
  return sys.clock.steady_ms() >= end;
}

// A whole number above 0 of at most 18 digits.
std::optional<std::uint64_t> positive_number(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

std::string Try::label() const {
  if (of <= 1) return "";
  return "try " + std::to_string(number) + " of " + std::to_string(of) + ": ";
}

TryOutcome Try::failed(const common::RunContext& run, std::string_view text,
                       TryOutcome outcome) const {
  if (last() || (outcome != TryOutcome::Again && outcome != TryOutcome::Refused))
    run.problem(text);
  else
    run.note(text);
  return outcome;
}

TryOutcome with_tries(platform::System& sys, console::Terminal& term, const TryRules& rules,
                      const Delivery& delivery, const std::function<TryOutcome(const Try&)>& once) {
  const std::string name(delivery.what);
  const std::string where(delivery.destination);
  const int limit_seconds = delivery.limit_seconds;
  int of = std::max(1, rules.ini.tries);
  if (of > 1 && rules.refused.count(where)) {
    of = 1;
    rules.run.note(name + "one try: " + where + " refused every try of a delivery tonight");
  }
  const std::vector<int>& waits = rules.ini.retry_seconds;
  TryOutcome outcome = TryOutcome::Again;
  bool every_try_refused = true;
  for (int n = 1; n <= of; ++n) {
    const Try t{.number = n, .of = of, .limit_seconds = limit_seconds};
    if (n > 1) {
      // The waits in order; the last one repeats.
      const int index = std::min<int>(n - 2, static_cast<int>(waits.size()) - 1);
      const int seconds = index >= 0 ? std::max(0, waits[static_cast<std::size_t>(index)]) : 0;
      if (seconds > 0) {
        rules.run.note(name + "waiting " + limit_text(seconds) + " before try " +
                   std::to_string(n) + " of " + std::to_string(of));
        if (!wait_before(sys, term, seconds, n, of)) {
          rules.run.problem(name + "given up before try " + std::to_string(n) + " of " +
                        std::to_string(of) + " (Esc during the wait)");
          return outcome;
        }
      }
    }
    rules.run.note(name + t.label() + "time limit " + limit_text(limit_seconds));
    outcome = once(t);
    every_try_refused = every_try_refused && outcome == TryOutcome::Refused;
    if (outcome != TryOutcome::Again && outcome != TryOutcome::Refused) break;
  }
  if (every_try_refused)
    rules.refused.insert(where);
  else if (outcome == TryOutcome::Done)
    rules.refused.erase(where);
  return outcome;
}

int size_rule_seconds(const SizeRule& rule, std::uint64_t bytes) {
  const std::uint64_t rate = std::max<std::uint64_t>(rule.bytes_per_second, 1);
  const std::uint64_t step = static_cast<std::uint64_t>(std::max(rule.step_seconds, 1));
  std::uint64_t seconds = static_cast<std::uint64_t>(std::max(rule.floor_seconds, 0)) +
                          bytes / rate + (bytes % rate ? 1 : 0);
  seconds = (seconds + step - 1) / step * step;
  return static_cast<int>(std::clamp<std::uint64_t>(seconds, 1, kMostSeconds));
}

std::optional<SizeRule> size_rule_of(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> floor = positive_number(text.substr(0, comma));
  const std::optional<std::uint64_t> rate = positive_number(text.substr(comma + 1));
  if (!floor || !rate || *floor > kMostSeconds) return std::nullopt;
  return SizeRule{.floor_seconds = static_cast<int>(*floor), .bytes_per_second = *rate,
                  .step_seconds = 1};
}

int command_limit_for(const common::SettingsFile& ini, std::uint64_t bytes) {
  if (const int fixed = platform::command_seconds_from_environment()) return fixed;
  if (ini.command_seconds > 0) return ini.command_seconds;
  const SizeRule rule =
      size_rule_of(platform::command_rule_from_environment()).value_or(SizeRule{});
  return size_rule_seconds(rule, bytes);
}

std::string limit_text(int seconds) {
  const int minutes = seconds / 60;
  const int rest = seconds % 60;
  if (minutes == 0) return count_of(rest, "second");
  if (rest == 0) return count_of(minutes, "minute");
  return count_of(minutes, "minute") + " " + count_of(rest, "second");
}

}  // namespace delivery

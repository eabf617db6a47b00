/*
 * Moves the scripted clock's date and time forward through a day count and back, and answers the
 * scripted console's waits from its timed key queue, moving the clock by the time each wait took.
 * Every wait is recorded with its limit and the key it answered.
 */
#include "platform/scripted/scripted.h"

namespace platform::scripted {
namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
long long days_from_civil(int y, int m, int d) {
  // Years are counted from March so that a leap day ends its year; 1970-01-01 gives era 4 and doe
  // 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

void ScriptedClock::advance_ms(long long ms) {
  moved_ms_ += ms;
  ms_ += ms;
  // Leftover milliseconds stay in ms_: two advances of 600 move the time by one second only at the
  // second call, leaving 200.
  const long long seconds = ms_ / 1000;
  ms_ %= 1000;
  if (seconds == 0) return;
  long long t = days_from_civil(now_.year, now_.month, now_.day) * 86400 + now_.hour * 3600 +
                now_.minute * 60 + now_.second + seconds;
  const long long days = t / 86400;
  const long long rest = t % 86400;
  civil_from_days(days, now_.year, now_.month, now_.day);
  now_.hour = static_cast<int>(rest / 3600);
  now_.minute = static_cast<int>(rest / 60 % 60);
  now_.second = static_cast<int>(rest % 60);
}

std::optional<int> ScriptedConsole::wait_key(std::optional<int> limit_ms) {
  if (on_wait) on_wait(shown_);
  const int limit = limit_ms ? *limit_ms : -1;
  // Without interactivity or script keys no key comes; only a timed wait on an interactive console
  // moves the clock.
  if (!interactive_ || keys_.empty()) {
    if (interactive_ && limit_ms) clock_.advance_ms(*limit_ms);
    waits_.push_back({limit, -1});
    return std::nullopt;
  }
  ScriptedKey& next = keys_.front();
  // A key due after the limit stays queued with its pause shortened: a 5000 ms pause under a 2000
  // ms limit leaves 3000.
  if (limit_ms && next.after_ms > *limit_ms) {
    next.after_ms -= *limit_ms;
    clock_.advance_ms(*limit_ms);
    waits_.push_back({limit, -1});
    return std::nullopt;
  }
  clock_.advance_ms(next.after_ms);
  const int key = next.key;
  keys_.pop_front();
  waits_.push_back({limit, key});
  return key;
}

void ScriptedConsole::type_text(std::string_view text) {
  for (char c : text) type(static_cast<unsigned char>(c));
}

}  // namespace platform::scripted

#include "delivery/tries.h"

namespace delivery {

TryOutcome with_tries(platform::System& sys, console::Terminal& term, const common::RunVars& v,
                      std::string_view what, const std::function<TryOutcome(int)>& once) {
  (void)sys;
  (void)term;
  (void)what;
  TryOutcome outcome = TryOutcome::Again;
  for (int n = 1; n <= v.ini.tries && outcome == TryOutcome::Again; ++n) outcome = once(n);
  return outcome;
}

int command_limit_for(const common::RunVars& v, std::uint64_t bytes) {
  (void)v;
  (void)bytes;
  return platform::command_time_limit_seconds();
}

}  // namespace delivery

// Deliveries on a flaky line: a mail, an upload or a store is tried again when a try fails
// in a way another try may mend, up to the settings file's number of tries, with waits
// that grow between them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace delivery {

/// How one try of a delivery ended.
enum class TryOutcome {
  Done,     ///< delivered (and confirmed where the delivery confirms)
  Again,    ///< failed; another try may succeed
  GiveUp,   ///< failed in a way another try would only repeat
};

/// Runs `once(try_number)` (from 1) until it answers Done or GiveUp, or the tries of
/// v.ini.tries are used up, waiting v.ini.retry_seconds between tries (the last wait
/// repeats). Each try is logged with `what` and its outcome. Answers the last try's
/// outcome.
TryOutcome with_tries(platform::System& sys, console::Terminal& term, const common::RunVars& v,
                      std::string_view what, const std::function<TryOutcome(int)>& once);

/// The time limit of one try of an outside command that sends `bytes`, in seconds: the
/// settings file's (or the environment's) fixed limit when one is set, else a limit that
/// grows with the size.
int command_limit_for(const common::RunVars& v, std::uint64_t bytes);

}  // namespace delivery

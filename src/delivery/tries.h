// Deliveries on a flaky line: a mail, an upload or a store is tried again when a try fails
// in a way another try may mend, up to the settings file's number of tries, with waits
// that grow between them. Each try runs its outside command under a time limit of its
// own, which grows with the bytes the command sends.
//
// A destination (the SMTP server, the FTP server, the rclone remote) that failed every try
// of a delivery tonight for a reason another try would not change (TryOutcome::Refused)
// gets one try for each further delivery of the night; a delivery to it that succeeds
// gives it its tries back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace delivery {

/// How one try of a delivery ended.
enum class TryOutcome {
  Done,     ///< delivered (and confirmed where the delivery confirms)
  Again,    ///< failed; another try may succeed
  /// Failed because the destination said no, or is not there: the mailer refused by the
  /// server or unable to run, an FTP login refused or no server reached, an rclone
  /// error it calls fatal. Tried again like Again (a server may come back), but a
  /// delivery whose every try ended so costs its destination the further tries tonight.
  Refused,
  GiveUp,   ///< failed in a way another try would only repeat
};

/// One try of a delivery, as with_tries hands it to the delivery.
struct Try {
  int number = 1;         ///< from 1
  int of = 1;             ///< tries in all
  int limit_seconds = 0;  ///< the time limit of the try's outside command
  bool last() const { return number >= of; }
  /// "try N of M: ", to follow the delivery's name in each line the try logs; "" when
  /// there is one try in all.
  std::string label() const;
  /// Logs a failure of this try and answers `outcome`: a problem of the run (status 2)
  /// when no try follows (the last try, or GiveUp), otherwise a plain line, since the
  /// delivery may still succeed.
  TryOutcome failed(const common::RunContext& run, std::string_view text,
                    TryOutcome outcome = TryOutcome::Again) const;
};

/// One delivery as with_tries runs it.
struct Delivery {
  std::string_view what;  ///< begins each line logged ("mail X to Y: ")
  /// Where the delivery goes ("smtp HOST:PORT", "ftp HOST", "rclone REMOTE").
  std::string_view destination;
  int limit_seconds = 0;  ///< the time limit of each try's outside command
};

/// What the tries of every delivery share over a night: the run's log, the settings file
/// (its tries and waits) and the destinations that refused every try of a delivery tonight.
struct TryRules {
  const common::RunContext& run;
  const common::SettingsFile& ini;
  std::set<std::string>& refused;
};

/// The tries' rules of the night that `v` holds.
inline TryRules night_tries(common::RunVars& v) {
  return {v.run, v.ini, v.refused_destinations};
}

/// Runs `once` for try 1, 2 ... until it answers Done or GiveUp, or the ini.tries tries
/// are used up (one try when the delivery's destination refused every try of a delivery
/// tonight, and the log says so), waiting ini.retry_seconds between tries (the last wait
/// repeats). Each try is logged with its time limit before it runs, and each wait. On a
/// terminal the wait shows as a line on the screen with the time left, blanked when the
/// wait ends, and Esc ends it and gives the delivery up (a problem of the run); without
/// one it is a plain wait (Clock::sleep_ms). Answers the last try's outcome.
TryOutcome with_tries(platform::System& sys, console::Terminal& term, const TryRules& rules,
                      const Delivery& delivery, const std::function<TryOutcome(const Try&)>& once);

/// The rule of the time limit of a command that sends bytes away: a floor, for the
/// connection and a client that is slow to end, and the time the bytes take at a
/// conservative rate, rounded up to a step.
struct SizeRule {
  int floor_seconds = 30 * 60;
  /// 0.5 Mbit/s: half of a slow office uplink, so that a line running at half its speed
  /// still finishes.
  std::uint64_t bytes_per_second = 62'500;
  int step_seconds = 60;  ///< the limit is a whole number of these
  bool operator==(const SizeRule&) const = default;
};

/// The limit of the rule for `bytes`, in seconds; a week at most.
int size_rule_seconds(const SizeRule& rule, std::uint64_t bytes);

/// The rule of a test hook's text "FLOOR_SECONDS,BYTES_PER_SECOND" (both whole numbers
/// above 0; the step is then a second); nullopt for anything else.
std::optional<SizeRule> size_rule_of(std::string_view text);

/// The time limit of one try of an outside command that sends `bytes`, in seconds: the
/// fixed limit of $ZIPKOPIA_COMMAND_SECONDS or of the settings file's command_minutes
/// when one is set, else the size rule ($ZIPKOPIA_COMMAND_RULE, when it holds a rule,
/// in place of the default one).
int command_limit_for(const common::SettingsFile& ini, std::uint64_t bytes);

/// A limit for the log: "31 minutes", "1 minute", "45 seconds", "2 minutes 5 seconds".
std::string limit_text(int seconds);

}  // namespace delivery

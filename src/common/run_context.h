// What a run owns beside its variables and hands down to every step: the run log the
// steps write to, the record of what the night did (tonight's archives among it), and
// the trail of routines now running that the error report names ("Called from ...").
// One per run; a test that needs a log or a trail makes its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_record.h"

namespace common {

class RunLog;

struct RunContext {
  /// The run's log; nullptr when the run keeps none (a test without one).
  RunLog* log = nullptr;
  /// The routines now running, innermost last (see console::Called).
  std::vector<std::string> trail;
  /// How long an alert of the error report waits for a key, in seconds, before it takes
  /// the answer it takes without a terminal. Set in the unattended mode, where nobody may
  /// be watching the console; none: the alert waits for the person without limit.
  std::optional<int> alert_seconds = std::nullopt;
  /// What the run did, as values (see run_record.h): there is one for every run, with a
  /// log or without; copies of the context share it.
  std::shared_ptr<RunRecord> night = std::make_shared<RunRecord>();

  /// An event for the run's log; nothing without a log.
  void note(std::string_view text) const;
  /// An event that spoils part of the backup (see RunLog::problem); nothing without a log.
  void problem(std::string_view text) const;
  /// An event that spoils nothing but that someone should hear of (see RunLog::warning);
  /// nothing without a log.
  void warning(std::string_view text) const;
  /// What the run did, as values: the run's one record, never nullptr.
  RunRecord* record() const { return night.get(); }
};

}  // namespace common

// What the tests of the screen share: a terminal on the scripted console (keys typed with
// pauses, a clock that the waits move on), the reader of a screen row, and the report of
// a run that ended through the error report.
#pragma once

#include <functional>
#include <string>

#include "console/error_report.h"
#include "console/terminal.h"
#include "platform/scripted/scripted.h"
#include "support/screen_text.h"

namespace testing_support {

/// A terminal on a scripted system over the real files.
struct Screen {
  platform::scripted::ScriptedSystem scripted;
  platform::scripted::ScriptedClock& clock = scripted.clock;
  platform::scripted::ScriptedConsole& keys = scripted.console;
  console::Terminal term{scripted.console};
};

/// Runs an operation that is to end the run through Quit in the error report; answers
/// the report written then ("" when the operation returned).
inline std::string quit_report(const std::function<void()>& op) {
  try {
    op();
  } catch (const console::QuitRun& quit) {
    return quit.report;
  }
  return "";
}

}  // namespace testing_support

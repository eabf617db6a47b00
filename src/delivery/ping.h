// The check-in ping: a call to a check-in monitor's address at the start of a backup run
// (ADDRESS/start) and at its end (ADDRESS/STATUS, with the run's log block as the request
// body), so that the monitor raises an alarm for a night that failed and for one that never
// reported. A push monitor of the other kind (ping_style = kuma) gets one call at the end
// alone: ADDRESS?status=up for status 0, down otherwise, with the notice's subject as msg. The call goes through curl, the only HTTP client every system has (Windows 10
// and later ship curl.exe), run through the command interpreter and bounded by a time limit
// of its own. The address is a secret: it reaches curl in a config file made new and
// owner-only, removed afterwards, and never the log, the screen or a command line.
#pragma once

#include <string>
#include <string_view>

#include "common/run_context.h"
#include "common/settings_file.h"
#include "platform/platform.h"

namespace delivery {

/// The config file handed to curl (-K) and the body of the end call.
constexpr std::string_view kPingConfig = "zkping.cfg";
constexpr std::string_view kPingBody = "zkping.txt";
/// Where curl's own output goes (the monitor's answer, curl's error text).
constexpr std::string_view kPingOutput = "zkpingout.txt";
/// How long one call may take, connecting included.
constexpr int kPingSeconds = 10;

/// The config of one call: the address with `what` appended (start, 0, 1, 2), the time
/// limit, failure on an HTTP error, and the body file when one is given. The address holds
/// no blank, quote, backslash or control character (the settings file refuses those).
std::string ping_config(std::string_view address, std::string_view what,
                        std::string_view body_file = {});

/// The config of a push call: the address without any query it was given with (a push
/// monitor shows its address with an example query), then ?status=up (status 0) or down
/// and &msg= the subject (code page 852) in UTF-8, percent-encoded.
std::string push_config(std::string_view address, int status, std::string_view subject);

/// The command line of a call: "curl -K zkping.cfg".
std::string ping_command_line(platform::Shell& shell);

/// Calls ADDRESS/WHAT (ADDRESS: the settings file's ping), with `body` (UTF-8) as the
/// request body when it is not empty, curl under the run's command time limit, and logs
/// what became of it ("check-in WHAT: sent" or "check-in WHAT NOT sent: curl exit status
/// N"). Nothing happens for an empty address.
void ping(platform::System& sys, const common::RunContext& run, const common::SettingsFile& ini,
          std::string_view what, std::string_view body = {});

/// The check-in at a backup run's start: ADDRESS/start; a push monitor hears nothing then.
void check_in_start(platform::System& sys, const common::RunContext& run,
                    const common::SettingsFile& ini);

/// The check-in at a run's end, of the style the settings file names: ADDRESS/STATUS with
/// the log block, or the push with the subject ("check-in up: sent", "check-in down NOT
/// sent: ..."). Nothing happens for an empty address.
void check_in_end(platform::System& sys, const common::RunContext& run,
                  const common::SettingsFile& ini, int status, std::string_view subject,
                  std::string_view block);

}  // namespace delivery

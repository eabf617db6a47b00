#include "run/run_end.h"

#include "common/run_summary.h"
#include "delivery/notice.h"
#include "delivery/ping.h"

namespace run {

std::string office_name(const common::SettingsFile& ini) {
  return ini.office.empty() ? platform::computer_name() : ini.office;
}

void tell_the_start(platform::System& sys, const common::RunContext& run,
                    const common::SettingsFile& ini, const RunEnd& start) {
  if (!start.settings_screen) delivery::ping(sys, run, ini.ping, "start");
}

void tell_the_end(platform::System& sys, console::Terminal& term, const common::RunVars& v,
                  common::RunLog& log, const common::SettingsFile& ini, const RunEnd& end) {
  if (end.settings_screen) return;
  delivery::send_notice(sys, term, v, ini, office_name(ini), end.status, log);
  delivery::ping(sys, v.run, ini.ping, std::to_string(end.status), log.block());
}

void write_last(platform::System& sys, common::RunLog& log, const common::SettingsFile& ini,
                const common::RunVars& v, const RunEnd& end) {
  common::RunSummary s;
  s.office = office_name(ini);
  s.mode = end.mode;
  s.month = v.HH;
  s.start = {end.start, platform::utc_offset_minutes(end.start)};
  const platform::DateTime now = sys.clock.now();
  s.end = {now, platform::utc_offset_minutes(now)};
  s.status = end.status;
  s.record = &log.record();
  s.warnings = log.warnings();
  if (!common::write_summary(sys.files, s))
    log.note(std::string(common::RunSummary::kName) + " could not be written");
}

}  // namespace run

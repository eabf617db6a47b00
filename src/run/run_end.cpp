/*
 * Sends out word of a run's end: the metrics file, the notice mail, the check-in ping, an event in
 * the system log and the ZIPKOPIA.LAST summary, plus the start ping. tell_the_end calls these in a
 * fixed order: the metrics first, then the notice, the check-in and last the event. The log is
 * passed along the whole way. So each step's lines are in the log before the next step reads the
 * warnings or the block. A start refused for the lock builds its event's text in a local block
 * instead of the run's log block.
 */
#include "run/run_end.h"

#include "common/helpers.h"
#include "common/run_metrics.h"
#include "common/run_summary.h"
#include "delivery/notice.h"
#include "delivery/ping.h"
#include "platform/cp852.h"

namespace run {

std::string office_name(const common::SettingsFile& ini) {
  // An empty office in the settings falls back to the computer's name, so every metrics file,
  // summary and subject carries a name.
  return ini.office.empty() ? platform::computer_name() : ini.office;
}

void tell_the_start(platform::System& sys, const common::RunContext& run,
                    const common::SettingsFile& ini, const RunEnd& start) {
  if (!start.settings_screen) delivery::check_in_start(sys, run, ini);
}

void tell_the_end(platform::System& sys, console::Terminal& term, const common::RunVars& v,
                  common::RunLog& log, const common::SettingsFile& ini, const RunEnd& end) {
  if (end.settings_screen) return;
  // v.run.record() must point at a record here: both the metrics and the subject dereference it.
  write_metrics_file(sys, log, *v.run.record(), ini, end);
  const std::string office = office_name(ini);
  delivery::send_notice(
      sys, term, {v.run, v.mail, !v.M_KOPIE_DO.empty(), office, v.HH, end.status}, ini, log);
  // log.warnings().size() is read only after write_metrics_file and send_notice have run, so any
  // warning they logged is counted in the subject.
  const std::string subject = delivery::notice_subject(office_name(ini), v.HH, end.status,
                                                       *v.run.record(), log.warnings().size());
  delivery::check_in_end(sys, v.run, ini, end.status, subject, log.block());
  // The block is handed over as a callback, so the lines report_event says about the event source
  // are already in the log when it is read.
  report_event(
      sys, ini, subject, end.status, [&](const std::string& line) { log.note(line); },
      [&] { return log.block(); });
}

void tell_the_refusal(platform::System& sys, common::RunLog& log, const RunEnd& end,
                      std::string_view line) {
  // The refused start has no run of its own, so the settings are read with an empty RunContext.
  const common::SettingsFile ini = common::read_settings_file(sys.files, common::RunContext{});
  const std::string subject =
      delivery::notice_subject(office_name(ini), "", end.status, common::RunRecord{}, 0);
  std::string block(line);
  report_event(
      sys, ini, subject, end.status,
      [&](const std::string& said) {
        // Each line about the event source goes apart into the log and onto the local block, after
        // `line`; the block then becomes the event's text.
        log.note_apart(said);
        block += "\r\n" + said;
      },
      [&] { return block; });
}

platform::SystemEvent run_event(int status, std::string_view subject, std::string_view block) {
  platform::SystemEvent e;
  // Status 7 gives ID 101 and kind Error; status 2 gives ID 102, Warning; status 0 gives ID 100,
  // Information.
  const bool known = status >= 0 && status <= 3;  // any other status is reported as 1
  e.id = 100 + static_cast<unsigned>(known ? status : 1);
  e.kind = status == 0                 ? platform::EventKind::Information
           : status == 2 || status == 3 ? platform::EventKind::Warning
                                        : platform::EventKind::Error;
  e.text = std::string(subject) + "\r\n\r\n" + std::string(block);
  return e;
}

void report_event(platform::System& sys, const common::SettingsFile& ini,
                  std::string_view subject, int status,
                  const std::function<void(const std::string&)>& say,
                  const std::function<std::string()>& block) {
  // Nothing happens when event logging is off in the settings or the platform offers no system
  // log.
  if (!ini.event_log || !sys.system_log) return;
  platform::OsError error;
  switch (sys.system_log->register_source(error)) {
    case platform::EventSource::Known:
      break;
    case platform::EventSource::RegisteredNow:
      say("event source zipkopia registered in the Application log");
      break;
    case platform::EventSource::NotRegistered:
      say("event source zipkopia NOT registered" + common::dos_error(error.code) +
          ": run ZIPKOPIA once as administrator; the event is written all the same");
      break;
  }
  // The subject is kept in code page 852 and is converted to UTF-8 for the event. block() is
  // called only now, after any source message has gone to say.
  const platform::SystemEvent event =
      run_event(status, platform::utf8_of_cp852(subject), block());
  // Written, it is worth no line of its own: every run writes one.
  if (const platform::OsError e = sys.system_log->write(event))
    say("event " + std::to_string(event.id) + " NOT written to the system log" +
        common::dos_error(e.code));
}

void write_metrics_file(platform::System& sys, common::RunLog& log,
                        const common::RunRecord& record, const common::SettingsFile& ini,
                        const RunEnd& end) {
  if (ini.textfile.empty()) return;
  common::RunMetrics m;
  m.office = office_name(ini);
  m.status = end.status;
  // Each time gets the UTC offset for its own moment, not one offset taken once for the whole run.
  m.start = {end.start, platform::utc_offset_minutes(end.start)};
  const platform::DateTime now = sys.clock.now();
  m.end = {now, platform::utc_offset_minutes(now)};
  m.record = &record;
  // An exporter reading the file holds it for a moment, and Windows refuses to rename
  // over a file held without delete sharing: such a refusal is tried again a few times.
  constexpr int kTries = 5;
  constexpr long long kPauseMs = 100;
  platform::OsError e;
  // Up to five tries with 100 ms between them, so at most 400 ms of pauses. Any result other than
  // access denied or sharing violation ends the loop at once, success included.
  for (int i = 0; i < kTries; ++i) {
    if (i > 0) sys.clock.sleep_ms(kPauseMs);
    e = common::write_metrics(sys.files, ini.textfile, m);
    if (e.code != platform::kAccessDenied && e.code != platform::kSharingViolation) break;
  }
  // Only the last try's error is logged, as a warning; end.status stays as it was.
  if (e)
    log.warning("metrics file " + ini.textfile + " could not be written" +
                common::dos_error(e.code));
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
  s.record = v.run.record();
  s.warnings = log.warnings();
  // A summary that fails is only noted, not warned, so it adds nothing to the warnings already
  // copied into s.
  if (!common::write_summary(sys.files, s))
    log.note(std::string(common::RunSummary::kName) + " could not be written");
}

}  // namespace run

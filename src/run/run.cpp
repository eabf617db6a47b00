#include "run/run.h"

#include <exception>
#include <optional>
#include <string_view>

#include "common/helpers.h"
#include "common/run_log.h"
#include "common/settings_file.h"
#include "console/error_report.h"
#include "console/form.h"
#include "console/okno.h"
#include "delivery/ftp.h"
#include "platform/cp852.h"
#include "run/backup_run.h"
#include "run/delivery_run.h"
#include "run/disk_watch.h"
#include "run/recheck.h"
#include "run/run_end.h"
#include "run/leftovers.h"
#include "run/retention.h"
#include "run/table_watch.h"
#include "settings/settings_table.h"
#include "settings/zrob_blat.h"

namespace run {
namespace {

using common::chars;
using common::FILE_X;
using common::STR2;

constexpr char kTable[] = "\\slow.dbf";  // the table that makes a folder a month folder
constexpr int kPromptRow = 24;
constexpr int kPromptFieldCol = 31;
constexpr int kPromptEnterCol = 40;
constexpr int kPromptPauseMs = 2000;
// One run per data directory: every mode holds the lock on this file for its whole life.
constexpr char kRunLockName[] = "ZIPKOPIA.LCK";
constexpr int kAnotherRunStatus = 3;
constexpr int kAnotherRunPauseMs = 3000;

bool is_settings_mode(const std::vector<std::string>& args) {
  return !args.empty() && common::upper(args.front()).starts_with("INSTAL");
}

// The mode as the log names it.
std::string mode_of(const std::vector<std::string>& args) {
  if (args.empty()) return "unattended";
  if (is_settings_mode(args)) return "settings screen";
  if (args.front().starts_with('?')) return "month asked for";
  return "month given as " + args.front();
}

// The settings mode: the settings screen, on a form of its own; the run ends after it
// whatever it answers.
void settings_mode(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  console::Form form(term);
  settings::ScreenValues values;
  (void)settings::ZROB_BLAT_DBF(sys, term, form, v.run, values);
}

// The backup run of the month in v.HH and the delivery of its archives.
// Then the old copies are checked again and the disks watched.
void backup_and_deliver(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  warn_before_archiving(sys.files, v);
  {
    // What the night saw of its tables is judged and written to the ledger, then let go:
    // a month of many tables would hold it through the rest of the night.
    TableWatch tables;
    backup_run(sys, term, v, {}, &tables);
    judge_the_tables(sys.files, v, tables);  // before delivery: a notice and retention see it
  }
  delivery_run(sys, term, v);
  recheck_copies(sys.files, v);       // before anything is pruned
  prune_old_archives(sys.files, v);  // after the re-check: see recheck.h
  warn_low_disk_space(sys.files, v);
}

// The values every run starts with. The date text of the run is always dd.mm.yyyy
// (common::date_text).
void start_values(platform::System& sys, common::RunVars& v, const common::SettingsFile& ini) {
  v.PLIK_ZAM.clear();
  v.PLIK_POJ.clear();
  v.PLIK_NOR.clear();
  v.ZIP_HASLO = FILE_X(sys.files, "ZIPHASLO.TXT") ? common::kBuiltInPassword : "";
  v.ftp = common::FtpSettings{};
  v.PLIK_ZIP = std::string(common::kTextWidth, ' ');
  v.ini = ini;
  v.threads = platform::worker_threads(ini.threads);
}

// The month prompt of the "?" mode. True with v.CC set when the operator entered a month
// whose folder holds the table; false when the run ends here (Esc, or a missing month
// after its two messages).
bool ask_for_month(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  term.set_colour("");
  term.clear_screen();
  term.set_cursor(0, 0);
  console::Form form(term);  // a fresh form: no edit fields pending
  term.show_cursor({.visible = true, .large = false});
  term.say(kPromptRow, 0, platform::cp852("Wybierz miesiac.rok  [mm.rr] : ....."));
  term.wait_key(kPromptPauseMs);  // a key ends the pause and is dropped

  const std::string today = common::date_text(sys.clock.now());
  v.MM_RR = chars(today, 4, 6) + chars(today, 9, 10);
  form.get(kPromptRow, kPromptFieldCol, v.MM_RR, "!!.!!");
  term.say(kPromptRow, kPromptEnterCol, "Enter");
  if (form.read() == platform::key::kEsc) {
    v.run.note("no month chosen (Esc)");
    return false;
  }

  const std::string folder = chars(v.MM_RR, 4, 5) + "\\" + chars(v.MM_RR, 1, 2);
  if (FILE_X(sys.files, folder + "\\SLOW.DBF")) {
    v.CC = folder;
    return true;
  }
  v.run.note("month " + v.MM_RR + ": no folder " + folder + " with slow.dbf");
  const std::string message = v.MM_RR + platform::cp852(" - to jakas pomylka!!!");
  console::OKNO(term, message);
  console::OKNO(term, message);
  return false;
}

// Everything of a run after the start values; answers when the run ends early.
void choose_month_and_run(platform::System& sys, console::Terminal& term, common::RunVars& v,
                          const std::vector<std::string>& args) {
  if (args.empty()) {
    find_newest_month(sys, v);
  } else {
    const std::string& arg = args.front();
    v.MM_RR = arg;
    if (common::upper(arg).starts_with("INSTAL")) {
      settings_mode(sys, term, v);
      return;
    }
    if (arg.starts_with('?')) {
      if (!ask_for_month(sys, term, v)) return;
    } else {
      v.CC = chars(arg, 4, 5) + "\\" + chars(arg, 1, 2);  // mm.rr, separator unchecked
    }
  }
  if (!FILE_X(sys.files, v.CC + kTable)) {
    v.run.note("no tables: BRAK BAZ " + v.CC);
    console::OKNO(term, "BRAK BAZ " + v.CC, "...");  // "brak baz": no tables
    // Last night's tables may have been renamed away with the month's slow.dbf.
    TableWatch none;
    judge_the_tables(sys.files, v, none);
    return;
  }
  v.HH = v.CC;
  v.run.note("month " + v.HH);
  v.VV = FILE_X(sys.files, "FF.TXT") ? "FF" : "VV";
  backup_and_deliver(sys, term, v);
}

// A fault the run has no answer for (memory exhausted, a defect) ends it as Quit in the
// error report does: the error on the console, in error.log and in the run log, status 1.
int stop_on_fault(platform::System& sys, console::Terminal& term, const common::RunContext& run,
                  std::string_view what) {
  const std::string fault = "Error: the run stopped on a fault: " + std::string(what);
  run.note(fault);
  console::write_report(term, sys.files, fault + "\r\n" + console::trail_text(run));
  return 1;
}

// A start that finds the data directory's run lock held by another run does nothing at
// all: that run reports for itself. The start writes one line apart from that run's block
// (after it tried the lock, so nothing of it lands in the block before), shows a window
// and ends.
std::string refusal_line(const std::string& mode) {
  return "(a second start, " + mode + ", refused: another run holds " + kRunLockName +
         ", nothing done, status " + std::to_string(kAnotherRunStatus) + ")";
}

int refuse_second_run(console::Terminal& term, common::RunLog& log, const std::string& line) {
  log.note_apart(line);
  console::OKNO(term, platform::cp852("ZIPKOPIA JUŻ PRACUJE W TYM KATALOGU"), "...");
  term.wait_key(kAnotherRunPauseMs);  // a key ends the pause and is dropped
  term.refresh();
  return kAnotherRunStatus;
}

// A lock that cannot be taken for any other reason (a folder or a link under its name,
// a data directory that cannot take the file) loses the night: nothing is done, and the
// run says so as a failed night does (window, log; MAIN then mails the notice, pings and
// writes the summary with status 3).
void lost_to_the_lock(platform::System& sys, console::Terminal& term, common::RunVars& v,
                      const platform::OsError& error) {
  v.run.note(std::string("the run lock ") + kRunLockName + " cannot be taken" +
             common::dos_error(error.code) + ", nothing done");
  console::OKNO(term, platform::cp852("NIE MOGĘ ZAŁOŻYĆ BLOKADY ZIPKOPIA.LCK"), "...");
  term.wait_key(kAnotherRunPauseMs);  // a key ends the pause and is dropped
  // The notice needs the mail settings, which a delivery would have loaded.
  settings::load_settings_for_notice(sys, term, v);
}

// Gives the run its log and a fresh record for as long as MAIN runs (the variables may
// outlive it).
class LogOfRun {
 public:
  LogOfRun(common::RunContext& run, common::RunLog& log) : run_(run) {
    run_.log = &log;
    run_.night = std::make_shared<common::RunRecord>();
  }
  ~LogOfRun() { run_.log = nullptr; }
  LogOfRun(const LogOfRun&) = delete;
  LogOfRun& operator=(const LogOfRun&) = delete;

 private:
  common::RunContext& run_;
};

// Backup runs hold the run lock; the settings screen takes none (it meets a backup run
// over the settings table alone), so a screen left open costs a night no archive. The
// status of a start refused for another run; none when the run goes on.
std::optional<int> take_the_lock(platform::System& sys, console::Terminal& term,
                                 common::RunLog& log, const RunEnd& start,
                                 platform::TakenLock& alone) {
  if (start.settings_screen) return std::nullopt;
  alone = platform::take_run_lock(kRunLockName);
  if (alone.lock || alone.error.code != platform::kSharingViolation) return std::nullopt;
  // A start refused for another run touches nothing of it: no summary, notice or ping,
  // only its event in the system log.
  const std::string line = refusal_line(start.mode);
  const int refused = refuse_second_run(term, log, line);
  tell_the_refusal(sys, log, {start.mode, false, start.start, refused}, line);
  return refused;
}

// What every run does at its end, whatever its status: the notice, the check-in, the
// summary and the last line of the log.
void end_the_run(platform::System& sys, console::Terminal& term, common::RunVars& v,
                 common::RunLog& log, const common::SettingsFile& ini, const RunEnd& end) {
  // Settings the delivery found held (an open settings screen) are tried once more for
  // the notice: the screen may have closed meanwhile.
  if (v.settings_held) settings::load_settings_for_notice(sys, term, v);
  term.refresh();  // the last screen stays visible
  tell_the_end(sys, term, v, log, ini, end);
  // The summary before the last line, so that the log still ends with the status. The
  // settings screen backs nothing up: it leaves the last backup run's summary standing
  // (it may end while a night runs, or after one that failed).
  if (!end.settings_screen) write_last(sys, log, ini, v, end);
  log.note("end status " + std::to_string(end.status));
}

}  // namespace

bool find_newest_month(platform::System& sys, common::RunVars& v) {
  const std::string today = common::date_text(sys.clock.now());
  v.CC = chars(today, 9, 10) + "\\" + chars(today, 4, 5);
  if (FILE_X(sys.files, v.CC + kTable)) return true;
  const int this_year = std::stoi(chars(today, 9, 10));
  const int this_month = std::stoi(chars(today, 4, 5));
  for (int year = this_year; year >= 1; --year) {
    for (int month = year == this_year ? this_month : 12; month >= 1; --month) {
      v.CC = STR2(year) + "\\" + STR2(month);
      if (FILE_X(sys.files, v.CC + kTable)) return true;
    }
  }
  return false;
}

int MAIN(platform::System& sys, console::Terminal& term, common::RunVars& v,
         const std::vector<std::string>& args) {
  const console::Called called(v.run, "MAIN");
  common::RunLog log(sys.files, sys.clock);
  const LogOfRun log_of_run(v.run, log);
  const RunEnd start{mode_of(args), is_settings_mode(args), sys.clock.now(), 0};
  platform::TakenLock alone;
  if (const std::optional<int> refused = take_the_lock(sys, term, log, start, alone))
    return *refused;
  log.note("start, " + start.mode);
  const bool lost = !start.settings_screen && !alone.lock;
  int status = 0;
  common::SettingsFile ini;
  try {
    ini = common::read_settings_file(sys.files, v.run);
    // Nobody may be watching an unattended run: its alerts wait a while, then take the
    // answer they take without a terminal. The other modes wait for the person.
    if (args.empty()) v.run.alert_seconds = ini.alert_seconds;
    if (lost) {
      start_values(sys, v, ini);
      lost_to_the_lock(sys, term, v, alone.error);
      status = kAnotherRunStatus;
    } else {
      // What an earlier run left is cleared only by a run that holds the lock: the
      // settings screen may be open beside a running backup.
      if (!start.settings_screen) {
        delivery::remove_left_secrets(sys.files, v.run);  // a killed run's FTP scripts hold a password
        remove_leftovers(sys.files, v.run, "");
      }
      tell_the_start(sys, v.run, ini, start);
      start_values(sys, v, ini);
      choose_month_and_run(sys, term, v, args);
    }
  } catch (const console::QuitRun&) {
    status = 1;  // the report is on the screen and in error.log already
  } catch (const std::exception& e) {
    status = stop_on_fault(sys, term, v.run, e.what());
  } catch (...) {
    status = stop_on_fault(sys, term, v.run, "unknown");
  }
  if (status == 0 && log.incomplete()) status = 2;
  end_the_run(sys, term, v, log, ini, {start.mode, start.settings_screen, start.start, status});
  return status;
}

int MAIN(platform::System& sys, const std::vector<std::string>& args) {
  console::Terminal term(sys.console);
  common::RunVars v;
  return MAIN(sys, term, v, args);
}

}  // namespace run

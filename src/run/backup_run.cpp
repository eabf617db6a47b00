#include "run/backup_run.h"

#include <cstdio>

#include "archive/zip_format.h"
#include "archive/zip_pm.h"
#include "common/helpers.h"
#include "common/run_record.h"
#include "console/error_report.h"
#include "console/line_progress.h"
#include "console/okno.h"
#include "store/archive_name.h"

namespace run {
namespace {

// Every set starts afresh: an archive of the same name (a run in the same minute) is
// deleted first.
constexpr int kFreshArchive = 0;

std::string digits(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// The time stamp of tonight's archives, "_yyyymmdd_hhmm.ZIP", from one reading of the
// clock; C_DATA and C_CZAS keep its date and time.
std::string take_time_stamp(platform::Clock& clock, common::RunVars& v) {
  const platform::DateTime now = clock.now();
  v.C_DATA = digits(now.year, 4) + digits(now.month, 2) + digits(now.day, 2);
  v.C_CZAS = digits(now.hour, 2) + digits(now.minute, 2);
  return store::name_stamp(v.C_DATA, v.C_CZAS);
}

// One line per table, written before the table is archived; a control byte in a name
// shows as '?'. While a large table is archived, its line shows how far it is.
archive::Progress table_lines(console::Terminal& term, console::LineProgress& line) {
  archive::Progress progress;
  progress.start = [&term, &line](std::string_view path) {
    line.end();
    term.out_newline(console::printable(archive::zip::oem_bytes(path)));
    line.begin();
  };
  progress.bytes = [&line](std::string_view, std::uint64_t done, std::uint64_t total) {
    line.update(done, total);
    if (done >= total) line.end();
  };
  return progress;
}

// A table left out and an archive that fails its check come to the error report: on a
// terminal it waits for the operator; without one it answers Default at once. A table
// that stays out leaves `building`, the archive it was meant for, incomplete.
archive::BuildFaults error_reports(platform::System& sys, console::Terminal& term,
                                   common::RunVars& v, console::LineProgress& line,
                                   const std::string& building) {
  archive::BuildFaults faults;
  faults.left_out = [&sys, &term, &v, &line, &building](std::string_view path,
                                                        const archive::AddResult& why) {
    line.end();
    console::Failure failure(
        console::ErrorCode::TableLeftOut,
        console::printable(archive::zip::oem_bytes(path)) + " - " + archive::reason_words(why),
        why.os_error);
    failure.quiet_when_held = false;  // a held table is a table missing from the backup
    const bool again =
        console::report_error(term, sys.files, v.run, failure) == console::Choice::Retry;
    if (!again) common::record_incomplete(v.run, building);
    return again;
  };
  faults.not_verified = [&sys, &term, &v](std::string_view archive,
                                          const archive::Verification& check) {
    console::report_error(term, sys.files, v.run,
                          console::Failure(console::ErrorCode::ArchiveNotVerified,
                                           std::string(archive) + " - " + check.problem));
  };
  return faults;
}

}  // namespace

void backup_run(platform::System& sys, console::Terminal& term, common::RunVars& v,
                const archive::RandomBytes& random, TableWatch* tables) {
  console::OKNO(term, v.HH);
  // Edit fields live in their form objects, so none is left pending here.
  term.clear_screen();
  const std::string stamp = take_time_stamp(sys.clock, v);

  console::LineProgress table_progress(term, sys.clock);
  std::string building;  // the archive the builder works on
  const archive::Progress progress = table_lines(term, table_progress);
  const archive::BuildFaults faults = error_reports(sys, term, v, table_progress, building);
  const archive::BuildCalls calls{progress, random, faults,
                                  tables ? tables->calls() : archive::TableCalls{}};
  // Each archive is one of tonight's archives from the moment it has its name.
  const auto build = [&](common::Series series, const std::string& name,
                         std::string_view folder, std::string_view mask) {
    common::name_archive(v.run, series, name);
    building = name;
    if (tables) tables->building(name);
    archive::ZIP_PM(sys.files, v, {name, folder, mask, kFreshArchive}, calls);
  };

  v.PLIK_ZIP = v.VV + common::chars(v.HH, 1, 2) + common::chars(v.HH, 4, 5) + stamp;
  build(common::Series::Main, v.PLIK_ZIP, v.HH, "*.DBF");

  if (common::FILE_X(sys.files, "TORVANK.TXT")) {
    v.PLIK_ZAM = "FV_ZAM" + stamp;
    build(common::Series::Orders, v.PLIK_ZAM, "FV_ZAM", "DOW*.DBF");
  }
  if (common::FILE_X(sys.files, "TORVANK.TXT")) {
    v.PLIK_POJ = "POJEMNIK" + stamp;
    build(common::Series::Containers, v.PLIK_POJ, "POJEMNIK", "*.DBF");
  }
  if (common::FILE_X(sys.files, "NOR.DBF")) {
    v.PLIK_NOR = "NORMY" + stamp;
    build(common::Series::SharedTables, v.PLIK_NOR, "", "*.DBF");
  }
}

}  // namespace run

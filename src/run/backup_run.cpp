#include "run/backup_run.h"

#include <cstdio>

#include "archive/zip_format.h"
#include "archive/zip_pm.h"
#include "common/helpers.h"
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

}  // namespace

void backup_run(platform::System& sys, console::Terminal& term, common::RunVars& v,
                const archive::RandomBytes& random, TableWatch* tables) {
  console::OKNO(term, v.HH);
  // Edit fields live in their form objects, so none is left pending here.
  term.clear_screen();

  const platform::DateTime now = sys.clock.now();
  v.C_DATA = digits(now.year, 4) + digits(now.month, 2) + digits(now.day, 2);
  v.C_CZAS = digits(now.hour, 2) + digits(now.minute, 2);
  const std::string stamp = store::name_stamp(v.C_DATA, v.C_CZAS);

  // One line per table, written before the table is archived; a control byte in a name
  // shows as '?'. While a large table is archived, its line shows how far it is.
  console::LineProgress table_progress(term, sys.clock);
  archive::Progress progress;
  progress.start = [&](std::string_view path) {
    table_progress.end();
    term.out_newline(console::printable(archive::zip::oem_bytes(path)));
    table_progress.begin();
  };
  progress.bytes = [&](std::string_view, std::uint64_t done, std::uint64_t total) {
    table_progress.update(done, total);
    if (done >= total) table_progress.end();
  };
  // A table left out and an archive that fails its check come to the error report: on a
  // terminal it waits for the operator; without one it answers Default at once.
  archive::BuildFaults faults;
  std::string building;  // the archive the builder works on
  faults.left_out = [&](std::string_view path, const archive::AddResult& why) {
    table_progress.end();
    console::Failure failure(
        console::ErrorCode::TableLeftOut,
        console::printable(archive::zip::oem_bytes(path)) + " - " + archive::reason_words(why),
        why.os_error);
    failure.quiet_when_held = false;  // a held table is a table missing from the backup
    const bool again =
        console::report_error(term, sys.files, v.run, failure) == console::Choice::Retry;
    if (!again) v.incomplete_archives.insert(building);
    return again;
  };
  faults.not_verified = [&](std::string_view archive, const archive::Verification& check) {
    console::report_error(term, sys.files, v.run,
                          console::Failure(console::ErrorCode::ArchiveNotVerified,
                                           std::string(archive) + " - " + check.problem));
  };

  const archive::BuildCalls calls{progress, random, faults,
                                  tables ? tables->calls() : archive::TableCalls{}};
  const auto build = [&](const std::string& name, std::string_view folder, std::string_view mask) {
    building = name;
    if (tables) tables->building(name);
    archive::ZIP_PM(sys.files, v, {name, folder, mask, kFreshArchive}, calls);
  };

  v.PLIK_ZIP = v.VV + common::chars(v.HH, 1, 2) + common::chars(v.HH, 4, 5) + stamp;
  build(v.PLIK_ZIP, v.HH, "*.DBF");

  if (common::FILE_X(sys.files, "TORVANK.TXT")) {
    v.PLIK_ZAM = "FV_ZAM" + stamp;
    build(v.PLIK_ZAM, "FV_ZAM", "DOW*.DBF");
  }
  if (common::FILE_X(sys.files, "TORVANK.TXT")) {
    v.PLIK_POJ = "POJEMNIK" + stamp;
    build(v.PLIK_POJ, "POJEMNIK", "*.DBF");
  }
  if (common::FILE_X(sys.files, "NOR.DBF")) {
    v.PLIK_NOR = "NORMY" + stamp;
    build(v.PLIK_NOR, "", "*.DBF");
  }
}

}  // namespace run

#include "run/delivery_run.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/file_read.h"
#include "common/helpers.h"
#include "common/run_log.h"
#include "common/run_record.h"
#include "console/error_report.h"
#include "delivery/ftp.h"
#include "delivery/mail.h"
#include "delivery/rclone.h"
#include "run/leftovers.h"
#include "settings/settings_table.h"

namespace run {

namespace {

using console::ErrorCode;
using console::Failure;

using common::dos_error;

// Why an archive the run did not finish is not delivered.
constexpr std::string_view kNotFinished = "the archive was not finished and verified";

// Reads two files side by side, the second (a copy just written and flushed) from the
// device rather than the system's cache. A read that fails answers its error, files that
// differ anywhere a write fault: the copy does not hold what was written.
platform::OsError compare_files(platform::Files& files, const std::string& a,
                                const std::string& b) {
  platform::Opened fa = files.open(a, platform::OpenMode::Read);
  if (!fa.file) return fa.error;
  platform::Opened fb = files.open(b, platform::OpenMode::ReadFromDevice);
  if (!fb.file) return fb.error;
  std::vector<char> ba(65536), bb(65536);
  while (true) {
    std::size_t got_a = 0;
    if (platform::OsError e = fa.file->read(ba.data(), ba.size(), got_a)) return e;
    // The second file is read up to as many bytes as the first gave.
    std::size_t got_b = 0;
    if (platform::OsError e = common::read_up_to(*fb.file, bb.data(), got_a, got_b)) return e;
    if (got_b != got_a ||
        !std::equal(ba.begin(), ba.begin() + static_cast<long>(got_a), bb.begin()))
      return {platform::kWriteFault};
    if (got_a == 0) {
      std::size_t more = 0;
      if (platform::OsError e = fb.file->read(bb.data(), 1, more)) return e;
      return more ? platform::OsError{platform::kWriteFault} : platform::OsError{};
    }
  }
}

// One try of a copy: written under the temporary name, flushed, compared with the
// archive, and only then renamed over the target. The failure it met, as today's alerts
// name it: the archive that cannot be opened, the target that cannot be created, a write
// that failed.
std::optional<Failure> copy_once(platform::Files& files, const std::string& archive,
                                 const std::string& target, const std::string& temp) {
  const platform::CopyResult result = files.copy(archive, temp);
  switch (result.stage) {
    case platform::CopyStage::Done:
      break;
    case platform::CopyStage::OpenSource:
      return Failure(ErrorCode::CopyOpen, archive, result.error.code);
    case platform::CopyStage::CreateTarget:
      return Failure(ErrorCode::CopyCreate, target, result.error.code);
    case platform::CopyStage::Write:
      return Failure(ErrorCode::CopyWrite, target, result.error.code);
  }
  if (platform::OsError e = compare_files(files, archive, temp))
    return Failure(ErrorCode::CopyWrite, target, e.code);
  if (platform::OsError e = files.replace(temp, target))
    return Failure(ErrorCode::CopyCreate, target, e.code);
  return std::nullopt;
}

}  // namespace

namespace {

// Copies tonight's archives of the series `wanted` answers true for into the backup
// folder M_KOPIE_DO; one that failed its check is not copied, and the log says so.
template <typename Wanted>
void copy_tonight(platform::Files& files, console::Terminal& term, const common::RunVars& v,
                  Wanted wanted) {
  const std::vector<common::ArchiveRecord>& tonight = v.run.record()->archives;
  // Read by index: a record made meanwhile may move the entries.
  for (std::size_t i = 0; i < tonight.size(); ++i) {
    if (!wanted(tonight[i].series)) continue;
    const std::string archive = tonight[i].name;
    const std::string target = v.M_KOPIE_DO + "\\" + archive;
    if (tonight[i].failed()) {
      v.run.problem("copy " + target + " NOT made: the archive " + archive +
                    " was not finished and verified");
      common::record_copy(v.run, archive, target, false, kNotFinished);
      continue;
    }
    copy_archive(files, term, v.run, archive, target);
  }
}

// Uploads the main archive when an FTP server is set; one that failed its check is not
// uploaded, and the log says so.
void upload_main(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  const common::ArchiveRecord* main = v.run.record()->main_archive();
  if (common::is_empty_text(v.ftp.address) || !main) return;
  if (main->failed()) {
    const std::string name = main->name;
    v.run.problem("upload of " + name + " NOT made: " + std::string(kNotFinished));
    common::record_upload(v.run, name, common::UploadResult::NotConfirmed, 0, kNotFinished);
    return;
  }
  delivery::COP_FTP_ZIP(sys, term, v);
}

}  // namespace

bool copy_archive(platform::Files& files, console::Terminal& term, const common::RunContext& run,
                  const std::string& archive, const std::string& target) {
  if (files.same_file(archive, target)) {
    run.note("copy " + target + " not made: it is the archive " + archive + " itself");
    common::record_copy(run, archive, target, true, "the archive itself");
    return true;
  }
  const std::string temp = common::temp_name(target);
  std::optional<Failure> failed;
  const bool copied = console::attempt(term, files, run, [&]() -> std::optional<Failure> {
    failed = copy_once(files, archive, target, temp);
    if (failed) (void)files.remove(temp);  // a copy that failed leaves nothing behind
    return failed;
  });
  const std::string why =
      copied ? "" : std::string(failed->kind()) + " " + failed->subject + dos_error(failed->os_error);
  if (copied)
    run.note("copy " + target + " verified");
  else
    run.problem("copy " + target + " NOT made: " + why);
  common::record_copy(run, archive, target, copied, why);
  return copied;
}

void delivery_run(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  const console::Called called(v.run, "delivery_run");
  bool settings = common::FILE_X(sys.files, "BLAT.DBF");
  if (settings && !settings::WCZYTAJ_BLAT(sys, term, v)) {
    // Held by another program (a settings screen left open): the night goes on as one
    // without settings, so its archives are still copied; mail and upload are lost.
    settings = false;
    v.settings_held = true;
    v.run.warning(std::string("the settings table BLAT.DBF is held by another program (a "
                              "settings screen open?): copies go to ") +
                  std::string(settings::kDefaultCopyFolder) + ", nothing mailed or uploaded");
  }
  if (!settings) {
    v.M_KOPIE_DO = std::string(settings::kDefaultCopyFolder);
    (void)sys.files.make_dir(v.M_KOPIE_DO);
  }
  const bool side_sets = common::FILE_X(sys.files, "TORVANK.TXT");
  const bool shared_tables = common::FILE_X(sys.files, "NOR.DBF");
  remove_leftovers(sys.files, v.run, v.M_KOPIE_DO);
  copy_tonight(sys.files, term, v, [&](common::Series series) {
    switch (series) {
      case common::Series::Main: return true;
      case common::Series::Orders:
      case common::Series::Containers: return side_sets;
      case common::Series::SharedTables: return shared_tables;
    }
    return false;
  });
  if (settings) delivery::dispatch_mail(sys, term, v);
  upload_main(sys, term, v);
  delivery::rclone_delivery(sys, term, v);
}

}  // namespace run

#include "run/delivery_run.h"

#include "common/helpers.h"
#include "console/error_report.h"
#include "delivery/ftp.h"
#include "delivery/mail.h"
#include "settings/settings_table.h"

namespace run {

void copy_archive(platform::Files& files, console::Terminal& term, const std::string& archive,
                  const std::string& target) {
  while (true) {
    const platform::CopyResult result = files.copy(archive, target);
    console::Failure failure;
    failure.os_error = result.error.code;
    switch (result.stage) {
      case platform::CopyStage::Done:
        return;
      case platform::CopyStage::OpenSource:
        failure.code = console::kCopyOpenError;
        failure.kind = "Open error";
        failure.subject = archive;
        break;
      case platform::CopyStage::CreateTarget:
        failure.code = console::kCopyOpenError;
        failure.kind = "Create error";
        failure.subject = target;
        break;
      case platform::CopyStage::Write:
        failure.code = console::kCopyWriteError;
        failure.kind = "Write error";
        failure.subject = target;
        break;
    }
    if (console::report_error(term, files, failure) != console::Choice::Retry) return;
  }
}

void delivery_run(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  const console::Called called("delivery_run");
  const bool settings = common::FILE_X(sys.files, "BLAT.DBF");
  if (settings) {
    settings::WCZYTAJ_BLAT(sys, term, v);
  } else {
    v.M_KOPIE_DO = std::string(kDefaultCopyFolder);
    (void)sys.files.make_dir(v.M_KOPIE_DO);
  }
  const bool side_sets = common::FILE_X(sys.files, "TORVANK.TXT");
  const bool shared_tables = common::FILE_X(sys.files, "NOR.DBF");
  struct Copy {
    const std::string& archive;
    std::string& target;
    bool wanted;
  };
  const Copy copies[] = {{v.PLIK_ZIP, v.PLIK_ZIP2, true},
                         {v.PLIK_ZAM, v.PLIK_ZAM2, side_sets},
                         {v.PLIK_POJ, v.PLIK_POJ2, side_sets},
                         {v.PLIK_NOR, v.PLIK_NOR2, shared_tables}};
  for (const Copy& c : copies) {
    if (!c.wanted) continue;
    c.target = v.M_KOPIE_DO + "\\" + c.archive;
    copy_archive(sys.files, term, c.archive, c.target);
  }
  if (settings) delivery::dispatch_mail(sys, term, v);
  if (!common::is_empty_text(v.FTP_ADRES) && !common::is_empty_text(v.PLIK_ZIP))
    delivery::COP_FTP_ZIP(sys, term, v);
}

}  // namespace run

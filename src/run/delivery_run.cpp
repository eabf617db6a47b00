#include "run/delivery_run.h"

#include "common/helpers.h"
#include "console/error_report.h"
#include "delivery/ftp.h"
#include "delivery/mail.h"
#include "settings/settings_table.h"

namespace run {

void copy_archive(platform::Files& files, console::Terminal& term, const std::string& archive,
                  const std::string& target) {
  using console::ErrorCode;
  (void)console::attempt(term, files, [&]() -> std::optional<console::Failure> {
    const platform::CopyResult result = files.copy(archive, target);
    switch (result.stage) {
      case platform::CopyStage::Done:
        return std::nullopt;
      case platform::CopyStage::OpenSource:
        return console::Failure(ErrorCode::CopyOpen, archive, result.error.code);
      case platform::CopyStage::CreateTarget:
        return console::Failure(ErrorCode::CopyCreate, target, result.error.code);
      case platform::CopyStage::Write:
        break;
    }
    return console::Failure(ErrorCode::CopyWrite, target, result.error.code);
  });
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

// What the delivery tests share: a scripted system over a fresh data directory, with a
// terminal and a set of run-wide variables whose mail and FTP settings are filled in.
#pragma once

#include <string>
#include <vector>

#include "common/helpers.h"
#include "common/run_log.h"
#include "common/run_vars.h"
#include "console/terminal.h"
#include "delivery/notice.h"
#include "platform/scripted/scripted.h"
#include "support/temp_dir.h"

namespace delivery_test {

/// A command that started and ended by itself with this exit status.
inline platform::CommandResult ended(int status = 0) {
  return platform::CommandResult{.started = true, .timed_out = false, .exit_status = status};
}

/// The notice of a night with these variables, as the end of a run hands it over.
inline delivery::NoticeOf notice_of(const common::RunVars& v, std::string_view office,
                                    int status) {
  return {v.run, v.mail, !v.M_KOPIE_DO.empty(), office, v.HH, status};
}

struct Fixture {
  testing_support::TempDataDir dir;
  platform::scripted::ScriptedSystem scripted;
  platform::System sys = scripted.system();
  console::Terminal term{scripted.console};
  common::RunVars v;
  common::RunLog run_log{sys.files, sys.clock};

  /// The texts of the run log's lines, without their time stamps.
  std::vector<std::string> logged() const {
    std::vector<std::string> texts;
    if (!dir.exists("ZIPKOPIA.LOG")) return texts;
    const std::string all = dir.read("ZIPKOPIA.LOG");
    for (std::size_t at = 0; at < all.size();) {
      const auto end = all.find("\r\n", at);
      const std::string line = all.substr(at, end - at);
      if (line.size() > 20) texts.push_back(line.substr(20));
      if (end == std::string::npos) break;
      at = end + 2;
    }
    return texts;
  }

  /// Names one of tonight's archives, as the backup run does.
  void name_tonight(std::string& variable, common::Series series, const std::string& archive) {
    variable = archive;
    common::name_archive(v.run, series, archive);
  }

  Fixture() {
    v.run.log = &run_log;
    scripted.clock.set({2024, 12, 3, 9, 15, 42});
    name_tonight(v.PLIK_ZIP, common::Series::Main, "VV2411_20241203_0915.ZIP");
    v.M_KOPIE_DO = "C:\\ZIP";
    v.mail.recipient = "anna@example.com";
    v.mail.sender = "jan@example.com";
    v.mail.smtp = "smtp.example.com";
    v.mail.port = "587";
    v.mail.password = "tajne";
    v.ftp.address = common::pad("ftp.example.com", 30);
    v.ftp.user = common::pad("anna", 30);
    v.ftp.password = common::pad("sekret", 10);
  }
};

}  // namespace delivery_test

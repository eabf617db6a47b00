// What the delivery tests share: a scripted system over a fresh data directory, with a
// terminal and a set of run-wide variables whose mail and FTP settings are filled in.
#pragma once

#include <string>

#include "common/helpers.h"
#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/scripted/scripted.h"
#include "support/temp_dir.h"

namespace delivery_test {

struct Fixture {
  testing_support::TempDataDir dir;
  platform::scripted::ScriptedSystem scripted;
  platform::System sys = scripted.system();
  console::Terminal term{scripted.console};
  common::RunVars v;

  Fixture() {
    scripted.clock.set({2024, 12, 3, 9, 15, 42});
    v.PLIK_ZIP = "VV2411_20241203_0915.ZIP";
    v.M_EMAIL_DO = "anna@example.com";
    v.M_EMAIL_Z = "jan@example.com";
    v.M_SMTP = "smtp.example.com";
    v.M_PORT = "587";
    v.M_HASLO = "tajne";
    v.FTP_ADRES = common::pad("ftp.example.com", 30);
    v.FTP_USER = common::pad("anna", 30);
    v.FTP_HASLO = common::pad("sekret", 10);
  }
};

}  // namespace delivery_test

// What the settings tests share: a fresh data directory, a scripted system over real
// files, a terminal, and small readers of the bytes of a table file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/run_context.h"
#include "console/terminal.h"
#include "platform/scripted/scripted.h"
#include "settings/table_store.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"

namespace settings_test {

struct Env {
  testing_support::TempDataDir dir;
  platform::scripted::ScriptedSystem scripted;
  platform::System system = scripted.system();
  console::Terminal term{scripted.console};
  common::RunContext run;  ///< the run the tables report into (no log)

  Env() { scripted.clock.set({2024, 12, 3, 9, 15, 7}); }
  /// The whole file as bytes (empty when missing).
  std::string bytes(std::string_view name) const { return dir.exists(name) ? dir.read(name) : ""; }
};

inline unsigned u8(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b.at(at));
}
inline unsigned u16(const std::string& b, std::size_t at) { return u8(b, at) | u8(b, at + 1) << 8; }
inline unsigned long u32(const std::string& b, std::size_t at) {
  return u16(b, at) | static_cast<unsigned long>(u16(b, at + 2)) << 16;
}

/// The real files, with hooks that may answer an open or a delete in their place (to make a real
/// condition appear at a chosen moment, or an open fail).
class HookedFiles : public testing_support::ForwardingFiles {
 public:
  platform::OsError remove(std::string_view n) override {
    if (on_remove) {
      if (std::optional<platform::OsError> e = on_remove(n)) return *e;
    }
    return real().remove(n);
  }
  platform::Opened open(std::string_view n, platform::OpenMode m) override {
    if (on_open) {
      if (std::optional<platform::Opened> o = on_open(n, m)) return std::move(*o);
    }
    return real().open(n, m);
  }
  std::function<std::optional<platform::Opened>(std::string_view, platform::OpenMode)> on_open;
  std::function<std::optional<platform::OsError>(std::string_view)> on_remove;
};

/// Runs /usr/bin/python3 with a script of this folder and its arguments; answers what it
/// printed on standard output, and its exit status through `status`.
std::string run_python(std::string_view script, std::string_view args, int& status);

}  // namespace settings_test

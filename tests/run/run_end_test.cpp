// What a run tells the system's log and the metrics file at its end: one event of the ID
// and type of its status, with the notice's subject and the run's block; a metrics file
// whose failure is a warning and no change of status; a start refused by the run lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/run_metrics.h"
#include "platform/scripted/scripted.h"
#include "run/run.h"
#include "run/run_end.h"
#include "support/drive_root.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"

namespace {

using platform::EventKind;

struct EndFixture {
  testing_support::TempDataDir dir;
  testing_support::DriveRoot drives{dir.path() + "/drives"};
  platform::scripted::ScriptedSystem scripted;
  platform::System sys = scripted.system();
  console::Terminal term{scripted.console};
  common::RunVars v;

  EndFixture() {
    scripted.clock.set({2024, 12, 3, 21, 0, 0});
    scripted.console.set_interactive(false);
    dir.write("24/11/slow.dbf", "x");
    dir.write("24/11/kasa.dbf", "y");
  }
  int main(std::vector<std::string> args = {}) { return run::MAIN(sys, term, v, args); }
  /// ZIPKOPIA.LOG's lines, CR LF kept.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    const std::string all = dir.exists("ZIPKOPIA.LOG") ? dir.read("ZIPKOPIA.LOG") : "";
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find("\r\n", at);
      lines.push_back(all.substr(at, end + 2 - at));
      at = end + 2;
    }
    return lines;
  }
  bool logged(std::string_view text) const {
    for (const std::string& line : log_lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// The text of each event is the subject, a blank line, and every line of the run logged
// before it: all of the log but its last line.
TEST(RunEvent, EveryEndWritesOneEventOfItsStatus) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string ini;
    int status;
    unsigned id;
    EventKind kind;
    std::string subject;
  };
  const std::string office = "[run]\r\noffice = BIURO\r\nalert_minutes = 0.05\r\n";
  const Case cases[] = {
      {"all done", {}, office, 0, 100, EventKind::Information,
       "zipkopia BIURO: 24\\11 status 0, all done"},
      {"the side archives' folders missing", {"TORVANK"}, office, 2, 102, EventKind::Warning,
       "zipkopia BIURO: 24\\11 status 2, 2 archives not verified, 2 copies not made"},
      {"stopped on an error", {"BLAT"}, office, 1, 101, EventKind::Error,
       "zipkopia BIURO: 24\\11 status 1, stopped on an error"},
      {"the run lock held", {"LOCK"}, office, 3, 103, EventKind::Warning,
       "zipkopia BIURO: no month status 3, see the log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EndFixture r;
    r.dir.write("ZIPKOPIA.INI", c.ini);
    platform::TakenLock held;
    for (const std::string& a : c.args) {
      if (a == "TORVANK") r.dir.write("TORVANK.TXT", "");
      if (a == "BLAT") r.dir.write("BLAT.DBF", "not a table");
      if (a == "LOCK") held = platform::take_run_lock("ZIPKOPIA.LCK");
    }
    EXPECT_EQ(c.status, r.main());
    const auto& events = r.scripted.system_log.events;
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(c.id, events[0].id);
    EXPECT_EQ(c.kind, events[0].kind);
    std::vector<std::string> lines = r.log_lines();
    ASSERT_FALSE(lines.empty());
    if (held.lock) {
      // A start refused for another run writes its one line apart, and that line is its
      // event's text.
      const std::string refusal =
          "(a second start, unattended, refused: another run holds ZIPKOPIA.LCK, nothing "
          "done, status 3)";
      EXPECT_EQ(refusal + "\r\n", lines.back().substr(20));
      EXPECT_EQ(c.subject + "\r\n\r\n" + refusal, events[0].text);
      EXPECT_EQ(1, r.scripted.system_log.registrations);
      continue;
    }
    EXPECT_EQ("end status " + std::to_string(c.status) + "\r\n", lines.back().substr(20));
    lines.pop_back();
    std::string want = c.subject + "\r\n\r\n";
    for (const std::string& line : lines) want += line;
    EXPECT_EQ(want, events[0].text);
    EXPECT_EQ(1, r.scripted.system_log.registrations);
  }
}

TEST(RunEvent, EventLogNoWritesNone) {
  EndFixture r;
  r.dir.write("ZIPKOPIA.INI", "[monitor]\r\nevent_log = no\r\n");
  EXPECT_EQ(0, r.main());
  EXPECT_TRUE(r.scripted.system_log.events.empty());
  EXPECT_EQ(0, r.scripted.system_log.registrations);
}

// The source is registered first, so that its line is in the event's text; an event the
// system refused is logged. Neither changes the status.
TEST(RunEvent, RegistrationAndRefusalAreLogged) {
  struct Case {
    platform::EventSource source;
    int source_error, write_error;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {platform::EventSource::Known, 0, 0, {}},
      {platform::EventSource::RegisteredNow, 0, 0,
       {"event source zipkopia registered in the Application log"}},
      {platform::EventSource::NotRegistered, 5, 0,
       {"event source zipkopia NOT registered (DOS Error 5): run ZIPKOPIA once as "
        "administrator; the event is written all the same"}},
      {platform::EventSource::Known, 0, 1502,
       {"event 100 NOT written to the system log (DOS Error 1502)"}},
  };
  for (const Case& c : cases) {
    EndFixture r;
    r.scripted.system_log.source = c.source;
    r.scripted.system_log.source_error = {c.source_error};
    r.scripted.system_log.write_error = {c.write_error};
    EXPECT_EQ(0, r.main());
    std::vector<std::string> lines = r.log_lines();
    std::vector<std::string> got;
    for (const std::string& line : lines)
      if (line.find("event ") != std::string::npos) got.push_back(line.substr(20, line.size() - 22));
    EXPECT_EQ(c.want, got);
    ASSERT_EQ(1u, r.scripted.system_log.events.size());
    if (c.source != platform::EventSource::Known) {
      EXPECT_NE(std::string::npos, r.scripted.system_log.events[0].text.find(c.want[0]));
    }
  }
}

TEST(RunEvent, AnyOtherStatusIsAnError) {
  const platform::SystemEvent e = run::run_event(7, "s", "b\r\n");
  EXPECT_EQ(101u, e.id);
  EXPECT_EQ(EventKind::Error, e.kind);
  EXPECT_EQ("s\r\n\r\nb\r\n", e.text);
}

// A metrics file that cannot be written is a warning: the status stays, and the notice's
// subject, made after it, counts it.
TEST(RunMetricsFile, WrittenAtTheEndAndAWarningWhenItCannotBe) {
  EndFixture r;
  const std::string prom = r.dir.path() + "/exporter/zipkopia.prom";
  std::filesystem::create_directory(r.dir.path() + "/exporter");
  r.dir.write("ZIPKOPIA.INI", "[run]\r\noffice = BIURO\r\n[monitor]\r\ntextfile = " + prom + "\r\n");
  r.scripted.clock.set({2024, 12, 3, 21, 0, 0});
  EXPECT_EQ(0, r.main());
  const std::string text = r.dir.read("exporter/zipkopia.prom");
  EXPECT_NE(std::string::npos, text.find("zipkopia_last_run_status{office=\"BIURO\"} 0\n"));
  // The scripted clock stands still: the run ended at its start.
  const long long end = common::unix_seconds(
      {{2024, 12, 3, 21, 0, 0}, platform::utc_offset_minutes({2024, 12, 3, 21, 0, 0})});
  EXPECT_NE(std::string::npos, text.find("zipkopia_last_success_timestamp_seconds{office=\"BIURO\"} " +
                                         std::to_string(end) + "\n"));
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(r.dir.path()))
    if (entry.path().extension() == ".ZIP") bytes += entry.file_size();
  ASSERT_GT(bytes, 0u);
  EXPECT_NE(std::string::npos, text.find("zipkopia_last_run_archive_bytes{office=\"BIURO\"} " +
                                         std::to_string(bytes) + "\n"));

  std::filesystem::remove_all(r.dir.path() + "/exporter");
  r.scripted.system_log.events.clear();
  EXPECT_EQ(0, r.main());
  EXPECT_TRUE(r.logged("metrics file " + prom + " could not be written (DOS Error 3)"));
  ASSERT_EQ(1u, r.scripted.system_log.events.size());
  EXPECT_TRUE(r.scripted.system_log.events[0].text.starts_with(
      "zipkopia BIURO: 24\\11 status 0, 1 warning in the log\r\n"));
}

// A rename refused while an exporter holds the file is tried again, a few times.
class HeldByAReader : public testing_support::ForwardingFiles {
 public:
  explicit HeldByAReader(int refusals, int code) : refusals_(refusals), code_(code) {}
  platform::OsError rename(std::string_view from, std::string_view to) override {
    ++renames;
    if (refusals_ > 0) {
      --refusals_;
      return {code_};
    }
    return real().rename(from, to);
  }
  int renames = 0;

 private:
  int refusals_, code_;
};

TEST(RunMetricsFile, ARenameRefusedForAReaderIsTriedAgain) {
  struct Case {
    int refusals, code, renames;
    bool written;
  };
  const Case cases[] = {{4, platform::kSharingViolation, 5, true},
                        {4, platform::kAccessDenied, 5, true},
                        {5, platform::kAccessDenied, 5, false},
                        {1, platform::kDiskFull, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EndFixture r;
    HeldByAReader files(c.refusals, c.code);
    platform::System sys{files, r.scripted.clock, r.scripted.console, r.scripted.shell,
                         &r.scripted.system_log};
    common::RunLog log(files, r.scripted.clock);
    common::SettingsFile ini;
    ini.textfile = r.dir.path() + "/zipkopia.prom";
    run::write_metrics_file(sys, log, common::RunRecord{}, ini, {"unattended", false, {2024, 12, 3, 21, 0, 0}, 0});
    EXPECT_EQ(c.renames, files.renames);
    EXPECT_EQ(c.written, r.dir.exists("zipkopia.prom"));
    EXPECT_EQ(c.written ? 0u : 1u, log.warnings().size());
    EXPECT_EQ(std::vector<long long>(static_cast<std::size_t>(c.renames - 1), 100),
              r.scripted.clock.sleeps());
  }
}

// A start refused because another run holds the lock leaves the metrics to that run; one
// whose lock cannot be taken at all has lost the night and says so.
TEST(RunMetricsFile, ARefusedStartWritesThemOnlyWhenNoRunHoldsTheLock) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "cannot be taken");
    EndFixture r;
    const std::string prom = r.dir.path() + "/zipkopia.prom";
    r.dir.write("ZIPKOPIA.INI", "[monitor]\r\ntextfile = " + prom + "\r\n");
    platform::TakenLock lock;
    if (held)
      lock = platform::take_run_lock("ZIPKOPIA.LCK");
    else
      std::filesystem::create_directory(r.dir.path() + "/ZIPKOPIA.LCK");
    EXPECT_EQ(3, r.main());
    EXPECT_EQ(!held, r.dir.exists("zipkopia.prom"));
    if (!held) {
      const std::string text = r.dir.read("zipkopia.prom");
      EXPECT_NE(std::string::npos, text.find("\nzipkopia_last_run_status{office=\""));
      EXPECT_NE(std::string::npos, text.find("\"} 3\n"));
      EXPECT_NE(std::string::npos, text.find("zipkopia_last_success_timestamp_seconds{"));
      EXPECT_NE(std::string::npos, text.find("\"} 0\n"));
    }
  }
}

}  // namespace

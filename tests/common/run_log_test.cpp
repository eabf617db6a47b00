#include "common/run_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/append.h"
#include "platform/cp852.h"
#include "platform/scripted/scripted.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"

namespace {

using common::RunLog;
using testing_support::TempDataDir;

struct LogFixture {
  TempDataDir dir;
  platform::scripted::ScriptedClock clock;
  std::vector<std::string> warnings;
  RunLog::Warn warn = [this](std::string_view w) { warnings.emplace_back(w); };
  std::string log() const { return dir.read("ZIPKOPIA.LOG"); }
};

TEST(RunLog, OneLinePerEventWithDateAndTimeAndOneBlockPerRun) {
  LogFixture f;
  f.clock.set({2024, 12, 3, 9, 5, 7});
  {
    RunLog run(platform::native_files(), f.clock, f.warn);
    run.note("start, unattended");
    // Code page 852 bytes go to the file as UTF-8; a line break inside stays in the line.
    run.note(platform::cp852("copy C:\\ZIP\\ŁÓDŹ.ZIP verified\r\nforged line"));
    EXPECT_FALSE(run.incomplete());
    run.problem("left out 24\\11\\a.dbf");
    EXPECT_TRUE(run.incomplete());
  }
  f.clock.set({2024, 12, 4, 23, 59, 59});
  RunLog next(platform::native_files(), f.clock, f.warn);
  next.note("start, month given as 11.24");
  EXPECT_EQ(
      "2024-12-03 09:05:07 start, unattended\r\n"
      "2024-12-03 09:05:07 copy C:\\ZIP\\ŁÓDŹ.ZIP verified  forged line\r\n"
      "2024-12-03 09:05:07 left out 24\\11\\a.dbf\r\n"
      "\r\n"
      "2024-12-04 23:59:59 start, month given as 11.24\r\n",
      f.log());
  EXPECT_TRUE(f.warnings.empty());
}

// A run's notes go to the log its context holds, and nowhere when it holds none (a test
// of one step); a problem marks that log's run incomplete.
TEST(RunLog, ARunsNotesGoToTheLogOfItsContext) {
  LogFixture f;
  const common::RunContext without;
  without.note("nowhere");
  without.problem("nowhere either");
  EXPECT_FALSE(f.dir.exists("ZIPKOPIA.LOG"));

  RunLog log(platform::native_files(), f.clock, f.warn);
  common::RunContext run;
  run.log = &log;
  run.note("kept");
  EXPECT_FALSE(log.incomplete());
  run.problem("spoilt");
  EXPECT_TRUE(log.incomplete());
  EXPECT_EQ("2024-12-03 09:15:00 kept\r\n2024-12-03 09:15:00 spoilt\r\n", f.log());
}

// The line of a note at the fixture's clock, as the file holds it.
std::string line(std::string_view text) {
  return "2024-12-03 09:15:00 " + std::string(text) + "\r\n";
}

TEST(RunLog, PastOneMegabyteTheOlderPartMovesToLogOne) {
  LogFixture f;
  const std::string line_a = line("a");
  // A log one line short of the limit, and an old .1 that goes.
  const std::string full(RunLog::kLimit - line_a.size(), 'x');
  f.dir.write("ZIPKOPIA.LOG", full);
  f.dir.write("ZIPKOPIA.LOG.1", "the oldest part");
  RunLog run(platform::native_files(), f.clock, f.warn);
  run.note("a");  // the block's empty line and this line no longer fit
  EXPECT_EQ(full, f.dir.read("ZIPKOPIA.LOG.1"));
  EXPECT_EQ(line_a, f.log());
  run.note("b");
  EXPECT_EQ(line_a + line("b"), f.log());

  // Many runs later the two files together stay near 2 MB.
  for (int i = 0; i < 30000; ++i) run.note("an event of a long run");
  EXPECT_LE(f.log().size(), RunLog::kLimit);
  EXPECT_LE(f.dir.read("ZIPKOPIA.LOG.1").size(), RunLog::kLimit);
  EXPECT_TRUE(f.warnings.empty());
}

// The real files, where another run adds its line to the log while this run has let go
// of it to set the older part aside: before a refused rename, or after the rename, into
// a fresh log of its own.
class AnotherRunAtTheRename : public testing_support::ForwardingFiles {
 public:
  explicit AnotherRunAtTheRename(bool refused) : refused_(refused) {}
  static constexpr std::string_view kLine = "2024-12-03 09:15:00 the other run\r\n";

  platform::OsError replace(std::string_view from, std::string_view to) override {
    if (!refused_) {
      if (const platform::OsError e = real().replace(from, to)) return e;
    }
    EXPECT_FALSE(common::append_text(real(), RunLog::kName, kLine));
    return refused_ ? platform::OsError{platform::kSharingViolation} : platform::OsError{};
  }

 private:
  bool refused_;
};

TEST(RunLog, SettingTheOlderPartAsideKeepsAnotherRunsLines) {
  const std::string full(RunLog::kLimit - 10, 'x');
  const std::string other(AnotherRunAtTheRename::kLine);
  struct Case {
    bool refused;
    bool log_keeps_full;      // the log still begins with the older part
    std::string log_rest;     // what follows it (or all of the log)
    bool older_is_full;       // ZIPKOPIA.LOG.1 holds the older part
    std::string what;
  };
  const Case cases[] = {
      {true, true, other + "\r\n" + line("a"), false,
       "rename refused: the log grows at its real end"},
      {false, false, other + "\r\n" + line("a"), true,
       "renamed: the fresh log another run began is kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogFixture f;
    f.dir.write("ZIPKOPIA.LOG", full);
    AnotherRunAtTheRename files(c.refused);
    RunLog run(files, f.clock, f.warn);
    run.note("a");
    std::string log = f.log();
    const bool keeps_full = log.starts_with(full);
    EXPECT_EQ(c.log_keeps_full, keeps_full);
    if (keeps_full) log.erase(0, full.size());
    EXPECT_EQ(c.log_rest, log.substr(0, 200));
    EXPECT_EQ(c.older_is_full,
              f.dir.exists("ZIPKOPIA.LOG.1") && f.dir.read("ZIPKOPIA.LOG.1") == full);
    EXPECT_TRUE(f.warnings.empty());
  }
}

TEST(RunLog, ALogThatCannotBeWrittenLetsTheRunGoOnAndSaysSoOnce) {
  LogFixture f;
  f.dir.make_dir("ZIPKOPIA.LOG");  // a folder under the log's name: no log can be opened
  RunLog run(platform::native_files(), f.clock, f.warn);
  run.note("start, unattended");
  run.problem("left out 24\\11\\a.dbf");
  run.note("copy verified");
  EXPECT_TRUE(run.incomplete());
  ASSERT_EQ(1u, f.warnings.size());
  EXPECT_NE(std::string::npos, f.warnings[0].find("ZIPKOPIA.LOG cannot be written"))
      << f.warnings[0];

  // Once the log can be written again, it says how many lines are missing.
  std::filesystem::remove(f.dir.path() + "/ZIPKOPIA.LOG");
  run.note("end status 2");
  EXPECT_EQ(line("(3 line(s) before this one could not be written)") + line("end status 2"),
            f.log());
  EXPECT_EQ(1u, f.warnings.size());
}

// Another program (a viewer) holds the log for a moment while the run writes a line: the
// run waits for it and its line is kept.
TEST(RunLog, ALogHeldForAMomentStillTakesTheLine) {
  LogFixture f;
  platform::Opened held =
      platform::native_files().open(RunLog::kName, platform::OpenMode::ExclusiveOrCreate);
  ASSERT_TRUE(held.file);
  std::thread viewer([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.file.reset();
  });
  RunLog run(platform::native_files(), f.clock, f.warn);
  run.note("start, unattended");
  viewer.join();
  EXPECT_EQ(line("start, unattended"), f.log());
  EXPECT_TRUE(f.warnings.empty());
}

// The real files, with the log held by another program for the first `held_for` opens.
class HeldLog : public testing_support::ForwardingFiles {
 public:
  explicit HeldLog(int held_for) : held_for_(held_for) {}
  int opens = 0;
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    if (++opens <= held_for_) return {nullptr, platform::OsError{platform::kSharingViolation}};
    return real().open(name, mode);
  }

 private:
  int held_for_;
};

// A log held for good: the tries end (the line is missed, and the run told so) long
// before the holder would have let go.
TEST(RunLog, TheTriesOnAHeldLogEnd) {
  LogFixture f;
  HeldLog files(500);
  EXPECT_EQ(platform::kSharingViolation,
            common::append_text(files, RunLog::kName, "a line\r\n").code);
  EXPECT_LT(files.opens, 500);
  EXPECT_FALSE(f.dir.exists(RunLog::kName));
}

// The real files, where a log write stores half its bytes and then meets a full disk.
class FullDisk : public testing_support::ForwardingFiles {
 public:
  bool full = false;
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    platform::Opened o = real().open(name, mode);
    if (o.file) o.file = std::make_unique<HalfWrites>(std::move(o.file), full);
    return o;
  }

 private:
  class HalfWrites : public platform::File {
   public:
    HalfWrites(std::unique_ptr<platform::File> f, bool full) : f_(std::move(f)), full_(full) {}
    platform::OsError read(void* b, std::size_t n, std::size_t& got) override {
      return f_->read(b, n, got);
    }
    platform::OsError write(const void* data, std::size_t n) override {
      if (!full_) return f_->write(data, n);
      (void)f_->write(data, n / 2);
      return {platform::kDiskFull};
    }
    platform::OsError seek(std::uint64_t o) override { return f_->seek(o); }
    platform::OsError truncate() override { return f_->truncate(); }
    platform::OsError length(std::uint64_t& out) override { return f_->length(out); }
    platform::OsError flush() override { return f_->flush(); }

   private:
    std::unique_ptr<platform::File> f_;
    bool full_;
  };
};

TEST(RunLog, AFullDiskLeavesNoHalfLine) {
  LogFixture f;
  FullDisk files;
  RunLog run(files, f.clock, f.warn);
  run.note("start, unattended");
  files.full = true;
  run.note("copy C:\\ZIP\\VV2411_20241203_0915.ZIP verified");
  EXPECT_EQ(line("start, unattended"), f.log());
  ASSERT_EQ(1u, f.warnings.size());
  EXPECT_NE(std::string::npos, f.warnings[0].find("(DOS Error 112)")) << f.warnings[0];
}

}  // namespace

// The run lock: one holder at a time, gone with its holder, never inherited by a command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDataDir;

TEST(RunLock, OneHolderAtATimeAndTheFileCannotBeTakenAway) {
  TempDataDir dir;
  platform::Files& files = platform::native_files();
  {
    const platform::TakenLock first = platform::take_run_lock("zipkopia.lck");
    ASSERT_TRUE(first.lock);
    // Another spelling finds the same file, as Windows would.
    const platform::TakenLock second = platform::take_run_lock("ZIPKOPIA.LCK");
    EXPECT_FALSE(second.lock);
    EXPECT_EQ(platform::kSharingViolation, second.error.code);
    EXPECT_EQ(platform::kSharingViolation, files.remove("ZIPKOPIA.LCK").code);
    EXPECT_FALSE(files.open("ZIPKOPIA.LCK", platform::OpenMode::Exclusive).file);
  }
  EXPECT_TRUE(dir.exists("zipkopia.lck"));  // the file stays; only the lock went
  EXPECT_TRUE(platform::take_run_lock("ZIPKOPIA.LCK").lock);
}

// A command started while the lock is held (a mailer left running in the background)
// must not hold it on after the run.
TEST(RunLock, ACommandStartedMeanwhileDoesNotKeepIt) {
  TempDataDir dir;
  {
    const platform::TakenLock held = platform::take_run_lock("ZIPKOPIA.LCK");
    ASSERT_TRUE(held.lock);
    ASSERT_EQ(0, std::system("sleep 2 </dev/null >/dev/null 2>&1 &"));
  }
  EXPECT_TRUE(platform::take_run_lock("ZIPKOPIA.LCK").lock);
}

TEST(RunLock, WhatIsNotAPlainFileUnderTheNameIsNeitherFollowedNorTaken) {
  TempDataDir dir;
  dir.write("target", "stays");
  std::filesystem::create_symlink("target", dir.path() + "/link.lck");
  std::filesystem::create_symlink("missing", dir.path() + "/dangling.lck");
  std::filesystem::create_directory(dir.path() + "/folder.lck");
  ASSERT_EQ(0, ::mkfifo((dir.path() + "/fifo.lck").c_str(), 0600));
  for (const char* name : {"link.lck", "dangling.lck", "folder.lck", "fifo.lck"}) {
    const platform::TakenLock taken = platform::take_run_lock(name);
    EXPECT_FALSE(taken.lock) << name;
    EXPECT_NE(platform::kNoError, taken.error.code) << name;
  }
  EXPECT_EQ("stays", dir.read("target"));
  EXPECT_FALSE(dir.exists("missing"));
}

}  // namespace

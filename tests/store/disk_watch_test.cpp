// The disk watch's judgement from the figures the run measures.
#include "store/disk_watch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(DiskWatch, RoomIsJudgedAgainstTwoNightsAndTheBackupFolderOnlyWhenSet) {
  // watched_folders answers the empty entry alone when no backup folder is set, and the empty
  // entry followed by the folder when one is; the empty entry stands for the data directory, as
  // the messages below show.
  EXPECT_EQ(std::vector<std::string>{""}, store::watched_folders(""));
  EXPECT_EQ((std::vector<std::string>{"", "C:\\ZIP"}), store::watched_folders("C:\\ZIP"));
  struct Case {
    const char* folder;
    std::uint64_t free, tonight;
    std::optional<std::string> want;
  };
  // These cases pin the boundary: 200 bytes free against 100 tonight passes and 199 does not, so
  // free space must be at least twice tonight's archives, and with nothing archived even 0 bytes
  // free passes.
  const Case cases[] = {
      {"", 200, 100, std::nullopt},
      {"", 199, 100,
       "low disk space: the data directory's disk has 199 bytes free, less than twice "
       "tonight's archives (100 bytes)"},
      {"C:\\ZIP", 0, 1,
       "low disk space: the backup folder's disk (C:\\ZIP) has 0 bytes free, less than twice "
       "tonight's archives (1 bytes)"},
      {"C:\\ZIP", 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free) + " free, " + std::to_string(c.tonight) + " tonight");
    EXPECT_EQ(c.want, store::room_after_run(c.folder, c.free, c.tonight));
  }
  // Free space equal to the month's tables (50 of 50) passes before archiving; one byte less draws
  // the warning.
  EXPECT_EQ(std::nullopt, store::room_before_archiving(50, 50));
  EXPECT_EQ("low disk space before archiving: the data directory's disk has 49 bytes free, the "
            "month's tables 50 bytes; tonight's archives may not fit",
            store::room_before_archiving(49, 50));
}

}  // namespace

// Files made new: whatever stands under the name is removed, never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDataDir;

struct Made {
  bool ok;
  mode_t mode;
};

Made make(const TempDataDir& dir, std::string_view name, platform::OpenMode how,
          std::string_view content) {
  // A write counts as successful when its error object tests false. The file is closed before
  // lstat, which does not follow links, checks that a plain file now stands under the name; only
  // the permission bits are returned.
  platform::Opened opened = platform::native_files().open(name, how);
  if (!opened.file) return {false, 0};
  EXPECT_FALSE(opened.file->write(content.data(), content.size()));
  opened.file.reset();
  struct stat st;
  EXPECT_EQ(0, ::lstat((dir.path() + "/" + std::string(name)).c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  return {true, st.st_mode & 0777};
}

TEST(CreateNew, WhatStoodUnderTheNameIsReplacedNotWrittenThrough) {
  TempDataDir dir;
  // With umask 022 a plain new file comes out 0644 and a private one 0600.
  const mode_t old_mask = ::umask(022);
  for (platform::OpenMode how : {platform::OpenMode::CreateNew, platform::OpenMode::CreateNewPrivate}) {
    const bool owner_only = how == platform::OpenMode::CreateNewPrivate;
    dir.write("target.txt", "target stays");
    dir.write("old.txt", "an older and longer file");
    // The links are made again on each pass because the inner loop unlinks every name it created.
    ASSERT_EQ(0, ::symlink("target.txt", (dir.path() + "/link.txt").c_str()));
    ASSERT_EQ(0, ::symlink("missing.txt", (dir.path() + "/dangling.txt").c_str()));
    for (const char* name : {"link.txt", "dangling.txt", "old.txt", "fresh.txt"}) {
      const Made made = make(dir, name, how, "secret");
      ASSERT_TRUE(made.ok) << name;
      EXPECT_EQ(owner_only ? 0600u : 0644u, made.mode) << name;
      // old.txt is longer than the new content, so reading exactly secret shows it was not
      // overwritten in place.
      EXPECT_EQ("secret", dir.read(name)) << name;
      ::unlink((dir.path() + "/" + name).c_str());
    }
    // Neither the link's target nor the dangling link's missing target was written through.
    EXPECT_EQ("target stays", dir.read("target.txt"));
    EXPECT_FALSE(dir.exists("missing.txt"));
  }
  ::umask(old_mask);
}

TEST(CreateNew, OwnerOnlyWhateverTheUmask) {
  TempDataDir dir;
  // Even with no bits masked, the private mode still gives 0600.
  const mode_t old_mask = ::umask(0);
  const Made made = make(dir, "ftp1.txt", platform::OpenMode::CreateNewPrivate, "x");
  ::umask(old_mask);
  ASSERT_TRUE(made.ok);
  EXPECT_EQ(0600u, made.mode);
}

TEST(CreateNew, AFolderUnderTheNameStaysAndFails) {
  TempDataDir dir;
  dir.make_dir("ftp1.txt");
  dir.write("ftp1.txt/inside", "kept");
  const platform::Opened opened =
      platform::native_files().open("ftp1.txt", platform::OpenMode::CreateNewPrivate);
  // The open fails with an error, and the folder and its contents stay.
  EXPECT_FALSE(opened.file);
  EXPECT_TRUE(opened.error);
  EXPECT_EQ("kept", dir.read("ftp1.txt/inside"));
}

}  // namespace

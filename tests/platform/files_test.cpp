// The Linux files: copies and renames keep Windows' guarantees (a held file is never cut,
// a copy never empties its own source), and file identity sees through spellings and links.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDataDir;

platform::Files& files() { return platform::native_files(); }

TEST(PosixCopy, ATargetThatIsTheSourceItselfIsRefusedAndTheSourceStaysWhole) {
  TempDataDir dir;
  dir.write("A.ZIP", "archive bytes");
  dir.make_dir("ZIP");
  std::filesystem::create_symlink(dir.path() + "/A.ZIP", dir.path() + "/ZIP/LINK.ZIP");
  // Each target reaches the source file: another letter case, a dot folder, a way into ZIP (spelt
  // in small letters) and back out, and a symlink inside ZIP. The copy is refused at CreateTarget
  // with a sharing violation, and the source keeps its bytes.
  for (const char* target : {"A.ZIP", "a.zip", ".\\A.ZIP", "zip\\..\\A.ZIP", "ZIP\\LINK.ZIP"}) {
    SCOPED_TRACE(target);
    const platform::CopyResult r = files().copy("A.ZIP", target);
    EXPECT_EQ(platform::CopyStage::CreateTarget, r.stage);
    EXPECT_EQ(platform::kSharingViolation, r.error.code);
    EXPECT_EQ("archive bytes", dir.read("A.ZIP"));
  }
}

TEST(PosixCopy, ATargetHeldByAnotherOpenIsNotCut) {
  TempDataDir dir;
  dir.write("A.ZIP", "new");
  dir.write("COPY.ZIP", "old copy");
  // While Exclusive holds COPY.ZIP, the copy must fail before it could truncate the held file.
  const platform::Opened holder = files().open("COPY.ZIP", platform::OpenMode::Exclusive);
  ASSERT_TRUE(holder.file);
  const platform::CopyResult r = files().copy("A.ZIP", "COPY.ZIP");
  EXPECT_EQ(platform::CopyStage::CreateTarget, r.stage);
  EXPECT_EQ(platform::kSharingViolation, r.error.code);
  EXPECT_EQ("old copy", dir.read("COPY.ZIP"));
}

TEST(PosixReplace, TheNewFileTakesTheNameUnlessTheOldOneIsHeld) {
  TempDataDir dir;
  dir.write("A.ZIP.ZKTMP", "whole new copy");
  dir.write("A.ZIP", "old copy");
  {
    // While a Shared open holds the old name, replace fails with access denied and both files stay
    // as they were.
    const platform::Opened holder = files().open("A.ZIP", platform::OpenMode::Shared);
    ASSERT_TRUE(holder.file);
    EXPECT_EQ(platform::kAccessDenied, files().replace("A.ZIP.ZKTMP", "a.zip").code);
    EXPECT_EQ("old copy", dir.read("A.ZIP"));
    EXPECT_EQ("whole new copy", dir.read("A.ZIP.ZKTMP"));
  }
  // With the holder closed, names in small letters still find both files. The result keeps the
  // spelling A.ZIP and no a.zip appears.
  EXPECT_FALSE(files().replace("a.zip.zktmp", "a.zip"));  // as Windows finds the names
  EXPECT_EQ("whole new copy", dir.read("A.ZIP"));
  EXPECT_FALSE(dir.exists("A.ZIP.ZKTMP"));
  EXPECT_FALSE(dir.exists("a.zip"));
}

// The writing opens: which make a missing file, which empty an existing one, and that a
// file held by another open is refused (32) and left as it was.
TEST(PosixOpen, WritingModesCreateEmptyOrKeep) {
  using platform::OpenMode;
  struct Case {
    OpenMode mode;
    bool existing;
    int error;          // the open's error; 0 when it opens
    const char* after;  // the file's bytes afterwards; nullptr: no file
    const char* what;
  };
  const Case cases[] = {
      {OpenMode::Exclusive, false, platform::kFileNotFound, nullptr, "exclusive, missing"},
      {OpenMode::Exclusive, true, 0, "lines", "exclusive keeps"},
      {OpenMode::ExclusiveOrCreate, false, 0, "", "exclusive or create makes it"},
      {OpenMode::ExclusiveOrCreate, true, 0, "lines", "exclusive or create keeps"},
      {OpenMode::CreateExclusive, true, 0, "", "create exclusive empties"},
  };
  // Each case gets its own data directory, so no file made by one case reaches the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDataDir dir;
    if (c.existing) dir.write("LOG.TXT", "lines");
    {
      const platform::Opened o = files().open("LOG.TXT", c.mode);
      EXPECT_EQ(c.error, o.error.code);
      EXPECT_EQ(c.error == 0, o.file != nullptr);
      // The second open uses the same mode while o is still open.
      if (o.file) {
        // Held meanwhile: another open is refused and empties nothing.
        EXPECT_EQ(platform::kSharingViolation, files().open("LOG.TXT", c.mode).error.code);
      }
    }
    if (c.after) {
      EXPECT_EQ(c.after, dir.read("LOG.TXT"));
    } else {
      EXPECT_FALSE(dir.exists("LOG.TXT"));
    }
  }
}

TEST(PosixSameFile, SeesThroughSpellingsAndLinks) {
  TempDataDir dir;
  dir.write("Dane/A.ZIP", "a");
  dir.write("Dane/B.ZIP", "a");
  std::filesystem::create_symlink(dir.path() + "/Dane", dir.path() + "/link");
  struct Case {
    std::string a, b;
    bool same;
  };
  // Letter case, an absolute host path and a link to the folder all reach Dane/A.ZIP. Equal
  // contents are not enough, and a missing name is the same as nothing, not even itself.
  const Case cases[] = {
      {"Dane\\A.ZIP", "DANE\\a.zip", true},
      {"Dane\\A.ZIP", dir.path() + "/Dane/A.ZIP", true},
      {"Dane\\A.ZIP", "link\\A.ZIP", true},
      {"Dane\\A.ZIP", "Dane\\B.ZIP", false},  // equal bytes, another file
      {"Dane\\A.ZIP", "Dane\\C.ZIP", false},  // missing
      {"Dane\\C.ZIP", "Dane\\C.ZIP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(c.same, files().same_file(c.a, c.b));
  }
}

}  // namespace

namespace {

// How many of a file's pages the system holds in its cache.
std::size_t cached_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st;
  ::fstat(fd, &st);
  void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  const long page = ::sysconf(_SC_PAGESIZE);
  // mincore fills one byte per page, with the low bit set when the page is resident. The size
  // rounds up: a 1 MiB file with 4096-byte pages needs 256 entries.
  std::vector<unsigned char> resident(static_cast<std::size_t>((st.st_size + page - 1) / page));
  ::mincore(map, static_cast<std::size_t>(st.st_size), resident.data());
  ::munmap(map, static_cast<std::size_t>(st.st_size));
  ::close(fd);
  return static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(),
                                                [](unsigned char r) { return r & 1; }));
}

}  // namespace

// What stands under a name, the name itself; a listing of every kind, which a listing of
// files leaves to those that are files (a link to one counts there).
TEST(PosixKind, EachNameAsWhatItIsAndListedWhateverItIs) {
  TempDataDir dir;
  dir.write("24/11/KONTA.DBF", "table");
  dir.write("24/11/.ukryta.dbf", "hidden");
  dir.make_dir("24/11/kasa2.dbf");
  ASSERT_EQ(0, ::mkfifo((dir.path() + "/24/11/fifo.dbf").c_str(), 0644));
  std::filesystem::create_symlink(dir.path() + "/24/11/KONTA.DBF", dir.path() + "/24/11/link.dbf");
  std::filesystem::create_symlink(dir.path() + "/gone.dbf", dir.path() + "/24/11/moved.dbf");
  std::filesystem::create_symlink("/dev/null", dir.path() + "/24/11/null.dbf");
  using platform::EntryKind;
  const std::pair<const char*, EntryKind> kinds[] = {
      {"24\\11\\konta.dbf", EntryKind::File},     {"24\\11\\KASA2.DBF", EntryKind::Folder},
      {"24\\11\\fifo.dbf", EntryKind::Pipe},      {"24\\11\\link.dbf", EntryKind::Link},
      {"24\\11\\moved.dbf", EntryKind::Link},     {"24\\11\\null.dbf", EntryKind::Link},
      {"/dev/null", EntryKind::Device},             {"24\\11\\none.dbf", EntryKind::Missing}};
  // The names come with backslashes and in other letter case. A link to a file reports Link, so
  // regular_file holds only for KONTA.DBF.
  for (const auto& [name, kind] : kinds) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kind, files().kind(name));
    EXPECT_EQ(kind == EntryKind::File, files().regular_file(name));
  }
  // list keeps only files and links that reach one, so the dangling moved.dbf and the device link
  // null.dbf drop out there. The .ukryta.dbf name starts with a dot and is in neither list.
  std::vector<std::string> any = files().list_any("24\\11\\*.DBF");
  std::vector<std::string> plain = files().list("24\\11\\*.DBF");
  // Sorting makes the comparison independent of listing order.
  std::sort(any.begin(), any.end());
  std::sort(plain.begin(), plain.end());
  EXPECT_EQ((std::vector<std::string>{"KONTA.DBF", "fifo.dbf", "kasa2.dbf", "link.dbf",
                                      "moved.dbf", "null.dbf"}),
            any);
  EXPECT_EQ((std::vector<std::string>{"KONTA.DBF", "link.dbf"}), plain);
}

TEST(PosixReadFromDevice, AFlushedFileIsNoLongerInTheCacheWhenItIsOpened) {
  TempDataDir dir;
  struct statfs fs;
  ASSERT_EQ(0, ::statfs(dir.path().c_str(), &fs));
  // On tmpfs the count could never drop to zero.
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "on tmpfs the cache is the only copy";
  const std::string data(1 << 20, 'z');
  {
    platform::Opened out = files().open("A.ZIP", platform::OpenMode::CreateNew);
    ASSERT_TRUE(out.file);
    ASSERT_FALSE(out.file->write(data.data(), data.size()));
    ASSERT_FALSE(out.file->flush());
  }
  const std::string path = dir.path() + "/A.ZIP";
  ASSERT_GT(cached_pages(path), 0u) << "just written, the pages are held";
  {
    const platform::Opened plain = files().open("A.ZIP", platform::OpenMode::Read);
    ASSERT_TRUE(plain.file);
    EXPECT_GT(cached_pages(path), 0u) << "an ordinary open leaves them";
  }
  // Opening with ReadFromDevice, under a name in other letter case, must leave none of the file's
  // pages cached. The read must still return the written bytes.
  platform::Opened device = files().open("a.zip", platform::OpenMode::ReadFromDevice);
  ASSERT_TRUE(device.file);
  EXPECT_EQ(0u, cached_pages(path));
  // The buffer is one byte longer than the data, so any extra byte would show; got holds the count
  // read.
  std::string back(data.size() + 1, '\0');
  std::size_t got = 0;
  ASSERT_FALSE(device.file->read(back.data(), back.size(), got));
  EXPECT_EQ(data, back.substr(0, got));
}

TEST(PosixFreeSpace, TheRoomOfTheDiskOfAFolder) {
  TempDataDir dir;
  dir.make_dir("ZIP");
  struct statvfs sv;
  ASSERT_EQ(0, ::statvfs(dir.path().c_str(), &sv));
  // f_bavail counts the blocks free to unprivileged users, and f_frsize gives their size in bytes.
  const std::uint64_t expected = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
  // The empty name is the current folder; zip reaches ZIP by letter case.
  for (const char* folder : {"", "zip"}) {
    SCOPED_TRACE(folder);
    std::uint64_t free = 0;
    ASSERT_FALSE(files().free_space(folder, free));
    // Other programs write meanwhile: near enough.
    EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(free), 64.0 * 1024 * 1024);
  }
  // free starts at 1 so the test sees that a failed call sets it to 0.
  std::uint64_t free = 1;
  EXPECT_EQ(platform::kPathNotFound, files().free_space("NO\\SUCH", free).code);
  EXPECT_EQ(0u, free);
}

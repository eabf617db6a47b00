// A write that fails part-way through a call leaves the archive as it was before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "archive/zip_writer.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"
#include "sample_bytes.h"
#include "zip_check.h"

namespace {

using testing_support::TempDataDir;

// The real files, with the archive's writes failing on command: the n-th write fails
// outright (an I/O error), or the file may not grow past a size (a full disk: the write
// stores what fits, then fails with 112, as a file system does).
class FaultyFiles : public testing_support::ForwardingFiles {
 public:
  int fail_write = 0;                         // 1-based; 0: none
  std::uint64_t disk_limit = UINT64_MAX;      // largest size the archive may reach
  int writes = 0;
  bool source_unreadable = false;  // opening a file for reading fails with 5
  int source_read_fault = 0;       // the n-th read of a source file fails

  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    if (mode == platform::OpenMode::ReadRegular && source_unreadable)
      return {nullptr, {platform::kAccessDenied}};
    platform::Opened o = real().open(name, mode);
    if (o.file) o.file = std::make_unique<FaultyFile>(std::move(o.file), *this, mode);
    return o;
  }

 private:
  class FaultyFile : public testing_support::ForwardingFile {
   public:
    FaultyFile(std::unique_ptr<platform::File> f, FaultyFiles& owner, platform::OpenMode mode)
        : ForwardingFile(std::move(f)),
          owner_(owner),
          source_(mode == platform::OpenMode::ReadRegular) {}
    platform::OsError read(void* b, std::size_t n, std::size_t& got) override {
      if (source_ && ++reads_ == owner_.source_read_fault) return {platform::kReadFault};
      return ForwardingFile::read(b, n, got);
    }
    platform::OsError write(const void* data, std::size_t n) override {
      if (++owner_.writes == owner_.fail_write) return {platform::kWriteFault};
      std::uint64_t len = 0;
      length(len);
      const std::uint64_t limit = std::max(owner_.disk_limit, len);
      const std::uint64_t pos = position();
      if (pos + n > limit) {
        const std::size_t fits = pos < limit ? static_cast<std::size_t>(limit - pos) : 0;
        if (fits > 0) (void)ForwardingFile::write(data, fits);
        return {platform::kDiskFull};
      }
      return ForwardingFile::write(data, n);
    }

   private:
    FaultyFiles& owner_;
    bool source_;
    int reads_ = 0;
  };
};

void fixed_random(std::span<std::uint8_t> out) {
  for (auto& x : out) x = 0x5A;
}

archive::AddOptions with(std::string_view password) {
  archive::AddOptions o;
  o.password = password;
  o.random = fixed_random;
  o.threads = 3;  // a large table goes through several compressing threads
  return o;
}

archive::AddResult add(platform::Files& files, std::string_view file,
                       std::string_view password) {
  return archive::ZIP_ADD_FILE(files, "A.ZIP", file, with(password));
}

// Compresses badly, so the entry takes many writes.
std::string noise(std::size_t n) { return sample_bytes::noise(n, 12345); }

// A password or none; the tables of the usual size, or four times as large, so that the
// big one is compressed in blocks on several threads.
struct MendCase {
  const char* password;
  bool large;
};

// "None", "Tremol", "NoneLarge", "TremolLarge": a case's name in the test names, and how
// GoogleTest prints its parameter (by default the bytes of the struct, a pointer among
// them, which change from build to build).
std::string case_name(const MendCase& c) {
  return std::string(*c.password ? "Tremol" : "None") + (c.large ? "Large" : "");
}
void PrintTo(const MendCase& c, std::ostream* os) { *os << case_name(c); }

class ZipMend : public ::testing::TestWithParam<MendCase> {
 protected:
  static std::size_t sized(std::size_t n) { return GetParam().large ? 4 * n : n; }
};

TEST_P(ZipMend, AppendFailingAtEachWriteLeavesTheArchiveAsItWas) {
  const std::string pw = GetParam().password;
  TempDataDir dir;
  dir.write("a.dbf", noise(3000));
  dir.write("b.dbf", "abc");
  dir.write("big.dbf", noise(sized(200 * 1024)));
  FaultyFiles files;
  ASSERT_TRUE(add(files, "a.dbf", pw));
  ASSERT_TRUE(add(files, "b.dbf", pw));
  const std::string before = dir.read("A.ZIP");

  files.writes = 0;  // count the writes of one good append, then fail each in turn
  ASSERT_TRUE(add(files, "big.dbf", pw));
  const int total = files.writes;
  ASSERT_GT(total, 5);
  dir.write("A.ZIP", before);
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(total));
    files.writes = 0;
    files.fail_write = k;
    EXPECT_FALSE(add(files, "big.dbf", pw));
    ASSERT_EQ(before, dir.read("A.ZIP"));
    EXPECT_TRUE(zip_check::unzip_ok("A.ZIP", pw));
  }
}

TEST_P(ZipMend, AppendOnAFullDiskLeavesTheArchiveAsItWas) {
  const std::string pw = GetParam().password;
  TempDataDir dir;
  dir.write("a.dbf", noise(3000));
  dir.write("big.dbf", noise(sized(200 * 1024)));
  FaultyFiles files;
  ASSERT_TRUE(add(files, "a.dbf", pw));
  const std::string before = dir.read("A.ZIP");
  ASSERT_TRUE(add(files, "big.dbf", pw));
  const std::size_t full = dir.read("A.ZIP").size();

  // The disk fills up at every point of the append, from the first byte to the last.
  for (std::size_t limit = before.size(); limit < full; limit += sized(4093)) {
    SCOPED_TRACE("disk full at " + std::to_string(limit));
    dir.write("A.ZIP", before);
    files.disk_limit = limit;
    const archive::AddResult r = add(files, "big.dbf", pw);
    EXPECT_FALSE(r);
    EXPECT_EQ(archive::NotAdded::WriteError, r.not_added);
    EXPECT_EQ(platform::kDiskFull, r.os_error);
    ASSERT_EQ(before, dir.read("A.ZIP"));
  }
  EXPECT_TRUE(zip_check::unzip_ok("A.ZIP", pw));
  files.disk_limit = full - 1;
  EXPECT_FALSE(add(files, "big.dbf", pw)) << "the last byte of the end record does not fit";
  EXPECT_EQ(before, dir.read("A.ZIP"));
  files.disk_limit = full;
  EXPECT_TRUE(add(files, "big.dbf", pw));
}

TEST_P(ZipMend, NewArchiveFailingAtEachWriteIsLeftEmptyOrRemoved) {
  const std::string pw = GetParam().password;
  TempDataDir dir;
  dir.write("big.dbf", noise(sized(150 * 1024)));
  FaultyFiles files;
  ASSERT_TRUE(add(files, "big.dbf", pw));
  const int total = files.writes;
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    std::remove("A.ZIP");
    files.writes = 0;
    files.fail_write = k;
    EXPECT_FALSE(add(files, "big.dbf", pw));
    if (dir.exists("A.ZIP")) {
      EXPECT_EQ(22u, dir.read("A.ZIP").size());
      EXPECT_TRUE(zip_check::python_ok("A.ZIP"));
    }
  }
  // A disk that holds nothing at all: the archive is not left behind.
  std::remove("A.ZIP");
  files.fail_write = 0;
  files.disk_limit = 0;
  EXPECT_FALSE(add(files, "big.dbf", pw));
  EXPECT_FALSE(dir.exists("A.ZIP"));
}

TEST_P(ZipMend, SourceThatCannotBeReadIsSkipped) {
  const std::string pw = GetParam().password;
  TempDataDir dir;
  dir.write("a.dbf", noise(3000));
  dir.write("big.dbf", noise(sized(300 * 1024)));
  FaultyFiles files;
  files.source_unreadable = true;
  archive::AddResult r = add(files, "a.dbf", pw);
  EXPECT_TRUE(r);
  EXPECT_EQ(archive::NotAdded::Unreadable, r.not_added);
  EXPECT_EQ(platform::kAccessDenied, r.os_error);
  EXPECT_EQ(22u, dir.read("A.ZIP").size()) << "created with no entries";
  files.source_unreadable = false;
  ASSERT_TRUE(add(files, "a.dbf", pw).added());
  const std::string before = dir.read("A.ZIP");
  r = add(files, "b.dbf", pw);
  EXPECT_TRUE(r);
  EXPECT_EQ(archive::NotAdded::Missing, r.not_added);
  // A read error part-way: the entry is given up and the archive put back.
  for (int k : {1, 2, 4, 5}) {
    SCOPED_TRACE("read " + std::to_string(k));
    files.source_read_fault = k;
    r = add(files, "big.dbf", pw);
    EXPECT_TRUE(r);
    EXPECT_EQ(archive::NotAdded::ReadError, r.not_added);
    EXPECT_EQ(platform::kReadFault, r.os_error);
    EXPECT_EQ(before, dir.read("A.ZIP"));
  }
  EXPECT_TRUE(zip_check::unzip_ok("A.ZIP", pw));
}

INSTANTIATE_TEST_SUITE_P(Tables, ZipMend,
                         ::testing::Values(MendCase{"", false}, MendCase{"Tremol", false},
                                           MendCase{"", true}, MendCase{"Tremol", true}),
                         [](const auto& p) { return case_name(p.param); });

TEST(ZipMendCases, EachParameterPrintsAsItsCaseName) {
  const ::testing::TestSuite* suite = nullptr;
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < all.total_test_suite_count(); ++i)
    if (std::string_view(all.GetTestSuite(i)->name()) == "Tables/ZipMend") suite = all.GetTestSuite(i);
  ASSERT_NE(nullptr, suite);
  ASSERT_GT(suite->total_test_count(), 0);
  for (int i = 0; i < suite->total_test_count(); ++i) {
    const ::testing::TestInfo& test = *suite->GetTestInfo(i);
    const std::string_view name = test.name();
    ASSERT_NE(nullptr, test.value_param());
    EXPECT_EQ(name.substr(name.find('/') + 1), test.value_param());
  }
}

}  // namespace

namespace {

// A real file system that fills up: a small tmpfs mounted for the test (root only).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directory(dir_);
    mounted_ = zip_check::run("mount -t tmpfs -o size=256k zipkopia-test '" + dir_ + "'") == 0;
  }
  ~SmallDisk() {
    if (mounted_) zip_check::run("umount '" + dir_ + "'");
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Fills the free space with a file; answers its size.
  std::size_t fill() const {
    std::FILE* f = std::fopen((dir_ + "/filler").c_str(), "wb");
    std::size_t total = 0;
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
           std::fflush(f) == 0)
      total += block.size();
    std::fclose(f);
    return total;
  }
  void free_space() const { std::remove((dir_ + "/filler").c_str()); }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(ZipFullDisk, AppendOnAFullFileSystemLeavesTheArchiveAsItWas) {
  TempDataDir dir;
  SmallDisk disk(dir.path() + "/disk");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  dir.write("a.dbf", noise(20000));
  dir.write("big.dbf", noise(120 * 1024));
  platform::Files& files = platform::native_files();
  for (std::string_view pw : {"", "Tremol"}) {
    SCOPED_TRACE(pw);
    ASSERT_TRUE(archive::ZIP_ADD_FILE(files, "disk\\A.ZIP", "a.dbf", with(pw)));
    const std::string before = dir.read("disk/A.ZIP");
    disk.fill();
    EXPECT_FALSE(archive::ZIP_ADD_FILE(files, "disk\\A.ZIP", "big.dbf", with(pw)));
    EXPECT_EQ(before, dir.read("disk/A.ZIP"));
    EXPECT_TRUE(zip_check::unzip_ok(dir.path() + "/disk/A.ZIP", pw));
    // A new archive on the full disk is not left behind broken.
    EXPECT_FALSE(archive::ZIP_ADD_FILE(files, "disk\\B.ZIP", "big.dbf", with(pw)));
    if (dir.exists("disk/B.ZIP")) {
      EXPECT_EQ(22u, dir.read("disk/B.ZIP").size());
    }
    disk.free_space();
    std::remove("disk/A.ZIP");
    std::remove("disk/B.ZIP");
  }
}

}  // namespace

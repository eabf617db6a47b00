// The builder reads the small tables of a set ahead of the writer and deflates them on
// other threads: the archive is the same, byte for byte, for any number of threads and the
// same as when each table is added on its own; the screen hears the same; a bounded number
// of tables is held at a time, each file open only while it is read; a table that changes
// while it is read ahead is read again, or left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "archive/block_deflate.h"
#include "archive/zip_format.h"
#include "archive/zip_pm.h"
#include "archive/zip_writer.h"
#include "changing_file.h"
#include "common/helpers.h"
#include "common/run_log.h"
#include "platform/scripted/scripted.h"
#include "sample_bytes.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"
#include "support/tonight.h"
#include "zip_check.h"

namespace {

using archive::kBlockDeflateFrom;
using archive::kDeflateBlock;
using testing_support::TempDataDir;

// Random bytes that differ at every call: an entry given other header bytes, or the same
// bytes in another order, makes another archive.
archive::RandomBytes counting_random() {
  return [n = std::uint8_t{0}](std::span<std::uint8_t> out) mutable {
    for (auto& b : out) b = n++;
  };
}

// A month of many small tables (around the size where a table is stored, and below the
// block threshold) mixed with large ones, in listing order.
std::vector<std::pair<std::string, std::string>> mixed_month() {
  std::vector<std::pair<std::string, std::string>> tables;
  const auto add = [&](std::string content) {
    char name[16];
    std::snprintf(name, sizeof name, "t%02zu.dbf", tables.size());
    tables.emplace_back(name, std::move(content));
  };
  add("");
  add("abcd");
  add("abcde");
  for (std::size_t i = 0; i < 12; ++i) add(sample_bytes::table_like(1000 + i * 37000));
  add(sample_bytes::table_like(kBlockDeflateFrom - 1));
  add(sample_bytes::table_like(kBlockDeflateFrom));
  add(sample_bytes::noise(300 * 1024));  // deflate cannot shrink it
  for (std::size_t i = 0; i < 8; ++i) add(sample_bytes::table_like(5000 + i * 61000));
  add(sample_bytes::table_like(3 * kDeflateBlock + 12345));
  for (std::size_t i = 0; i < 6; ++i) add(sample_bytes::table_like(20000 + i * 777));
  return tables;
}

std::string build_set(std::string_view archive, std::string_view password, unsigned threads,
                      std::vector<std::string>* heard = nullptr) {
  platform::scripted::ScriptedSystem sys;
  common::RunVars v;
  v.ZIP_HASLO = password;
  v.threads = threads;
  archive::BuildCalls calls;
  calls.random = counting_random();
  if (heard) {
    calls.progress.start = [heard](std::string_view path) {
      heard->push_back("start " + std::string(path));
    };
    calls.progress.bytes = [heard](std::string_view path, std::uint64_t done,
                                   std::uint64_t total) {
      heard->push_back(std::string(path) + " " + std::to_string(done) + "/" +
                       std::to_string(total));
    };
  }
  archive::ZIP_PM(platform::native_files(), v, {archive, "24\\11", "*.DBF", 0}, calls);
  EXPECT_TRUE(test_support::failed_archives(v).empty());
  return std::string(archive);
}

TEST(ZipAhead, SameArchiveForAnyNumberOfThreadsAndAsEachTableAddedOnItsOwn) {
  TempDataDir dir;
  const auto tables = mixed_month();
  for (const auto& [name, content] : tables) dir.write("24/11/" + name, content);
  for (std::string_view pw : {"", "Tremol"}) {
    SCOPED_TRACE(pw);
    // Each table on its own, read and deflated as it is written.
    archive::AddOptions o;
    o.password = pw;
    o.random = counting_random();
    for (const std::string& name : platform::native_files().list("24\\11\\*.DBF"))
      ASSERT_TRUE(
          archive::ZIP_ADD_FILE(platform::native_files(), "ONE.ZIP", "24\\11\\" + name, o)
              .added());
    const std::string alone = dir.read("ONE.ZIP");
    ASSERT_EQ(tables.size(), zip_check::parse(alone).entries.size());

    std::vector<std::string> heard_first;
    for (unsigned threads : {1u, 2u, 7u}) {
      SCOPED_TRACE(threads);
      std::vector<std::string> heard;
      const std::string bytes = dir.read(build_set("SET.ZIP", pw, threads, &heard));
      EXPECT_TRUE(alone == bytes) << "the archive differs from the one of single calls";
      if (heard_first.empty()) heard_first = heard;
      EXPECT_EQ(heard_first, heard) << "the screen hears the same, in the same order";
    }
    // Each table's path, then its bytes up to done == total, before the next path.
    std::string path;
    std::map<std::string, bool> ended;
    for (const std::string& h : heard_first) {
      if (h.starts_with("start ")) {
        EXPECT_TRUE(path.empty() || path == "24\\11\\t00.dbf" || ended[path]) << path;
        path = h.substr(6);
        continue;
      }
      ASSERT_TRUE(h.starts_with(path + " ")) << h << " heard while " << path << " is shown";
      const std::string numbers = h.substr(path.size() + 1);
      const std::size_t slash = numbers.find('/');
      ended[path] = numbers.substr(0, slash) == numbers.substr(slash + 1);
    }
    for (const zip_check::Record& r : zip_check::parse(alone).entries) {
      SCOPED_TRACE(r.name);
      const auto t = std::find_if(tables.begin(), tables.end(),
                                  [&](const auto& e) { return "24/11/" + e.first == r.name; });
      ASSERT_NE(tables.end(), t);
      EXPECT_TRUE(t->second == zip_check::contents(r, pw));
    }
    EXPECT_TRUE(zip_check::unzip_ok("SET.ZIP", pw));
    std::remove("ONE.ZIP");
  }
}

// The real files, telling for each table opened for reading how many tables were read
// ahead of the one the screen shows, and how many were open at once.
class WatchedFiles : public testing_support::ForwardingFiles {
 public:
  std::vector<std::string> shown;  // the paths the builder announced
  std::size_t most_ahead = 0;      // tables read and not yet announced, at most
  std::uint64_t most_bytes_ahead = 0;  // their bytes, at most
  std::size_t most_open = 0;
  std::vector<std::string> large_read_ahead;  // large tables opened before their turn
  std::uint64_t large_from = kBlockDeflateFrom;

  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    platform::Opened o = real().open(name, mode);
    if (!o.file || mode != platform::OpenMode::ReadRegular) return o;
    std::uint64_t length = 0;
    if (o.file->length(length)) length = 0;
    if (length < large_from) read_.emplace(name, length);
    std::size_t ahead = 0;
    std::uint64_t bytes_ahead = 0;
    for (const auto& [path, bytes] : read_) {
      if (std::find(shown.begin(), shown.end(), path) != shown.end()) continue;
      ++ahead;
      bytes_ahead += bytes;
    }
    most_ahead = std::max(most_ahead, ahead);
    most_bytes_ahead = std::max(most_bytes_ahead, bytes_ahead);
    if (length >= large_from && (shown.empty() || shown.back() != name))
      large_read_ahead.emplace_back(name);
    o.file = std::make_unique<Counted>(std::move(o.file), open_, most_open);
    return o;
  }

 private:
  class Counted : public testing_support::ForwardingFile {
   public:
    Counted(std::unique_ptr<platform::File> f, std::size_t& open, std::size_t& most)
        : ForwardingFile(std::move(f)), open_(open) {
      most = std::max(most, ++open_);
    }
    ~Counted() override { --open_; }

   private:
    std::size_t& open_;
  };
  std::map<std::string, std::uint64_t> read_;  // small tables read: their lengths
  std::size_t open_ = 0;
};

// The tables held ahead are bounded by their bytes, whatever their number: while fewer
// than (2 x threads - 1) x kBlockDeflateFrom bytes are held, another table is read (with
// one thread, none but the one being written), each below the block threshold; the large
// ones are read as they are written, in blocks. So the memory ahead is under 2 x threads
// x 2 x kBlockDeflateFrom (the bytes read + their deflated bytes), however many and
// however large the tables; small tables go ahead in number, to keep every thread busy.
TEST(ZipAhead, HoldsTablesAheadUpToTheirBytesAndReadsOneFileAtATime) {
  TempDataDir dir;
  constexpr std::uint64_t kSmall = 60000;
  for (std::size_t i = 0; i < 60; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "24/11/t%02zu.dbf", i);
    dir.write(name, sample_bytes::table_like(i % 10 == 9 ? kBlockDeflateFrom + 5 : kSmall));
  }
  for (unsigned threads : {1u, 2u, 3u}) {
    SCOPED_TRACE(threads);
    WatchedFiles files;
    platform::scripted::ScriptedSystem sys;
    common::RunVars v;
    v.threads = threads;
    archive::BuildCalls calls;
    calls.progress.start = [&](std::string_view path) { files.shown.emplace_back(path); };
    archive::ZIP_PM(files, v, {"A.ZIP", "24\\11", "*.DBF", 0}, calls);
    EXPECT_TRUE(test_support::failed_archives(v).empty());
    EXPECT_EQ(60u, files.shown.size());
    const std::uint64_t budget = (2 * std::uint64_t{threads} - 1) * kBlockDeflateFrom;
    if (threads == 1) {
      EXPECT_EQ(0u, files.most_ahead) << "tables read beyond the one shown";
    } else {
      EXPECT_LT(files.most_bytes_ahead, budget + kSmall) << "bytes read beyond the one shown";
      EXPECT_GE(files.most_bytes_ahead, budget) << "the bytes allowed are used";
      EXPECT_GT(files.most_ahead, 2 * threads) << "small tables go ahead in number";
    }
    EXPECT_EQ(1u, files.most_open);
    EXPECT_EQ(std::vector<std::string>{}, files.large_read_ahead);
  }
}

// However small the tables, at most 64 per thread are held, the one being written among
// them: what each one held costs beyond its bytes stays bounded too.
TEST(ZipAhead, HoldsAtMostSixtyFourSmallTablesPerThread) {
  TempDataDir dir;
  for (std::size_t i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "24/11/t%03zu.dbf", i);
    dir.write(name, sample_bytes::table_like(100 + i));
  }
  WatchedFiles files;
  platform::scripted::ScriptedSystem sys;
  common::RunVars v;
  v.threads = 2;
  archive::BuildCalls calls;
  calls.progress.start = [&](std::string_view path) { files.shown.emplace_back(path); };
  archive::ZIP_PM(files, v, {"A.ZIP", "24\\11", "*.DBF", 0}, calls);
  EXPECT_TRUE(test_support::failed_archives(v).empty());
  EXPECT_EQ(200u, files.shown.size());
  EXPECT_EQ(127u, files.most_ahead) << "tables read beyond the one shown";
}

// A small table that changes while it is read ahead: read again, and in whole when a later
// reading holds; left out when every reading is torn; the other tables go in either way.
TEST(ZipAhead, ATableChangingWhileReadAheadIsReadAgainOrLeftOut) {
  using changing::Change;
  for (const Change change : {Change::EndsEarly, Change::GivesMore, Change::CutShort,
                              Change::Grown, Change::Retimed}) {
    for (const int times : {1, 3}) {
      for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::string(changing::name(change)) + ", " + std::to_string(times) +
                     " times, threads " + std::to_string(threads));
        TempDataDir dir;
        for (const char* name : {"24/11/a.dbf", "24/11/b.dbf", "24/11/d.dbf", "24/11/e.dbf"})
          dir.write(name, sample_bytes::table_like(30000));
        dir.write("24/11/c.dbf", sample_bytes::table_like(200 * 1024));
        struct Changing : testing_support::ForwardingFiles {
          std::string path;
          Change change;
          int times = 0, opens = 0;
          platform::Opened open(std::string_view name, platform::OpenMode mode) override {
            platform::Opened o = real().open(name, mode);
            if (o.file && mode == platform::OpenMode::ReadRegular && name == "24\\11\\c.dbf" &&
                opens++ < times)
              o.file = changing::changing(std::move(o.file), path, change, 64 * 1024);
            return o;
          }
        } files;
        files.path = dir.path() + "/24/11/c.dbf";
        files.change = change;
        files.times = times;
        platform::scripted::ScriptedSystem sys;
        common::RunVars v;
        v.threads = threads;
        common::RunLog log{files, sys.clock};
        v.run.log = &log;
        archive::ZIP_PM(files, v, {"A.ZIP", "24\\11", "*.DBF", 0});
        EXPECT_TRUE(test_support::failed_archives(v).empty());
        const auto a = zip_check::parse(dir.read("A.ZIP"));
        EXPECT_EQ(times == 1 ? 2 : 3, files.opens);
        const auto c = std::find_if(a.entries.begin(), a.entries.end(),
                                    [](const auto& r) { return r.name == "24/11/c.dbf"; });
        if (times == 1) {
          EXPECT_EQ(5u, a.entries.size());
          ASSERT_NE(a.entries.end(), c);
          EXPECT_TRUE(dir.read("24/11/c.dbf") == zip_check::contents(*c, ""))
              << "the table as it is after the change, whole";
          EXPECT_FALSE(log.incomplete());
        } else {
          EXPECT_EQ(4u, a.entries.size());
          EXPECT_EQ(a.entries.end(), c);
          EXPECT_TRUE(log.incomplete()) << "left out, and logged so";
        }
      }
    }
  }
}

}  // namespace

namespace {

// A table read ahead goes in as it was read, whole, whatever becomes of the file before its
// entry is written; one whose deflate got no memory is left out and the archive is as it
// was; one whose length grew past the block threshold between the first look and the open
// is left to the writer, which deflates it in blocks as always.
TEST(ZipAhead, TheTableReadAheadIsWhatGoesIn) {
  TempDataDir dir;
  dir.write("a.dbf", "a small table");
  const std::string table = sample_bytes::table_like(100000);
  dir.write("t.dbf", table);
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    std::remove("A.ZIP");
    ASSERT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "a.dbf").added());
    const std::string before = dir.read("A.ZIP");
    archive::AddOptions o;
    o.threads = threads;

    // No memory for its deflate.
    std::unique_ptr<archive::TableAhead> t =
        archive::read_ahead(platform::native_files(), "t.dbf", o);
    ASSERT_TRUE(t);
    {
      archive::DeflatePool pool(8, threads, [] { return false; });
      pool.submit(t->block);
      pool.wait(t->block);
    }
    o.ahead = t.get();
    EXPECT_EQ(archive::NotAdded::NoMemory,
              archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "t.dbf", o).not_added);
    EXPECT_TRUE(before == dir.read("A.ZIP"));
    // The same table read as it is written, with no memory for deflate: the same answer.
    o.ahead = nullptr;
    o.may_allocate = [] { return false; };
    EXPECT_EQ(archive::NotAdded::NoMemory,
              archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "t.dbf", o).not_added);
    EXPECT_TRUE(before == dir.read("A.ZIP"));
    o.may_allocate = nullptr;

    // Rewritten, with a new time, after it was read.
    t = archive::read_ahead(platform::native_files(), "t.dbf", o);
    ASSERT_TRUE(t);
    {
      archive::DeflatePool pool(8, threads, {});
      pool.submit(t->block);
      pool.wait(t->block);
    }
    dir.write("t.dbf", "rewritten");
    o.ahead = t.get();
    ASSERT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "t.dbf", o).added());
    const auto a = zip_check::parse(dir.read("A.ZIP"));
    ASSERT_EQ(2u, a.entries.size());
    EXPECT_TRUE(table == zip_check::contents(a.entries[1], ""));
    dir.write("t.dbf", table);
  }

  // Grown past the block threshold between the first look and the open.
  struct Growing : testing_support::ForwardingFiles {
    std::string path;
    platform::OsError info(std::string_view name, platform::FileInfo& out) override {
      const platform::OsError e = real().info(name, out);
      if (!grown && name == "g.dbf") {
        grown = true;
        dir->write("g.dbf", sample_bytes::table_like(3 * kDeflateBlock + 99));
      }
      return e;
    }
    const TempDataDir* dir = nullptr;
    bool grown = false;
  } files;
  files.dir = &dir;
  dir.write("g.dbf", table);
  EXPECT_EQ(nullptr, archive::read_ahead(files, "g.dbf", {}));
}

}  // namespace

namespace {

// A table read ahead whose entry would end past the 4 GiB the format's offsets reach is
// left out as such, as one the writer reads itself is, and the archive stays as it was:
// here an archive of no entry whose end record lies a little below 4 GiB (a sparse file).
TEST(ZipAhead, ATableReadAheadIsLeftOutWhereItWouldCarryTheArchivePast4GiB) {
  TempDataDir dir;
  dir.write("t.dbf", sample_bytes::noise(6000, 9));  // deflates to about its own length
  constexpr std::uint32_t kAt = 0xFFFFFFFFu - 4000;  // room for the header, not the data
  {
    std::FILE* f = std::fopen((dir.path() + "/A.ZIP").c_str(), "wb");
    ASSERT_TRUE(f);
    const std::vector<std::uint8_t> end = archive::zip::end_record(0, 0, kAt);
    ASSERT_EQ(0, std::fseek(f, kAt, SEEK_SET));
    ASSERT_EQ(end.size(), std::fwrite(end.data(), 1, end.size(), f));
    ASSERT_EQ(0, std::fclose(f));
  }
  archive::AddOptions o;
  std::unique_ptr<archive::TableAhead> t =
      archive::read_ahead(platform::native_files(), "t.dbf", o);
  ASSERT_TRUE(t);
  {
    archive::DeflatePool pool(8, 1, {});
    pool.submit(t->block);
    pool.wait(t->block);
  }
  o.ahead = t.get();
  EXPECT_EQ(archive::NotAdded::ArchiveTooLarge,
            archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "t.dbf", o).not_added);
  std::FILE* f = std::fopen((dir.path() + "/A.ZIP").c_str(), "rb");
  ASSERT_TRUE(f);
  ASSERT_EQ(0, std::fseek(f, 0, SEEK_END));
  EXPECT_EQ(long{kAt} + 22, std::ftell(f)) << "the archive is as it was";
  std::fclose(f);
}

}  // namespace

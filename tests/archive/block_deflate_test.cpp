// Large tables compressed in blocks on several threads: one archive, byte for byte, for any
// number of threads; outside readers take it; a thread that fails leaves the archive as it
// was.
#include "archive/block_deflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "archive/zip_writer.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"
#include "sample_bytes.h"
#include "zip_check.h"

namespace {

using archive::kDeflateBlock;
using testing_support::TempDataDir;
using sample_bytes::table_like;
using sample_bytes::noise;

void fixed_random(std::span<std::uint8_t> out) {
  for (auto& x : out) x = 0x3C;
}

archive::AddOptions with(std::string_view password, unsigned threads) {
  archive::AddOptions o;
  o.password = password;
  o.random = fixed_random;
  o.threads = threads;
  return o;
}

TEST(BlockDeflate, SameArchiveForAnyNumberOfThreadsAroundTheBlockEdges) {
  TempDataDir dir;
  const std::pair<std::string, std::string> tables[] = {
      {"empty.dbf", ""},
      {"one.dbf", "x"},
      {"block-1.dbf", table_like(kDeflateBlock - 1)},
      {"block.dbf", table_like(kDeflateBlock)},
      {"block+1.dbf", table_like(kDeflateBlock + 1)},
      {"two-1.dbf", table_like(2 * kDeflateBlock - 1)},
      {"two.dbf", table_like(2 * kDeflateBlock)},  // the last read finds the end
      {"two+1.dbf", table_like(2 * kDeflateBlock + 1)},
      {"many.dbf", table_like(5 * kDeflateBlock + 12345)},
      {"noise.dbf", noise(2 * 1024 * 1024 + 17)},  // stored blocks inside the stream
  };
  for (const auto& [name, content] : tables) dir.write(name, content);

  for (std::string_view pw : {"", "Tremol"}) {
    SCOPED_TRACE(pw);
    std::string first;
    for (unsigned threads : {1u, 2u, 7u}) {
      SCOPED_TRACE(threads);
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "T" + ...
      std::string archive = "T";
      archive += std::to_string(threads);
      archive += ".ZIP";
      for (const auto& [name, content] : tables)
        ASSERT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), archive, name,
                                          with(pw, threads))
                        .added());
      const std::string bytes = dir.read(archive);
      if (first.empty()) {
        first = bytes;
        const auto a = zip_check::parse(bytes);
        ASSERT_EQ(std::size(tables), a.entries.size());
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
          SCOPED_TRACE(a.entries[i].name);
          EXPECT_TRUE(tables[i].second == zip_check::contents(a.entries[i], pw));
        }
      } else {
        EXPECT_TRUE(first == bytes) << "the archive differs from the one of one thread";
      }
    }
    EXPECT_TRUE(zip_check::unzip_ok("T2.ZIP", pw));
    EXPECT_TRUE(zip_check::sevenzip_ok("T2.ZIP", pw));
    EXPECT_TRUE(zip_check::python_ok("T2.ZIP", pw));
    for (const char* archive : {"T1.ZIP", "T2.ZIP", "T7.ZIP"}) std::remove(archive);
  }
}

// Memory that cannot be had in a compressing thread (or on the caller's thread, with one
// thread): the table is left out and the archive is as it was.
TEST(BlockDeflate, AThreadWithoutMemoryLeavesTheArchiveAsItWas) {
  TempDataDir dir;
  dir.write("a.dbf", "a small table");
  dir.write("big.dbf", table_like(4 * kDeflateBlock + 99));
  for (unsigned threads : {1u, 3u}) {
    for (int allowed : {0, 2}) {  // a compressor needs more than two allocations
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(allowed) +
                   " allocations allowed");
      for (const char* pw : {"", "Tremol"}) {
        std::remove("A.ZIP");
        std::remove("B.ZIP");
        ASSERT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "a.dbf",
                                          with(pw, threads))
                        .added());
        const std::string before = dir.read("A.ZIP");
        std::atomic<int> left = allowed;
        archive::AddOptions o = with(pw, threads);
        o.may_allocate = [&left] { return left-- > 0; };

        archive::AddResult r = archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP",
                                                     "big.dbf", o);
        EXPECT_TRUE(r) << "the archive itself is sound";
        EXPECT_EQ(archive::NotAdded::NoMemory, r.not_added);
        EXPECT_TRUE(before == dir.read("A.ZIP"));

        left = allowed;
        r = archive::ZIP_ADD_FILE(platform::native_files(), "B.ZIP", "big.dbf", o);
        EXPECT_EQ(archive::NotAdded::NoMemory, r.not_added);
        EXPECT_EQ(22u, dir.read("B.ZIP").size()) << "a new archive is left empty";
      }
    }
  }
  EXPECT_TRUE(zip_check::unzip_ok("A.ZIP", "Tremol"));
}

// A file that tells how many of its bytes were read.
class CountedFile : public testing_support::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  std::uint64_t read_so_far() const { return position(); }
};

// The blocks held at a time, whatever the file's length, are those read and not yet
// written out: two per thread, the next one to hand over and the one read after it; on
// a pool of the call's own or on a shared one.
TEST(BlockDeflate, HoldsTwoBlocksPerThreadAndTwoMore) {
  TempDataDir dir;
  dir.write("big.dbf", table_like(14 * kDeflateBlock + 5));
  for (const auto& [threads, shared] :
       {std::pair{1u, false}, {2u, false}, {3u, false}, {1u, true}, {2u, true}, {3u, true}}) {
    SCOPED_TRACE(std::to_string(threads) + (shared ? " threads, shared pool" : " threads"));
    archive::DeflatePool pool(8, threads, {});
    platform::Opened opened =
        platform::native_files().open("big.dbf", platform::OpenMode::ReadRegular);
    ASSERT_TRUE(opened.file);
    CountedFile source(std::move(opened.file));
    std::uint64_t written = 0;
    std::uint64_t most_held = 0;
    archive::BlockDeflateJob job;
    job.threads = threads;
    if (shared) job.pool = &pool;
    job.sink = [&](std::span<std::uint8_t>) {
      const std::uint64_t held = source.read_so_far() - written;
      most_held = std::max(most_held, (held + kDeflateBlock - 1) / kDeflateBlock);
      return true;
    };
    job.done = [&](std::uint64_t done) { written = done; };
    const archive::BlockDeflateResult r = archive::block_deflate(source, job);
    ASSERT_EQ(archive::BlockDeflateResult::End::Done, r.end);
    EXPECT_EQ(14 * kDeflateBlock + 5, r.size);
    EXPECT_EQ(2 * threads + 2, most_held);
  }
}

// On a pool that outlives the file (the one of the tables read ahead), a file given up
// part-way takes its blocks back: none is compressed after it is gone, and the pool goes
// on with the other work it was given, before and after.
TEST(BlockDeflate, AFileGivenUpPartWayLeavesASharedPoolSound) {
  TempDataDir dir;
  dir.write("big.dbf", table_like(12 * kDeflateBlock + 7));
  const std::string small = table_like(300 * 1024);
  const auto whole = [&] {
    auto b = std::make_unique<archive::DeflateBlock>();
    b->in.assign(small.begin(), small.end());
    b->last = true;
    return b;
  };
  for (unsigned threads : {1u, 2u, 3u}) {
    for (int pieces : {0, 1, 3}) {  // the sink stops after this many pieces
      SCOPED_TRACE(std::to_string(threads) + " threads, stopped after " +
                   std::to_string(pieces));
      archive::DeflatePool pool(8, threads, {});
      const auto before = whole();  // waiting in the pool while the file goes first
      pool.submit(*before);
      platform::Opened opened =
          platform::native_files().open("big.dbf", platform::OpenMode::ReadRegular);
      ASSERT_TRUE(opened.file);
      int taken = 0;
      archive::BlockDeflateJob job;
      job.pool = &pool;
      job.sink = [&](std::span<std::uint8_t>) { return taken++ < pieces; };
      EXPECT_EQ(archive::BlockDeflateResult::End::Stopped,
                archive::block_deflate(*opened.file, job).end);
      const auto after = whole();
      pool.submit(*after);
      for (const archive::DeflateBlock* b : {before.get(), after.get()}) {
        pool.wait(*b);
        ASSERT_FALSE(b->failed);
        zip_check::Record r;
        r.method = 8;
        r.data.assign(b->out.begin(), b->out.end());
        EXPECT_TRUE(small == zip_check::contents(r, ""));
      }
    }
  }
}

// A file given up on a shared pool takes its blocks back before it is gone: a block no
// thread started leaves the queue, and one a thread is compressing is waited for. Each
// thread asks may_allocate once, for its compressor; the first to ask is held at gate A,
// the second at gate B, so the file gives up (it grows past its limit at the fourth block)
// with its first block being compressed and its second one waiting.
TEST(BlockDeflate, AFileGivenUpTakesItsBlocksBackFromASharedPool) {
  TempDataDir dir;
  dir.write("big.dbf", table_like(6 * kDeflateBlock));
  std::mutex m;
  std::condition_variable changed;
  int asked = 0;
  bool open_a = false, open_b = false;
  const auto wait_for = [&](const auto& done) {
    std::unique_lock lock(m);
    changed.wait(lock, done);
  };
  const auto set = [&](bool& flag) {
    std::lock_guard lock(m);
    flag = true;
    changed.notify_all();
  };
  archive::DeflatePool pool(8, 2, [&] {
    std::unique_lock lock(m);
    const int me = ++asked;
    changed.notify_all();
    changed.wait(lock, [&] { return me == 1 ? open_a : open_b; });
    return true;
  });
  const std::string small = table_like(100 * 1024);
  archive::DeflateBlock held;  // the first thread's, at gate A
  held.in.assign(small.begin(), small.end());
  held.last = true;
  pool.submit(held);
  wait_for([&] { return asked == 1; });

  // The read of the fourth block waits until the second thread holds the first block.
  class Gated : public testing_support::ForwardingFile {
   public:
    Gated(std::unique_ptr<platform::File> f, std::function<void()> at_fourth)
        : ForwardingFile(std::move(f)), at_fourth_(std::move(at_fourth)) {}
    platform::OsError read(void* buffer, std::size_t n, std::size_t& got) override {
      if (position() == 3 * kDeflateBlock) at_fourth_();
      return ForwardingFile::read(buffer, n, got);
    }

   private:
    std::function<void()> at_fourth_;
  };
  bool queue_seen = false;  // blocks of the file wait in the queue behind the gates
  Gated source(platform::native_files().open("big.dbf", platform::OpenMode::ReadRegular).file,
               [&] { wait_for([&] { return asked == 2 && queue_seen; }); });
  archive::BlockDeflateJob job;
  job.pool = &pool;
  job.max_size = 3 * kDeflateBlock;
  job.sink = [](std::span<std::uint8_t>) { return true; };
  std::atomic<bool> b_opened = false;
  // Gate B opens once the file has given up: its blocks have left the queue, and the one
  // the second thread holds is all it may still wait for.
  std::thread opener([&] {
    wait_for([&] { return asked == 2; });  // the second thread holds a block of the file
    while (pool.waiting() == 0) std::this_thread::yield();
    set(queue_seen);
    while (pool.waiting() != 0) std::this_thread::yield();
    b_opened = true;
    set(open_b);
  });
  EXPECT_EQ(archive::BlockDeflateResult::End::TooLarge, archive::block_deflate(source, job).end);
  EXPECT_TRUE(b_opened) << "given up while a thread still compressed one of its blocks";
  EXPECT_EQ(0u, pool.waiting()) << "a block of the file is left in the queue";
  opener.join();
  set(open_a);
  pool.wait(held);
  ASSERT_FALSE(held.failed);
  zip_check::Record r;
  r.method = 8;
  r.data.assign(held.out.begin(), held.out.end());
  EXPECT_TRUE(small == zip_check::contents(r, ""));
}

}  // namespace

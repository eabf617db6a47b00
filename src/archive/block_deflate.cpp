#include "archive/block_deflate.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "archive/streams.h"
#include "archive/worker_threads.h"

namespace archive {
namespace {

constexpr std::size_t kWindow = 32 * 1024;  // what deflate can reach back

using Block = DeflateBlock;

}  // namespace

// One raw deflate stream, reset for every block it compresses.
class Compressor {
 public:
  Compressor(int level, const std::function<bool()>& may_allocate)
      : z_(ZStream::Deflate{level, &may_allocate}) {}

  // Fills b.out and b.crc; false when deflate could not do it. May throw bad_alloc.
  bool compress(Block& b) {
    z_stream& s = z_.stream();
    if (!z_.ok() || deflateReset(&s) != Z_OK) return false;
    if (!b.dictionary.empty() &&
        deflateSetDictionary(&s, b.dictionary.data(),
                             static_cast<uInt>(b.dictionary.size())) != Z_OK)
      return false;
    b.out.resize(deflateBound(&s, static_cast<uLong>(b.in.size())) + 16);
    s.next_in = b.in.data();
    s.avail_in = static_cast<uInt>(b.in.size());
    s.next_out = b.out.data();
    s.avail_out = static_cast<uInt>(b.out.size());
    // Every block but the last ends on a byte boundary with an empty stored block, so the
    // next block's piece can follow it; the last one ends the stream.
    const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
    while (true) {
      const int r = deflate(&s, flush);
      if (r == Z_STREAM_ERROR) return false;
      if (b.last ? r == Z_STREAM_END : s.avail_in == 0 && s.avail_out > 0) break;
      if (s.avail_out > 0) return false;  // no progress, yet not finished
      const std::size_t used = b.out.size();
      b.out.resize(used + kWindow);
      s.next_out = b.out.data() + used;
      s.avail_out = static_cast<uInt>(kWindow);
    }
    b.out.resize(b.out.size() - s.avail_out);
    b.crc = static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), b.in.data(), static_cast<uInt>(b.in.size())));
    return true;
  }

 private:
  ZStream z_;
};

DeflatePool::DeflatePool(int level, unsigned threads, std::function<bool()> may_allocate)
    : level_(level), may_allocate_(std::move(may_allocate)) {
  if (threads > 1) {
    busy_.reserve(threads);
    workers_ = start_threads(threads, [this] { work(); });
  }
  if (workers_.empty()) inline_ = std::make_unique<Compressor>(level_, may_allocate_);
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void DeflatePool::submit(Block& b, bool first) {
  if (inline_) {
    b.failed = !inline_->compress(b);
    b.compressed = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    (first ? first_ : todo_).push_back(&b);
  }
  work_ready_.notify_one();
}

void DeflatePool::withdraw(const Block& b) {
  std::unique_lock lock(mutex_);
  for (std::deque<Block*>* queue : {&first_, &todo_}) {
    const auto at = std::find(queue->begin(), queue->end(), &b);
    if (at != queue->end()) {
      queue->erase(at);
      return;
    }
  }
  // Not queued: being compressed, done, or never handed in (its submit failed).
  block_done_.wait(lock, [&] {
    return b.compressed || std::find(busy_.begin(), busy_.end(), &b) == busy_.end();
  });
}

std::size_t DeflatePool::waiting() {
  std::lock_guard lock(mutex_);
  return first_.size() + todo_.size();
}

void DeflatePool::wait(const Block& b) {
  std::unique_lock lock(mutex_);
  block_done_.wait(lock, [&] { return b.compressed; });
}

void DeflatePool::work() {
  std::optional<Compressor> compressor;
  while (true) {
    Block* b = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stop_ || !first_.empty() || !todo_.empty(); });
      if (stop_) return;
      std::deque<Block*>& queue = first_.empty() ? todo_ : first_;
      b = queue.front();
      queue.pop_front();
      busy_.push_back(b);  // room reserved for every thread
    }
    bool ok = false;
    try {
      if (!compressor) compressor.emplace(level_, may_allocate_);
      ok = compressor->compress(*b);
    } catch (const std::bad_alloc&) {
    }
    {
      std::lock_guard lock(mutex_);
      b->failed = !ok;
      b->compressed = true;
      busy_.erase(std::find(busy_.begin(), busy_.end(), b));
    }
    block_done_.notify_all();
  }
}

namespace {

using End = BlockDeflateResult::End;

// Reads up to kDeflateBlock bytes, fewer only at the end of the file.
std::optional<End> read_block(platform::File& source, Block& b, std::uint64_t& total,
                              const BlockDeflateJob& job, platform::OsError& error) {
  b.in.resize(kDeflateBlock);
  std::size_t have = 0;
  if (const platform::OsError e = read_up_to(source, b.in.data(), kDeflateBlock, have)) {
    error = e;
    return End::ReadError;
  }
  b.in.resize(have);
  if (job.seen) job.seen(b.in);
  total += have;
  if (total > job.max_size) return End::TooLarge;
  return std::nullopt;
}

}  // namespace

BlockDeflateResult block_deflate(platform::File& source, const BlockDeflateJob& job) {
  BlockDeflateResult result;
  try {
    std::deque<std::unique_ptr<Block>> queue;  // handed to the pool, in stream order
    std::optional<DeflatePool> own;  // ends before the blocks
    if (!job.pool) own.emplace(job.level, job.threads, job.may_allocate);
    DeflatePool& pool = job.pool ? *job.pool : *own;
    // The blocks still in a pool that outlives the call are taken back from it on every
    // way out, the last first: those no thread started leave the queue before any being
    // compressed is waited for. A pool of the call's own ends first.
    struct Withdraw {
      DeflatePool* shared;
      std::deque<std::unique_ptr<Block>>& queue;
      ~Withdraw() {
        if (shared)
          for (auto b = queue.rbegin(); b != queue.rend(); ++b) shared->withdraw(**b);
      }
    } withdraw{job.pool, queue};
    const std::size_t most =
        2 * (job.pool ? job.pool->threads() : std::size_t{std::max(1u, job.threads)});
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t read = 0, written = 0;
    std::vector<std::uint8_t> tail;  // the last 32 KiB of the block before

    // Writes out the oldest block once it is compressed; false when the work ends here.
    const auto finish_oldest = [&]() -> bool {
      Block& b = *queue.front();
      pool.wait(b);
      if (b.failed) {
        result.end = End::NoMemory;
        return false;
      }
      if (!job.sink(b.out)) {
        result.end = End::Stopped;
        return false;
      }
      crc = crc32_combine(crc, b.crc, static_cast<z_off_t>(b.in.size()));
      written += b.in.size();
      if (job.done) job.done(written);
      queue.pop_front();
      return true;
    };

    auto pending = std::make_unique<Block>();
    if (const auto end = read_block(source, *pending, read, job, result.error)) {
      result.end = *end;
      return result;
    }
    while (true) {
      // A full block may be the last one: only the next read tells.
      std::unique_ptr<Block> next;
      if (pending->in.size() == kDeflateBlock) {
        next = std::make_unique<Block>();
        if (const auto end = read_block(source, *next, read, job, result.error)) {
          result.end = *end;
          return result;
        }
      }
      pending->last = !next || next->in.empty();
      pending->dictionary = std::move(tail);
      tail.assign(pending->in.end() - static_cast<std::ptrdiff_t>(
                                          std::min(kWindow, pending->in.size())),
                  pending->in.end());
      while (queue.size() >= most)
        if (!finish_oldest()) return result;
      queue.push_back(std::move(pending));
      pool.submit(*queue.back(), true);
      if (queue.back()->last) break;
      pending = std::move(next);
    }
    while (!queue.empty())
      if (!finish_oldest()) return result;
    result.crc = static_cast<std::uint32_t>(crc);
    result.size = read;
    return result;
  } catch (const std::bad_alloc&) {
    result.end = End::NoMemory;
    return result;
  }
}

}  // namespace archive

#include "archive/block_deflate.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "archive/streams.h"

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
    : level_(level), may_allocate_(std::move(may_allocate)), pipeline_(threads > 1 ? threads : 0) {
  compressors_.resize(pipeline_.slots());
}

DeflatePool::~DeflatePool() = default;

void DeflatePool::compress(Block& b, std::size_t worker) {
  bool ok = false;
  try {
    std::unique_ptr<Compressor>& compressor = compressors_[worker];
    if (!compressor) compressor = std::make_unique<Compressor>(level_, may_allocate_);
    ok = compressor->compress(b);
  } catch (const std::bad_alloc&) {
  }
  b.failed = !ok;
  b.compressed = true;
}

void DeflatePool::submit(Block& b, bool first) {
  b.ticket = pipeline_.submit([this, &b](std::size_t worker) { compress(b, worker); }, first);
}

void DeflatePool::wait(const Block& b) {
  if (b.ticket) pipeline_.wait(b.ticket);
}

void DeflatePool::withdraw(Block& b) {
  if (b.ticket) pipeline_.withdraw(b.ticket);
  b.ticket.reset();
}

namespace {

using End = BlockDeflateResult::End;

// One file deflated in blocks: the blocks read, handed to the pool in stream order and
// written out to the sink in that order, at most `most` of them held by the pool.
class BlockStream {
 public:
  BlockStream(platform::File& source, const BlockDeflateJob& job, DeflatePool& pool,
              BlockDeflateResult& result)
      : source_(source), job_(job), pool_(pool), result_(result),
        blocks_(pool.pipeline(), 2 * pool.threads()) {}

  // Reads the next block: up to kDeflateBlock bytes, fewer only at the end of the file.
  // Null when the work ends here.
  std::unique_ptr<Block> read() {
    auto b = std::make_unique<Block>();
    b->in.resize(kDeflateBlock);
    std::size_t have = 0;
    if (const platform::OsError e = read_up_to(source_, b->in.data(), kDeflateBlock, have)) {
      result_.error = e;
      stop(End::ReadError);
      return nullptr;
    }
    b->in.resize(have);
    if (job_.seen) job_.seen(b->in);
    read_ += have;
    if (read_ > job_.max_size) {
      stop(End::TooLarge);
      return nullptr;
    }
    return b;
  }

  // Hands `b` to the pool, primed with the end of the block before, once there is room;
  // false when the work ends here.
  bool hand_in(std::unique_ptr<Block> b) {
    b->dictionary = std::move(tail_);
    tail_.assign(b->in.end() - static_cast<std::ptrdiff_t>(std::min(kWindow, b->in.size())),
                 b->in.end());
    while (blocks_.full())
      if (!write_oldest()) return false;
    blocks_.push(std::move(b), [this](Block& x, std::size_t w) { pool_.compress(x, w); }, true);
    return true;
  }

  // Writes out every block still held; false when the work ends here.
  bool write_all() {
    while (!blocks_.empty())
      if (!write_oldest()) return false;
    result_.crc = static_cast<std::uint32_t>(crc_);
    result_.size = read_;
    return true;
  }

 private:
  bool stop(End why) {
    result_.end = why;
    return false;
  }

  // Writes out the oldest block once it is compressed.
  bool write_oldest() {
    const std::unique_ptr<Block> b = blocks_.pop();
    if (b->failed) return stop(End::NoMemory);
    if (!job_.sink(b->out)) return stop(End::Stopped);
    crc_ = crc32_combine(crc_, b->crc, static_cast<z_off_t>(b->in.size()));
    written_ += b->in.size();
    if (job_.done) job_.done(written_);
    return true;
  }

  platform::File& source_;
  const BlockDeflateJob& job_;
  DeflatePool& pool_;
  BlockDeflateResult& result_;
  std::vector<std::uint8_t> tail_;  // the last 32 KiB of the block before
  uLong crc_ = crc32(0, nullptr, 0);
  std::uint64_t read_ = 0, written_ = 0;
  InOrder<Block> blocks_;  // last: what the pool still holds is taken back first
};

// Reads the file block by block and hands each to the pool; a full block may be the last
// one, and only the next read tells. False when the work ended on the way.
bool read_and_hand_in(BlockStream& stream) {
  std::unique_ptr<Block> pending = stream.read();
  if (!pending) return false;
  while (true) {
    std::unique_ptr<Block> next;
    if (pending->in.size() == kDeflateBlock && !(next = stream.read())) return false;
    pending->last = !next || next->in.empty();
    const bool last = pending->last;
    if (!stream.hand_in(std::move(pending))) return false;
    if (last) return true;
    pending = std::move(next);
  }
}

}  // namespace

BlockDeflateResult block_deflate(platform::File& source, const BlockDeflateJob& job) {
  BlockDeflateResult result;
  try {
    std::optional<DeflatePool> own;
    if (!job.pool) own.emplace(job.level, job.threads, job.may_allocate);
    BlockStream stream(source, job, job.pool ? *job.pool : *own, result);
    if (read_and_hand_in(stream)) stream.write_all();
  } catch (const std::bad_alloc&) {
    result.end = End::NoMemory;
  }
  return result;
}

}  // namespace archive

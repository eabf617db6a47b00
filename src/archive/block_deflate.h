// Deflate of one large file on several threads, as one raw deflate stream.
//
// The file is cut into blocks of kDeflateBlock bytes. Each block is compressed on its own,
// primed with the last 32 KiB of the block before it (so matches reach back across the
// cut as in one stream), and ended with a sync flush, the last one with the final block
// instead; the pieces, joined in order, are one stream any inflater reads. The bytes
// depend only on the file and the level, never on the number of threads. CRC-32 is taken
// per block and joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "archive/pipeline.h"
#include "platform/platform.h"

namespace archive {

/// Bytes of input per block.
constexpr std::size_t kDeflateBlock = 256 * 1024;
/// Files of at least this many bytes are worth cutting into blocks.
constexpr std::uint64_t kBlockDeflateFrom = 2 * kDeflateBlock;

class DeflatePool;

/// How a block deflate ended.
struct BlockDeflateResult {
  enum class End {
    Done,      ///< the whole stream went to the sink
    ReadError, ///< reading the file failed (error)
    TooLarge,  ///< the file grew past the byte limit while it was read
    NoMemory,  ///< a deflate stream or a buffer could not be had
    Stopped,   ///< the sink answered false
  };
  End end = End::Done;
  platform::OsError error;
  std::uint32_t crc = 0;  ///< CRC-32 of the bytes read (Done only)
  std::uint64_t size = 0; ///< bytes read (Done only)
};

/// What a block deflate needs besides the file.
struct BlockDeflateJob {
  int level = 8;             ///< 1-9
  unsigned threads = 1;      ///< compressing threads; 1: everything on the caller's thread
  std::uint64_t max_size = 0xFFFFFFFE;  ///< more bytes than this end with TooLarge
  /// Takes the compressed stream piece by piece, in order, on the caller's thread; false
  /// stops the work.
  std::function<bool(std::span<std::uint8_t>)> sink;
  /// Called on the caller's thread after each block went to the sink: bytes of the file
  /// done so far.
  std::function<void(std::uint64_t)> done;
  /// Shown each block's bytes as they are read, in order, on the caller's thread; empty:
  /// nobody looks.
  std::function<void(std::span<const std::uint8_t>)> seen;
  /// Asked before each allocation of deflate's memory, from any thread (tests make it
  /// fail); empty: always allowed.
  std::function<bool()> may_allocate;
  /// The pool to deflate the blocks on, ahead of any work it holds (its level and
  /// may_allocate are used then, `level`, `threads` and `may_allocate` are not); null:
  /// a pool of `threads` threads of the call's own.
  DeflatePool* pool = nullptr;
};

/// A piece of input to deflate: a block of a large file, or a small file whole. Once
/// compressed, `out` holds its piece of the stream and `crc` the CRC-32 of `in`.
struct DeflateBlock {
  std::vector<std::uint8_t> in;
  /// The 32 KiB before `in`, to prime the compressor with; empty: `in` starts a stream.
  std::vector<std::uint8_t> dictionary;
  /// Ends the stream; otherwise the piece ends with a sync flush on a byte boundary.
  bool last = false;
  std::vector<std::uint8_t> out;
  std::uint32_t crc = 0;
  bool compressed = false;
  bool failed = false;  ///< no memory for deflate
  /// While handed in through DeflatePool::submit.
  Pipeline::Ticket ticket;
};

class Compressor;

/// Compresses blocks as they are handed in, on a pipeline of worker threads, or, with one
/// thread (or when no thread can be started), at once on the caller's thread. A block
/// given whole (no dictionary, `last`) comes out as the one raw deflate stream of its
/// bytes. Blocks handed in `first` are compressed before all the others not started yet
/// (the blocks of the file being written go ahead of the tables read ahead, which fill
/// the threads while a file's last blocks leave some idle). A block must outlive the
/// pool, or be withdrawn; blocks handed in and not started when the pool ends are left
/// uncompressed.
class DeflatePool {
 public:
  /// `may_allocate` is asked before each allocation of deflate's memory, from any thread.
  DeflatePool(int level, unsigned threads, std::function<bool()> may_allocate);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  void submit(DeflateBlock& b, bool first = false);
  /// Waits until `b`, handed in before, is compressed.
  void wait(const DeflateBlock& b);
  /// Takes `b`, handed in before, back: out of the queue when no thread has started it,
  /// otherwise once it is compressed. The pool holds no reference to it afterwards.
  void withdraw(DeflateBlock& b);
  /// Blocks handed in that no thread has started.
  std::size_t waiting() { return pipeline_.waiting(); }
  /// The threads that compress (1: the caller's own).
  std::size_t threads() const { return pipeline_.slots(); }

  /// The pipeline the blocks are compressed on, for work handed in through an InOrder
  /// window: compress() is the work on each block.
  Pipeline& pipeline() { return pipeline_; }
  /// Compresses `b` with the compressor of `worker`; b.failed tells whether it failed.
  void compress(DeflateBlock& b, std::size_t worker);

 private:
  int level_;
  std::function<bool()> may_allocate_;
  std::vector<std::unique_ptr<Compressor>> compressors_;  // one per worker, made at need
  Pipeline pipeline_;  // ends first: no job runs once the compressors go
};

/// Reads `source` from its current position to its end and deflates it in blocks. At most
/// 2 x threads + 2 blocks are held at a time, whatever the file's size: two per thread
/// handed to the compressors or waiting to be written, the next one to hand over, and the
/// one read after it to learn whether that one is the last.
BlockDeflateResult block_deflate(platform::File& source, const BlockDeflateJob& job);

}  // namespace archive

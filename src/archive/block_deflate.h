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
#include <span>

#include "platform/platform.h"

namespace archive {

/// Bytes of input per block.
constexpr std::size_t kDeflateBlock = 256 * 1024;
/// Files of at least this many bytes are worth cutting into blocks.
constexpr std::uint64_t kBlockDeflateFrom = 2 * kDeflateBlock;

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
  /// Asked before each allocation of deflate's memory, from any thread (tests make it
  /// fail); empty: always allowed.
  std::function<bool()> may_allocate;
};

/// Reads `source` from its current position to its end and deflates it in blocks. At most
/// 2 x threads + 2 blocks are held at a time, whatever the file's size: two per thread
/// handed to the compressors or waiting to be written, the next one to hand over, and the
/// one read after it to learn whether that one is the last.
BlockDeflateResult block_deflate(platform::File& source, const BlockDeflateJob& job);

}  // namespace archive

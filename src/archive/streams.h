// What every part of the archive code reads files and runs deflate with: one raw deflate
// or inflate stream, and the program's one read of a given number of bytes.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/file_read.h"
#include "platform/platform.h"

namespace archive {

/// A raw deflate or inflate stream (no zlib or gzip wrapper around it), ended on
/// destruction.
class ZStream {
 public:
  /// What a deflate stream needs: its level (1-9), and, when not null, a question asked
  /// before each allocation of its memory (false makes the allocation fail). The question
  /// must outlive the stream.
  struct Deflate {
    int level = 8;
    const std::function<bool()>* may_allocate = nullptr;
  };
  /// A deflate stream.
  explicit ZStream(const Deflate& deflate);
  /// An inflate stream.
  ZStream();
  ~ZStream();
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;

  /// False when zlib could not set the stream up (no memory): nothing else may be used.
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool inflating_ = false;
  bool ok_ = false;
};

using common::read_fully;
using common::read_up_to;

}  // namespace archive

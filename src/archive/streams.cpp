/*
 * Sets up and ends raw zlib deflate or inflate streams. A deflate stream given an allocation
 * question has zlib's memory come from allocate(), which asks it before each calloc.
 */
#include "archive/streams.h"

#include <cstdlib>

namespace archive {
namespace {

// zlib's memory, each allocation first asked of the stream's question.
voidpf allocate(voidpf opaque, uInt items, uInt size) {
  const auto* may_allocate = static_cast<const std::function<bool()>*>(opaque);
  if (*may_allocate && !(*may_allocate)()) return Z_NULL;
  return std::calloc(items, size);
}
void release(voidpf, voidpf address) { std::free(address); }

}  // namespace

ZStream::ZStream(const Deflate& deflate) {
  if (deflate.may_allocate) {
    stream_.zalloc = allocate;
    stream_.zfree = release;
    stream_.opaque = const_cast<std::function<bool()>*>(deflate.may_allocate);
  }
  // -MAX_WBITS picks raw deflate with the largest window. 8 is zlib's default memory level.
  ok_ = deflateInit2(&stream_, deflate.level, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) == Z_OK;
}

ZStream::ZStream() : inflating_(true) { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }

ZStream::~ZStream() {
  // A stream whose init failed was never set up, so it is not ended.
  if (!ok_) return;
  if (inflating_)
    inflateEnd(&stream_);
  else
    deflateEnd(&stream_);
}

}  // namespace archive

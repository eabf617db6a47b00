#include "archive/zip_writer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <vector>

#include "archive/block_deflate.h"
#include "archive/streams.h"
#include "archive/zip_format.h"
#include "archive/zip_reader.h"
#include "common/bytes.h"
#include "common/helpers.h"

namespace archive {
namespace {

using platform::File;
using platform::OpenMode;
using platform::OsError;
namespace zip = archive::zip;

constexpr std::size_t kBlock = 65536;  // read and write unit
constexpr int kReadTries = 3;          // reads of a file that changes while it is read

bool write_bytes(File& f, std::span<const std::uint8_t> bytes) {
  return bytes.empty() || !f.write(bytes.data(), bytes.size());
}

// How writing one entry ended.
enum class Outcome {
  Added,    // entry written; the central directory is still to be written
  Skipped,  // not added (the source could not be read, or is too large for the format)
  Failed,   // writing the archive failed
};

// An outcome with the reason behind it.
struct Step {
  Outcome outcome = Outcome::Added;
  NotAdded why = NotAdded::None;
  int os_error = 0;
};

Step skipped(NotAdded why, int os_error = 0) { return {Outcome::Skipped, why, os_error}; }
Step failed(platform::OsError e) { return {Outcome::Failed, NotAdded::WriteError, e.code}; }

// Whether the file's length or time changed between two looks at it.
bool changed(const platform::FileInfo& before, const platform::FileInfo& after) {
  const platform::DateTime& a = before.modified;
  const platform::DateTime& b = after.modified;
  return before.size != after.size || a.year != b.year || a.month != b.month ||
         a.day != b.day || a.hour != b.hour || a.minute != b.minute || a.second != b.second;
}

// Writes one entry (local header, encryption header, data, data descriptor) at the
// archive's position `start`, then puts the final CRC-32 and sizes into the local header.
class EntryWriter {
 public:
  /// `in` and `out`: buffers of kBlock bytes, the writer's own, reused from entry to entry.
  EntryWriter(File& zip_file, std::uint64_t start, const AddOptions& o, std::string_view path,
              std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out)
      : zip_(zip_file), start_(start), o_(o), path_(path), in_(in), out_(out) {}

  /// Writes `entry` (its name and time set) with the data of `source`, `source_length`
  /// bytes long when it was opened, or with the table read ahead (o.ahead; `source` is
  /// then not used). On Added, `entry` is complete and end() is where the central
  /// directory goes. Data of another length than that is Skipped as Changed.
  Step write(File* source, std::uint64_t source_length, zip::Entry& entry) {
    const bool stored = o_.level == 0 || source_length < zip::kStoreBelow;
    const bool encrypted = !o_.password.empty() && source_length > 0;
    entry.method = stored ? zip::kMethodStored : zip::kMethodDeflated;
    entry.flags = zip::general_flags(entry.method, o_.level, encrypted);
    entry.offset = static_cast<std::uint32_t>(start_);
    if (encrypted) keys_.emplace(o_.password);
    if (o_.sight) o_.sight->start(source_length);

    pos_ = start_;
    if (o_.ahead)
      if (const std::optional<Step> s = write_whole(*o_.ahead, entry, encrypted)) return *s;
    if (const platform::OsError e = zip_.seek(start_)) return failed(e);
    if (const Step s = put(zip::local_header(entry)); s.outcome != Outcome::Added) return s;
    if (encrypted) {
      if (const Step s = put_encryption_header(entry); s.outcome != Outcome::Added) return s;
    }
    Data data;
    const Step s = o_.ahead ? write_ahead(*o_.ahead, data)
                   : !stored && source_length >= kBlockDeflateFrom
                       ? write_blocks(*source, source_length, data)
                   : stored ? write_stored(*source, source_length, data)
                            : write_deflated(*source, source_length, data);
    if (s.outcome != Outcome::Added) return s;
    if (data.size != source_length) return skipped(NotAdded::Changed);
    return finish(entry, encrypted, data);
  }

  std::uint64_t end() const { return pos_; }

 private:
  // The file's data as read: its CRC-32 and length.
  struct Data {
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0;
  };

  // The encryption header, encrypted: the first bytes the keys encrypt.
  std::array<std::uint8_t, zip::kEncryptionHeaderSize> encryption_header(const zip::Entry& entry) {
    std::array<std::uint8_t, zip::kEncryptionHeaderSize> header{};
    (o_.random ? o_.random : system_random())(std::span(header).first(10));
    header[10] = static_cast<std::uint8_t>(entry.dos_time);
    header[11] = static_cast<std::uint8_t>(entry.dos_time >> 8);  // the check byte
    keys_->encrypt(header);
    return header;
  }

  Step put_encryption_header(const zip::Entry& entry) {
    data_size_ = zip::kEncryptionHeaderSize;
    return put(encryption_header(entry));
  }

  // A table read and deflated ahead whose whole entry fits the write buffer and the
  // archive's 32-bit offsets: its local header with the final values, encryption header,
  // data and data descriptor, the bytes the other way ends with, written at once. Nothing
  // when it does not fit: the entry is then written the other way.
  std::optional<Step> write_whole(const TableAhead& t, zip::Entry& entry, bool encrypted) {
    const std::size_t secured = encrypted ? zip::kEncryptionHeaderSize : 0;
    const std::uint64_t compressed = secured + t.block.out.size();
    zip::Entry final_entry = entry;
    final_entry.crc = t.block.crc;
    final_entry.size = static_cast<std::uint32_t>(t.block.in.size());
    final_entry.compressed_size = static_cast<std::uint32_t>(compressed);
    const std::vector<std::uint8_t> header = zip::local_header(final_entry);
    const std::uint64_t length =
        header.size() + compressed + (encrypted ? zip::kDataDescriptorSize : 0);
    if (length > out_.size() || start_ + length > zip::kMax32) return std::nullopt;

    std::uint8_t* at = std::copy(header.begin(), header.end(), out_.data());
    if (encrypted) {
      const auto secure = encryption_header(final_entry);
      at = std::copy(secure.begin(), secure.end(), at);
    }
    std::uint8_t* data = at;
    at = std::copy(t.block.out.begin(), t.block.out.end(), at);
    if (keys_) keys_->encrypt(std::span(data, t.block.out.size()));
    if (encrypted) {
      const std::vector<std::uint8_t> descriptor = zip::data_descriptor(final_entry);
      at = std::copy(descriptor.begin(), descriptor.end(), at);
    }
    if (const platform::OsError e = zip_.seek(start_)) return failed(e);
    if (const Step s = put(std::span<const std::uint8_t>(out_.data(), length));
        s.outcome != Outcome::Added)
      return s;
    data_size_ = compressed;
    entry = final_entry;
    if (o_.sight) o_.sight->bytes(t.block.in);
    if (o_.progress.bytes) o_.progress.bytes(path_, final_entry.size, final_entry.size);
    return Step{};
  }

  // Reads the file block by block to its end, handing each block to `use`. More bytes
  // than the length at open end the reading: the file changed meanwhile.
  template <typename Use>
  Step read_blocks(File& source, std::uint64_t source_length, Data& data, Use use) {
    std::vector<std::uint8_t>& in = in_;
    while (true) {
      std::size_t got = 0;
      if (const platform::OsError e = read_up_to(source, in.data(), kBlock, got))
        return skipped(NotAdded::ReadError, e.code);
      if (got == 0) return {};
      data.size += got;
      if (data.size > source_length) return skipped(NotAdded::Changed);
      data.crc = crc32(data.crc, in.data(), static_cast<uInt>(got));
      if (o_.sight) o_.sight->bytes(std::span(in.data(), got));
      if (const Step s = use(in.data(), got); s.outcome != Outcome::Added) return s;
      if (o_.progress.bytes) o_.progress.bytes(path_, data.size, source_length);
    }
  }

  Step write_stored(File& source, std::uint64_t source_length, Data& data) {
    return read_blocks(source, source_length, data,
                       [this](std::uint8_t* bytes, std::size_t n) { return emit(bytes, n); });
  }

  Step write_deflated(File& source, std::uint64_t source_length, Data& data) {
    ZStream deflater(ZStream::Deflate{std::clamp(o_.level, 1, 9), &o_.may_allocate});
    if (!deflater.ok()) return skipped(NotAdded::NoMemory);
    z_stream& s = deflater.stream();
    std::vector<std::uint8_t>& out = out_;
    s.next_out = out.data();
    s.avail_out = kBlock;
    const Step read = read_blocks(source, source_length, data,
                                  [&](std::uint8_t* bytes, std::size_t n) -> Step {
      s.next_in = bytes;
      s.avail_in = static_cast<uInt>(n);
      while (s.avail_in > 0) {
        if (deflate(&s, Z_NO_FLUSH) == Z_STREAM_ERROR) return skipped(NotAdded::ReadError);
        if (s.avail_out == 0) {
          if (const Step e = emit(out.data(), kBlock); e.outcome != Outcome::Added) return e;
          s.next_out = out.data();
          s.avail_out = kBlock;
        }
      }
      return {};
    });
    if (read.outcome != Outcome::Added) return read;
    while (true) {
      const int r = deflate(&s, Z_FINISH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return skipped(NotAdded::ReadError);
      if (const Step e = emit(out.data(), kBlock - s.avail_out); e.outcome != Outcome::Added)
        return e;
      s.next_out = out.data();
      s.avail_out = kBlock;
      if (r == Z_STREAM_END) return {};
    }
  }

  // The data of the table read and deflated ahead.
  Step write_ahead(const TableAhead& t, Data& data) {
    std::vector<std::uint8_t>& piece = out_;  // encrypted in place
    for (std::size_t at = 0; at < t.block.out.size(); at += kBlock) {
      const std::size_t n = std::min(kBlock, t.block.out.size() - at);
      std::copy_n(t.block.out.begin() + static_cast<std::ptrdiff_t>(at), n, piece.begin());
      if (const Step e = emit(piece.data(), n); e.outcome != Outcome::Added) return e;
    }
    data.crc = t.block.crc;
    data.size = t.block.in.size();
    if (o_.sight) o_.sight->bytes(t.block.in);
    if (o_.progress.bytes) o_.progress.bytes(path_, data.size, data.size);
    return {};
  }

  // The large file's data, deflated in blocks on o.threads threads.
  Step write_blocks(File& source, std::uint64_t source_length, Data& data) {
    Step written;  // how the last write of the stream went
    BlockDeflateJob job;
    job.level = std::clamp(o_.level, 1, 9);
    job.threads = o_.threads;
    job.max_size = source_length;
    job.may_allocate = o_.may_allocate;
    job.pool = o_.pool;
    job.sink = [&](std::span<std::uint8_t> piece) {
      written = emit(piece.data(), piece.size());
      return written.outcome == Outcome::Added;
    };
    if (o_.sight)
      job.seen = [this](std::span<const std::uint8_t> b) { o_.sight->bytes(b); };
    job.done = [&](std::uint64_t done) {
      if (o_.progress.bytes) o_.progress.bytes(path_, done, source_length);
    };
    const BlockDeflateResult r = block_deflate(source, job);
    switch (r.end) {
      case BlockDeflateResult::End::Done: break;
      case BlockDeflateResult::End::Stopped: return written;
      case BlockDeflateResult::End::ReadError: return skipped(NotAdded::ReadError, r.error.code);
      case BlockDeflateResult::End::TooLarge: return skipped(NotAdded::Changed);
      case BlockDeflateResult::End::NoMemory: return skipped(NotAdded::NoMemory);
    }
    data.crc = r.crc;
    data.size = r.size;
    return {};
  }

  // After the data: the data descriptor, and the final values in the local header.
  Step finish(zip::Entry& entry, bool encrypted, const Data& data) {
    entry.crc = static_cast<std::uint32_t>(data.crc);
    entry.size = static_cast<std::uint32_t>(data.size);
    entry.compressed_size = static_cast<std::uint32_t>(data_size_);
    if (encrypted) {
      if (const Step s = put(zip::data_descriptor(entry)); s.outcome != Outcome::Added)
        return s;
    }
    const std::uint64_t end = pos_;
    if (end > zip::kMax32) return skipped(NotAdded::ArchiveTooLarge);
    if (const platform::OsError e = zip_.seek(start_)) return failed(e);
    if (const Step s = put(zip::local_header(entry)); s.outcome != Outcome::Added) return s;
    if (const platform::OsError e = zip_.seek(end)) return failed(e);
    pos_ = end;
    return {};
  }

  Step put(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) {
      if (const platform::OsError e = zip_.write(bytes.data(), bytes.size())) return failed(e);
    }
    pos_ += bytes.size();
    return {};
  }

  // Writes entry data, encrypted when the entry is; Skipped when the entry would outgrow
  // the 32-bit fields.
  Step emit(std::uint8_t* data, std::size_t n) {
    if (n == 0) return {};
    data_size_ += n;
    if (data_size_ > zip::kMax32) return skipped(NotAdded::TooLarge);
    if (pos_ + n > zip::kMax32) return skipped(NotAdded::ArchiveTooLarge);
    if (keys_) keys_->encrypt(std::span(data, n));
    return put(std::span<const std::uint8_t>(data, n));
  }

  File& zip_;
  std::uint64_t start_;
  const AddOptions& o_;
  std::string_view path_;
  std::vector<std::uint8_t>& in_;
  std::vector<std::uint8_t>& out_;
  std::uint64_t pos_ = 0;
  std::uint64_t data_size_ = 0;  // compressed data, with the encryption header
  std::optional<zip::PkwareKeys> keys_;
};

// Where a new entry goes, and the entries before it.
struct Before {
  std::uint64_t at = 0;
  std::size_t count = 0;
  std::uint64_t start() const { return at; }
  std::size_t entries() const { return count; }
};

// How writing one entry went. On Added, `entry` is complete and `end` is where the
// central directory goes.
struct EntryWritten {
  Step step = skipped(NotAdded::Missing);
  zip::Entry entry;
  std::uint64_t end = 0;
  bool touched = false;  // whether any byte of the archive was written
};

// A file opened to be read: its length and time at the first look, and its length once
// open; or why it cannot be read (file null).
struct Opening {
  platform::FileInfo at_open;
  std::unique_ptr<File> file;
  std::uint64_t length = 0;
  NotAdded why = NotAdded::None;
  int os_error = 0;
};

// `known`: the file's length and time as just looked at, taken as those at the first look.
Opening open_source(platform::Files& files, std::string_view file,
                    const platform::FileInfo* known = nullptr) {
  Opening op;
  const auto not_added = [&](NotAdded why, int os_error) {
    op.file.reset();
    op.why = why;
    op.os_error = os_error;
    return std::move(op);
  };
  if (known) op.at_open = *known;
  else if (const platform::OsError e = files.info(file, op.at_open))
    return not_added(NotAdded::Missing, e.code);
  platform::Opened source = files.open(file, OpenMode::ReadRegular);
  if (!source.file) {
    if (source.error.code == platform::kStoppedOnSymlink)
      return not_added(NotAdded::Link, source.error.code);
    return not_added(NotAdded::Unreadable, source.error.code);
  }
  op.file = std::move(source.file);
  if (const platform::OsError e = op.file->length(op.length))
    return not_added(NotAdded::Unreadable, e.code);
  return op;
}

// Why a name that is no regular file (nor a link to one) is not added.
NotAdded not_a_file(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::Link: return NotAdded::Link;
    case platform::EntryKind::Folder: return NotAdded::Folder;
    case platform::EntryKind::Pipe: return NotAdded::Pipe;
    case platform::EntryKind::Device: return NotAdded::Device;
    case platform::EntryKind::Other: return NotAdded::NotAFile;
    case platform::EntryKind::Missing:
    case platform::EntryKind::File: break;  // gone meanwhile, or a backend that cannot tell
  }
  return NotAdded::Missing;
}

// Reads and writes the entry for `file` once (with the table read ahead, when there is
// one); Skipped without touching the archive when the file cannot be added at all.
EntryWritten write_entry(platform::Files& files, File& zip_file, const Before& before,
                         std::string_view file, const AddOptions& o,
                         std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  EntryWritten w;
  w.end = before.start();
  const auto not_added = [&](NotAdded why, int os_error = 0) {
    w.step = skipped(why, os_error);
    return w;
  };
  Opening op;
  if (o.ahead) {
    if (o.ahead->why != NotAdded::None) return not_added(o.ahead->why, o.ahead->os_error);
    if (o.ahead->block.failed) return not_added(NotAdded::NoMemory);
    op.at_open = o.ahead->at_open;
    op.length = o.ahead->block.in.size();
  } else {
    op = open_source(files, file);
    if (op.why != NotAdded::None) return not_added(op.why, op.os_error);
  }
  w.entry.dos_time = zip::dos_time(op.at_open.modified);
  w.entry.dos_date = zip::dos_date(op.at_open.modified);
  w.entry.name = zip::entry_name(file, o.keep_path, o.keep_drive);
  if (op.length > zip::kMax32) return not_added(NotAdded::TooLarge);
  if (w.entry.name.size() > 0xFFFF) return not_added(NotAdded::NameTooLong);
  if (before.entries() >= zip::kMaxEntries) return not_added(NotAdded::ArchiveFull);
  if (before.start() > zip::kMax32) return not_added(NotAdded::ArchiveTooLarge);
  w.touched = true;
  EntryWriter writer(zip_file, before.start(), o, file, in, out);
  w.step = writer.write(op.file.get(), op.length, w.entry);
  w.end = writer.end();
  // A table read ahead was looked at again after its reading.
  if (w.step.outcome != Outcome::Added || o.ahead) return w;
  // The length and time once more (a change between the first look and the open shows
  // here too): a table written to while it was read is torn.
  platform::FileInfo after;
  if (files.info(file, after) || changed(op.at_open, after))
    w.step = skipped(NotAdded::Changed);
  return w;
}

// Writes the entry for `file`, reading the file again when it changed while it was read
// (a table read ahead was read again there).
EntryWritten add_entry(platform::Files& files, File& zip_file, const Before& before,
                       std::string_view file, const AddOptions& o,
                       std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  EntryWritten w;
  for (int tries = 0; tries < kReadTries; ++tries) {
    const bool touched = w.touched;
    w = write_entry(files, zip_file, before, file, o, in, out);
    w.touched = w.touched || touched;
    if (w.step.why != NotAdded::Changed) break;
  }
  return w;
}

}  // namespace

std::string_view not_added_text(NotAdded reason) {
  switch (reason) {
    case NotAdded::None: return "added";
    case NotAdded::Missing: return "not found";
    case NotAdded::IsArchive: return "the archive itself";
    case NotAdded::Link: return common::not_a_file_text(platform::EntryKind::Link);
    case NotAdded::Folder: return common::not_a_file_text(platform::EntryKind::Folder);
    case NotAdded::Pipe: return common::not_a_file_text(platform::EntryKind::Pipe);
    case NotAdded::Device: return common::not_a_file_text(platform::EntryKind::Device);
    case NotAdded::NotAFile: return common::not_a_file_text(platform::EntryKind::Other);
    case NotAdded::Unreadable: return "cannot be opened for reading";
    case NotAdded::TooLarge: return "4 GiB or larger";
    case NotAdded::NameTooLong: return "a name the archive cannot hold";
    case NotAdded::ArchiveFull: return "archive full";
    case NotAdded::ArchiveTooLarge: return "archive would reach 4 GiB";
    case NotAdded::ReadError: return "read error";
    case NotAdded::NoMemory: return "not enough memory to compress it";
    case NotAdded::Changed: return "changed while being read";
    case NotAdded::WriteError: return "the archive cannot be written";
    case NotAdded::ArchiveUnusable: return "the archive cannot be opened or created";
  }
  return "not added";
}

RandomBytes system_random() {
  return [](std::span<std::uint8_t> out) {
    std::random_device device;
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(device());
  };
}

std::unique_ptr<TableAhead> read_ahead(platform::Files& files, std::string_view file,
                                       const AddOptions& o) {
  // Which way the call would take is told by the length; it is told again once open.
  const auto deflated_whole = [&](std::uint64_t length) {
    return o.level != 0 && length >= zip::kStoreBelow && length < kBlockDeflateFrom;
  };
  platform::FileInfo first;
  if (files.info(file, first) || !deflated_whole(first.size)) return nullptr;
  auto t = std::make_unique<TableAhead>();
  try {
    for (int tries = 0; tries < kReadTries; ++tries) {
      Opening op = open_source(files, file, tries == 0 ? &first : nullptr);
      if (op.why != NotAdded::None) {
        t->why = op.why;
        t->os_error = op.os_error;
        return t;
      }
      if (!deflated_whole(op.length)) return nullptr;
      t->at_open = op.at_open;
      // Read as the call reads, a block at a time; one byte more than the length at open
      // shows a file that grew.
      std::vector<std::uint8_t>& in = t->block.in;
      in.resize(op.length + 1);
      std::size_t got = 0;
      while (got < in.size()) {
        const std::size_t want = std::min(kBlock, in.size() - got);
        std::size_t n = 0;
        if (const platform::OsError e = read_up_to(*op.file, in.data() + got, want, n)) {
          t->why = NotAdded::ReadError;
          t->os_error = e.code;
          return t;
        }
        got += n;
        if (n < want) break;  // the file ends there
      }
      op.file.reset();
      platform::FileInfo after;
      if (got == op.length && !files.info(file, after) && !changed(op.at_open, after)) {
        in.resize(got);
        t->block.last = true;
        t->why = NotAdded::None;
        return t;
      }
      t->why = NotAdded::Changed;
    }
    t->block.in = {};
  } catch (const std::bad_alloc&) {
    t->block.in = {};
    t->why = NotAdded::NoMemory;
  }
  return t;
}

ArchiveWriter::ArchiveWriter(platform::Files& files, std::string_view archive, bool overwrite,
                             std::string_view from)
    : files_(files), name_(archive), upper_name_(common::upper(archive)) {
  if (!from.empty()) {
    copy_entries(from);
    return;
  }
  if (!overwrite) {
    platform::Opened opened = files.open(archive, OpenMode::Exclusive);
    if (opened.file) {
      Directory old;
      if (!read_directory(*opened.file, old)) {
        failure_ = {NotAdded::ArchiveUnusable};
        return;
      }
      file_ = std::move(opened.file);
      end_ = old.end.central_offset;
      found_at_ = end_;
      count_ = old.end.entries;
      found_ = old.central.size();
      central_ = std::move(old.central);
      found_end_ = std::move(old.end_bytes);
      return;
    }
    if (opened.error.code != platform::kFileNotFound) {
      failure_ = {NotAdded::ArchiveUnusable, opened.error.code};
      return;
    }
  }
  // Made new: whatever stands under the name (a link planted there included) is removed,
  // never opened through.
  platform::Opened opened = files.open(archive, OpenMode::CreateNew);
  if (!opened.file) {
    failure_ = {NotAdded::ArchiveUnusable, opened.error.code};
    return;
  }
  file_ = std::move(opened.file);
  created_ = true;
}

ArchiveWriter::~ArchiveWriter() = default;

void ArchiveWriter::copy_entries(std::string_view from) {
  platform::Opened source = files_.open(from, OpenMode::Read);
  Directory old;
  if (!source.file && source.error.code != platform::kFileNotFound) {
    failure_ = {NotAdded::ArchiveUnusable, source.error.code};
    return;
  }
  if (source.file && !read_directory(*source.file, old)) {
    failure_ = {NotAdded::ArchiveUnusable};
    return;
  }
  platform::Opened made = files_.open(name_, OpenMode::CreateNew);
  if (!made.file) {
    failure_ = {NotAdded::ArchiveUnusable, made.error.code};
    return;
  }
  if (!source.file) {
    file_ = std::move(made.file);
    created_ = true;
    return;
  }
  // The entries' bytes, all that comes before the directory.
  std::vector<std::uint8_t> block(kBlock);
  platform::OsError e = source.file->seek(0);
  for (std::uint64_t done = 0; !e && done < old.end.central_offset;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, old.end.central_offset - done));
    if (!read_fully(*source.file, block.data(), n)) e = {platform::kReadFault};
    if (!e) e = made.file->write(block.data(), n);
    done += n;
  }
  if (e) {
    made.file.reset();
    files_.remove(name_);
    failure_ = {NotAdded::ArchiveUnusable, e.code};
    return;
  }
  file_ = std::move(made.file);
  end_ = found_at_ = old.end.central_offset;
  count_ = old.end.entries;
  found_ = old.central.size();
  central_ = std::move(old.central);
  found_end_ = std::move(old.end_bytes);
}

void ArchiveWriter::reserve(std::size_t entries, std::size_t name_bytes) {
  const std::size_t bytes = entries * zip::kCentralHeaderSize + name_bytes;
  if (bytes <= zip::kMax32) central_.reserve(central_.size() + bytes);
  added_.reserve(added_.size() + entries);
}

void ArchiveWriter::drop_last() {
  if (added_.empty()) return;
  const std::size_t at = added_.back();
  added_.pop_back();
  end_ = common::get32(central_, at + 42);  // the entry's local header offset
  central_.resize(at);
  --count_;
}

AddResult ArchiveWriter::add(std::string_view file, const AddOptions& o) {
  if (!file_) return failure_;
  const Before before{end_, count_};
  EntryWritten w;
  // A table read ahead was a regular file, opened as one, when it was read.
  const bool read_whole = o.ahead && o.ahead->why == NotAdded::None;
  if (common::upper(file) == upper_name_) {
    w.step = skipped(NotAdded::IsArchive);
  } else if (read_whole || files_.exists_file(file)) {
    if (in_.empty()) {
      in_.resize(kBlock);
      out_.resize(kBlock);
    }
    w = add_entry(files_, *file_, before, file, o, in_, out_);
  } else {
    w.step = skipped(not_a_file(files_.kind(file)));
  }
  touched_ = touched_ || w.touched;
  if (w.step.outcome != Outcome::Added) return {w.step.why, w.step.os_error};
  const std::vector<std::uint8_t> header = zip::central_header(w.entry);
  if (central_.size() + header.size() > zip::kMax32) return {NotAdded::ArchiveTooLarge};
  added_.push_back(static_cast<std::uint32_t>(central_.size()));
  central_.insert(central_.end(), header.begin(), header.end());
  ++count_;
  end_ = w.end;
  AddResult added;
  const bool encrypted = (w.entry.flags & zip::kFlagEncrypted) != 0;
  added.size = w.entry.size;
  added.deflated = w.entry.compressed_size - (encrypted ? zip::kEncryptionHeaderSize : 0);
  return added;
}

platform::OsError ArchiveWriter::close() {
  if (!file_) return {};
  File& f = *file_;
  const auto end_rec = zip::end_record(count_, static_cast<std::uint32_t>(central_.size()),
                                       static_cast<std::uint32_t>(end_));
  platform::OsError e = f.seek(end_);
  if (!e && !central_.empty()) e = f.write(central_.data(), central_.size());
  if (!e) e = f.write(end_rec.data(), end_rec.size());
  if (!e) e = f.truncate();
  return e;
}

bool ArchiveWriter::restore() {
  if (!file_) return true;
  File& f = *file_;
  if (created_) {
    if (!f.seek(0) && !f.truncate() && write_bytes(f, zip::end_record(0, 0, 0))) return true;
    file_.reset();
    files_.remove(name_);
    return false;
  }
  const std::span<const std::uint8_t> found(central_.data(), found_);
  return !f.seek(found_at_) && write_bytes(f, found) && write_bytes(f, found_end_) &&
         !f.truncate();
}

AddResult ZIP_ADD_FILE(platform::Files& files, std::string_view archive, std::string_view file,
                       const AddOptions& o) {
  if (o.progress.start) o.progress.start(file);
  ArchiveWriter writer(files, archive, o.overwrite);
  if (!writer.open()) return writer.failure();
  const AddResult result = writer.add(file, o);
  if (!result) {
    writer.restore();
    return result;
  }
  // An entry given up part-way may have overwritten the old central directory.
  if (!result.added() && !writer.created()) {
    if (!writer.touched() || writer.restore()) return result;
    return {NotAdded::WriteError};
  }
  if (const platform::OsError e = writer.close()) {
    writer.restore();
    return {NotAdded::WriteError, e.code};
  }
  return result;
}

}  // namespace archive

#include "archive/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "archive/block_deflate.h"
#include "archive/zip_format.h"
#include "archive/zip_reader.h"
#include "common/helpers.h"

namespace archive {
namespace {

using platform::File;
using platform::OpenMode;
using platform::OsError;
namespace zip = archive::zip;

constexpr std::size_t kBlock = 65536;  // read and write unit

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

// A raw deflate stream, ended on destruction.
class Deflater {
 public:
  explicit Deflater(int level) {
    ok_ = deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Writes one entry (local header, encryption header, data, data descriptor) at the
// archive's current position `start`, then puts the final CRC-32 and sizes into the local
// header. On Added, `entry` is complete and `end` is where the central directory goes.
class EntryWriter {
 public:
  EntryWriter(File& zip_file, std::uint64_t start) : zip_(zip_file), start_(start) {}

  Step write(File& source, std::uint64_t source_length, zip::Entry& entry,
             std::string_view path, const AddOptions& o, std::uint64_t& end) {
    const int level = o.level;
    const std::string_view password = o.password;
    const bool stored = level == 0 || source_length < zip::kStoreBelow;
    const bool encrypted = !password.empty() && source_length > 0;
    entry.method = stored ? zip::kMethodStored : zip::kMethodDeflated;
    entry.flags = zip::general_flags(entry.method, level, encrypted);
    entry.offset = static_cast<std::uint32_t>(start_);
    if (encrypted) keys_.emplace(password);

    pos_ = start_;
    if (const platform::OsError e = zip_.seek(start_)) return failed(e);
    if (const Step s = put(zip::local_header(entry)); s.outcome != Outcome::Added) return s;
    if (encrypted) {
      std::array<std::uint8_t, zip::kEncryptionHeaderSize> header{};
      (o.random ? o.random : system_random())(std::span(header).first(10));
      header[10] = static_cast<std::uint8_t>(entry.dos_time);
      header[11] = static_cast<std::uint8_t>(entry.dos_time >> 8);  // the check byte
      keys_->encrypt(header);
      if (const Step s = put(header); s.outcome != Outcome::Added) return s;
      data_size_ = zip::kEncryptionHeaderSize;
    }

    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0;
    if (!stored && source_length >= kBlockDeflateFrom) {
      if (const Step s = write_blocks(source, source_length, path, o, crc, size);
          s.outcome != Outcome::Added)
        return s;
      return finish(entry, encrypted, crc, size, end);
    }

    std::vector<std::uint8_t> in(kBlock), out(kBlock);
    std::optional<Deflater> deflater;
    if (!stored) {
      deflater.emplace(std::clamp(level, 1, 9));
      if (!deflater->ok()) return skipped(NotAdded::ReadError);
      deflater->stream().next_out = out.data();
      deflater->stream().avail_out = kBlock;
    }
    while (true) {
      std::size_t got = 0;
      if (const platform::OsError e = source.read(in.data(), kBlock, got))
        return skipped(NotAdded::ReadError, e.code);
      if (got == 0) break;
      size += got;
      if (size > zip::kMax32) return skipped(NotAdded::TooLarge);  // it grew meanwhile
      crc = crc32(crc, in.data(), static_cast<uInt>(got));
      if (stored) {
        if (const Step s = emit(in.data(), got); s.outcome != Outcome::Added) return s;
      } else {
        z_stream& s = deflater->stream();
        s.next_in = in.data();
        s.avail_in = static_cast<uInt>(got);
        while (s.avail_in > 0) {
          if (deflate(&s, Z_NO_FLUSH) == Z_STREAM_ERROR) return skipped(NotAdded::ReadError);
          if (s.avail_out == 0) {
            if (const Step e = emit(out.data(), kBlock); e.outcome != Outcome::Added) return e;
            s.next_out = out.data();
            s.avail_out = kBlock;
          }
        }
      }
      if (o.progress.bytes) o.progress.bytes(path, size, source_length);
    }
    if (!stored) {
      z_stream& s = deflater->stream();
      while (true) {
        const int r = deflate(&s, Z_FINISH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
          return skipped(NotAdded::ReadError);
        if (const Step e = emit(out.data(), kBlock - s.avail_out); e.outcome != Outcome::Added)
          return e;
        s.next_out = out.data();
        s.avail_out = kBlock;
        if (r == Z_STREAM_END) break;
      }
    }
    return finish(entry, encrypted, crc, size, end);
  }

 private:
  // The large file's data, deflated in blocks on o.threads threads.
  Step write_blocks(File& source, std::uint64_t source_length, std::string_view path,
                    const AddOptions& o, uLong& crc, std::uint64_t& size) {
    Step written;  // how the last write of the stream went
    BlockDeflateJob job;
    job.level = std::clamp(o.level, 1, 9);
    job.threads = o.threads;
    job.max_size = zip::kMax32;
    job.may_allocate = o.may_allocate;
    job.sink = [&](std::span<std::uint8_t> piece) {
      written = emit(piece.data(), piece.size());
      return written.outcome == Outcome::Added;
    };
    job.done = [&](std::uint64_t done) {
      if (o.progress.bytes) o.progress.bytes(path, done, source_length);
    };
    const BlockDeflateResult r = block_deflate(source, job);
    switch (r.end) {
      case BlockDeflateResult::End::Done: break;
      case BlockDeflateResult::End::Stopped: return written;
      case BlockDeflateResult::End::ReadError: return skipped(NotAdded::ReadError, r.error.code);
      case BlockDeflateResult::End::TooLarge: return skipped(NotAdded::TooLarge);
      case BlockDeflateResult::End::NoMemory: return skipped(NotAdded::NoMemory);
    }
    crc = r.crc;
    size = r.size;
    return {};
  }

  // After the data: the data descriptor, and the final values in the local header.
  Step finish(zip::Entry& entry, bool encrypted, uLong crc, std::uint64_t size,
              std::uint64_t& end) {
    entry.crc = static_cast<std::uint32_t>(crc);
    entry.size = static_cast<std::uint32_t>(size);
    entry.compressed_size = static_cast<std::uint32_t>(data_size_);
    if (encrypted) {
      if (const Step s = put(zip::data_descriptor(entry)); s.outcome != Outcome::Added)
        return s;
    }
    end = pos_;
    if (end > zip::kMax32) return skipped(NotAdded::ArchiveTooLarge);
    if (const platform::OsError e = zip_.seek(start_)) return failed(e);
    if (const Step s = put(zip::local_header(entry)); s.outcome != Outcome::Added) return s;
    if (const platform::OsError e = zip_.seek(end)) return failed(e);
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
  std::uint64_t pos_ = 0;
  std::uint64_t data_size_ = 0;  // compressed data, with the encryption header
  std::optional<zip::PkwareKeys> keys_;
};

// Prepares and writes the entry for `file`; Skipped without touching the archive when the
// file cannot be added at all.
Step add_entry(platform::Files& files, File& zip_file, std::uint64_t start,
               std::size_t entries, std::string_view file, const AddOptions& o,
               zip::Entry& entry, std::uint64_t& end, bool& touched) {
  platform::FileInfo info;
  if (const platform::OsError e = files.info(file, info))
    return skipped(NotAdded::Missing, e.code);
  entry.dos_time = zip::dos_time(info.modified);
  entry.dos_date = zip::dos_date(info.modified);
  entry.name = zip::entry_name(file, o.keep_path, o.keep_drive);
  platform::Opened source = files.open(file, OpenMode::ReadRegular);
  if (!source.file) {
    if (source.error.code == platform::kStoppedOnSymlink)
      return skipped(NotAdded::Link, source.error.code);
    return skipped(NotAdded::Unreadable, source.error.code);
  }
  std::uint64_t length = 0;
  if (const platform::OsError e = source.file->length(length))
    return skipped(NotAdded::Unreadable, e.code);
  if (length > zip::kMax32) return skipped(NotAdded::TooLarge);
  if (entry.name.size() > 0xFFFF) return skipped(NotAdded::NameTooLong);
  if (entries >= zip::kMaxEntries) return skipped(NotAdded::ArchiveFull);
  if (start > zip::kMax32) return skipped(NotAdded::ArchiveTooLarge);
  touched = true;
  return EntryWriter(zip_file, start).write(*source.file, length, entry, file, o, end);
}

}  // namespace

std::string_view not_added_text(NotAdded reason) {
  switch (reason) {
    case NotAdded::None: return "added";
    case NotAdded::Missing: return "not found";
    case NotAdded::IsArchive: return "the archive itself";
    case NotAdded::Link: return "a symbolic link, not followed";
    case NotAdded::Unreadable: return "cannot be opened for reading";
    case NotAdded::TooLarge: return "4 GiB or larger";
    case NotAdded::NameTooLong: return "a name the archive cannot hold";
    case NotAdded::ArchiveFull: return "archive full";
    case NotAdded::ArchiveTooLarge: return "archive would reach 4 GiB";
    case NotAdded::ReadError: return "read error";
    case NotAdded::NoMemory: return "not enough memory to compress it";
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

AddResult ZIP_ADD_FILE(platform::Files& files, std::string_view archive, std::string_view file,
                       const AddOptions& o) {
  if (o.progress.start) o.progress.start(file);

  // Open the archive: an existing one to append to, or a new one.
  std::unique_ptr<File> zip_file;
  Directory old;
  bool created = false;
  if (!o.overwrite) {
    platform::Opened opened = files.open(archive, OpenMode::Exclusive);
    if (opened.file) {
      if (!read_directory(*opened.file, old)) return {NotAdded::ArchiveUnusable};
      zip_file = std::move(opened.file);
    } else if (opened.error.code != platform::kFileNotFound) {
      return {NotAdded::ArchiveUnusable, opened.error.code};
    }
  }
  if (!zip_file) {
    platform::Opened opened = files.open(archive, OpenMode::CreateExclusive);
    if (!opened.file) return {NotAdded::ArchiveUnusable, opened.error.code};
    zip_file = std::move(opened.file);
    created = true;
  }

  // Puts the archive back as it was before the call. An archive created in the call is
  // left empty, or removed when even that cannot be written.
  const auto restore = [&]() -> bool {
    if (created) {
      if (!zip_file->seek(0) && !zip_file->truncate() &&
          write_bytes(*zip_file, zip::end_record(0, 0, 0)))
        return true;
      zip_file.reset();
      files.remove(archive);
      return false;
    }
    return !zip_file->seek(old.end.central_offset) && write_bytes(*zip_file, old.central) &&
           write_bytes(*zip_file, old.end_bytes) && !zip_file->truncate();
  };

  const std::uint64_t start = created ? 0 : old.end.central_offset;
  const std::size_t entries = created ? 0 : old.end.entries;
  zip::Entry entry;
  std::uint64_t end = start;
  bool touched = false;  // whether any byte of the archive was written
  Step step = skipped(NotAdded::Missing);
  if (common::upper(file) == common::upper(archive))
    step = skipped(NotAdded::IsArchive);
  else if (files.exists_file(file))
    step = add_entry(files, *zip_file, start, entries, file, o, entry, end, touched);
  const AddResult not_added{step.why, step.os_error};

  if (step.outcome == Outcome::Failed) {
    restore();
    return not_added;
  }
  if (step.outcome == Outcome::Skipped) {
    // An entry given up part-way may have overwritten the old central directory.
    if (!created) {
      if (!touched || restore()) return not_added;
      return {NotAdded::WriteError};
    }
    end = 0;
  }

  // Finish: the central directory (old headers unchanged, then the new one) and the end
  // record, and the file cut after them.
  std::vector<std::uint8_t> added;
  if (step.outcome == Outcome::Added) added = zip::central_header(entry);
  const std::uint64_t central_size = old.central.size() + added.size();
  const std::size_t count = entries + (step.outcome == Outcome::Added ? 1 : 0);
  if (central_size > zip::kMax32) {
    if (restore()) return {NotAdded::ArchiveTooLarge};
    return {NotAdded::WriteError};
  }
  const auto end_rec = zip::end_record(count, static_cast<std::uint32_t>(central_size),
                                       static_cast<std::uint32_t>(end));
  platform::OsError e = zip_file->seek(end);
  if (!e && !old.central.empty()) e = zip_file->write(old.central.data(), old.central.size());
  if (!e && !added.empty()) e = zip_file->write(added.data(), added.size());
  if (!e) e = zip_file->write(end_rec.data(), end_rec.size());
  if (!e) e = zip_file->truncate();
  if (e) {
    restore();
    return {NotAdded::WriteError, e.code};
  }
  return not_added;
}

}  // namespace archive

#include "archive/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "archive/zip_format.h"
#include "common/helpers.h"

namespace archive {
namespace {

using platform::File;
using platform::OpenMode;
using platform::OsError;
namespace zip = archive::zip;

constexpr std::size_t kBlock = 65536;  // read and write unit
constexpr std::size_t kLongestTail = zip::kEndRecordSize + 0xFFFF;  // record + comment

bool read_fully(File& f, std::uint8_t* buffer, std::size_t n) {
  while (n > 0) {
    std::size_t got = 0;
    if (f.read(buffer, n, got) || got == 0) return false;
    buffer += got;
    n -= got;
  }
  return true;
}

bool write_bytes(File& f, std::span<const std::uint8_t> bytes) {
  return bytes.empty() || !f.write(bytes.data(), bytes.size());
}

// The parts of an existing archive that an append replaces, held to write them anew or to
// put them back: the central directory, and the end record with its comment.
struct Existing {
  zip::EndRecord end;
  std::vector<std::uint8_t> central;
  std::vector<std::uint8_t> end_bytes;
};

// Reads an existing archive's end record and central directory. False when the file is
// not an archive the writer can append to.
bool read_existing(File& f, Existing& out) {
  std::uint64_t length = 0;
  if (f.length(length) || length < zip::kEndRecordSize) return false;
  const std::uint64_t tail_start = length - std::min<std::uint64_t>(length, kLongestTail);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(length - tail_start));
  if (f.seek(tail_start) || !read_fully(f, tail.data(), tail.size())) return false;
  const auto end = zip::find_end_record(tail, tail_start, length);
  if (!end) return false;
  out.end = *end;
  out.end_bytes.assign(tail.begin() + static_cast<std::ptrdiff_t>(end->position - tail_start),
                       tail.end());
  out.central.resize(end->central_size);
  if (f.seek(end->central_offset) || !read_fully(f, out.central.data(), out.central.size()))
    return false;
  return zip::central_directory_consistent(out.central, out.end);
}

// How writing one entry ended.
enum class Outcome {
  Added,    // entry written; the central directory is still to be written
  Skipped,  // not added (the source could not be read, or is too large for the format)
  Failed,   // writing the archive failed
};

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

  Outcome write(File& source, std::uint64_t source_length, zip::Entry& entry, int level,
                std::string_view password, const RandomBytes& random, std::uint64_t& end) {
    const bool stored = level == 0 || source_length < zip::kStoreBelow;
    const bool encrypted = !password.empty() && source_length > 0;
    entry.method = stored ? zip::kMethodStored : zip::kMethodDeflated;
    entry.flags = zip::general_flags(entry.method, level, encrypted);
    entry.offset = static_cast<std::uint32_t>(start_);
    if (encrypted) keys_.emplace(password);

    pos_ = start_;
    if (zip_.seek(start_) || !put(zip::local_header(entry))) return Outcome::Failed;
    if (encrypted) {
      std::array<std::uint8_t, zip::kEncryptionHeaderSize> header{};
      (random ? random : system_random())(std::span(header).first(10));
      header[10] = static_cast<std::uint8_t>(entry.dos_time);
      header[11] = static_cast<std::uint8_t>(entry.dos_time >> 8);  // the check byte
      keys_->encrypt(header);
      if (!put(header)) return Outcome::Failed;
      data_size_ = zip::kEncryptionHeaderSize;
    }

    std::vector<std::uint8_t> in(kBlock), out(kBlock);
    std::optional<Deflater> deflater;
    if (!stored) {
      deflater.emplace(std::clamp(level, 1, 9));
      if (!deflater->ok()) return Outcome::Skipped;
      deflater->stream().next_out = out.data();
      deflater->stream().avail_out = kBlock;
    }
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0;
    while (true) {
      std::size_t got = 0;
      if (source.read(in.data(), kBlock, got)) return Outcome::Skipped;
      if (got == 0) break;
      size += got;
      if (size > zip::kMax32) return Outcome::Skipped;
      crc = crc32(crc, in.data(), static_cast<uInt>(got));
      if (stored) {
        if (const Outcome o = emit(in.data(), got); o != Outcome::Added) return o;
        continue;
      }
      z_stream& s = deflater->stream();
      s.next_in = in.data();
      s.avail_in = static_cast<uInt>(got);
      while (s.avail_in > 0) {
        if (deflate(&s, Z_NO_FLUSH) == Z_STREAM_ERROR) return Outcome::Skipped;
        if (s.avail_out == 0) {
          if (const Outcome o = emit(out.data(), kBlock); o != Outcome::Added) return o;
          s.next_out = out.data();
          s.avail_out = kBlock;
        }
      }
    }
    if (!stored) {
      z_stream& s = deflater->stream();
      while (true) {
        const int r = deflate(&s, Z_FINISH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return Outcome::Skipped;
        if (const Outcome o = emit(out.data(), kBlock - s.avail_out); o != Outcome::Added)
          return o;
        s.next_out = out.data();
        s.avail_out = kBlock;
        if (r == Z_STREAM_END) break;
      }
    }

    entry.crc = static_cast<std::uint32_t>(crc);
    entry.size = static_cast<std::uint32_t>(size);
    entry.compressed_size = static_cast<std::uint32_t>(data_size_);
    if (encrypted && !put(zip::data_descriptor(entry))) return Outcome::Failed;
    end = pos_;
    if (end > zip::kMax32) return Outcome::Skipped;
    if (zip_.seek(start_) || !put(zip::local_header(entry)) || zip_.seek(end))
      return Outcome::Failed;
    return Outcome::Added;
  }

 private:
  bool put(std::span<const std::uint8_t> bytes) {
    if (!write_bytes(zip_, bytes)) return false;
    pos_ += bytes.size();
    return true;
  }

  // Writes entry data, encrypted when the entry is; Skipped when the entry would outgrow
  // the 32-bit fields.
  Outcome emit(std::uint8_t* data, std::size_t n) {
    if (n == 0) return Outcome::Added;
    data_size_ += n;
    if (data_size_ > zip::kMax32 || pos_ + n > zip::kMax32) return Outcome::Skipped;
    if (keys_) keys_->encrypt(std::span(data, n));
    return put(std::span<const std::uint8_t>(data, n)) ? Outcome::Added : Outcome::Failed;
  }

  File& zip_;
  std::uint64_t start_;
  std::uint64_t pos_ = 0;
  std::uint64_t data_size_ = 0;  // compressed data, with the encryption header
  std::optional<zip::PkwareKeys> keys_;
};

// Prepares and writes the entry for `file`; Skipped without touching the archive when the
// file cannot be added at all.
Outcome add_entry(platform::Files& files, File& zip_file, std::uint64_t start,
                  std::size_t entries, std::string_view file, int level,
                  std::string_view password, bool keep_path, bool keep_drive,
                  const RandomBytes& random, zip::Entry& entry, std::uint64_t& end,
                  bool& touched) {
  platform::FileInfo info;
  if (files.info(file, info)) return Outcome::Skipped;
  entry.dos_time = zip::dos_time(info.modified);
  entry.dos_date = zip::dos_date(info.modified);
  entry.name = zip::entry_name(file, keep_path, keep_drive);
  platform::Opened source = files.open(file, OpenMode::Read);
  if (!source.file || entries >= zip::kMaxEntries || entry.name.size() > 0xFFFF ||
      start > zip::kMax32)
    return Outcome::Skipped;
  std::uint64_t length = 0;
  if (source.file->length(length) || length > zip::kMax32) return Outcome::Skipped;
  touched = true;
  return EntryWriter(zip_file, start).write(*source.file, length, entry, level, password,
                                            random, end);
}

}  // namespace

RandomBytes system_random() {
  return [](std::span<std::uint8_t> out) {
    std::random_device device;
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(device());
  };
}

bool ZIP_ADD_FILE(platform::Files& files, std::string_view archive, std::string_view file,
                  int level, const Progress& progress, bool overwrite,
                  std::string_view password, bool keep_path, bool keep_drive,
                  const RandomBytes& random) {
  // Open the archive: an existing one to append to, or a new one.
  std::unique_ptr<File> zip_file;
  Existing old;
  bool created = false;
  if (!overwrite) {
    platform::Opened opened = files.open(archive, OpenMode::Exclusive);
    if (opened.file) {
      if (!read_existing(*opened.file, old)) return false;
      zip_file = std::move(opened.file);
    } else if (opened.error.code != platform::kFileNotFound) {
      return false;
    }
  }
  if (!zip_file) {
    platform::Opened opened = files.open(archive, OpenMode::CreateExclusive);
    if (!opened.file) return false;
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
  Outcome outcome = Outcome::Skipped;
  if (progress) progress(file);
  if (files.exists_file(file) && common::upper(file) != common::upper(archive))
    outcome = add_entry(files, *zip_file, start, entries, file, level, password, keep_path,
                        keep_drive, random, entry, end, touched);

  if (outcome == Outcome::Failed) {
    restore();
    return false;
  }
  if (outcome == Outcome::Skipped) {
    // An entry given up part-way may have overwritten the old central directory.
    if (!created) return !touched || restore();
    end = 0;
  }

  // Finish: the central directory (old headers unchanged, then the new one) and the end
  // record, and the file cut after them.
  std::vector<std::uint8_t> added;
  if (outcome == Outcome::Added) added = zip::central_header(entry);
  const std::uint64_t central_size = old.central.size() + added.size();
  const std::size_t count = entries + (outcome == Outcome::Added ? 1 : 0);
  if (central_size > zip::kMax32) return restore();
  const auto end_rec = zip::end_record(count, static_cast<std::uint32_t>(central_size),
                                       static_cast<std::uint32_t>(end));
  if (zip_file->seek(end) || !write_bytes(*zip_file, old.central) ||
      !write_bytes(*zip_file, added) || !write_bytes(*zip_file, end_rec) ||
      zip_file->truncate()) {
    restore();
    return false;
  }
  return true;
}

}  // namespace archive

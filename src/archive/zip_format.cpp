/*
 * Builds the byte records of the ZIP archives written and reads back an existing archive's end
 * record, central directory and local headers. Bytes appends little-endian fields to one vector
 * that each record builder takes once. Entry values feed local_header, central_header and
 * data_descriptor alike, so the three records agree. entry_name turns a path into a stored name
 * and ends in oem_bytes, so UTF-8 names become code page 852. On reading, find_end_record comes
 * first: its record bounds what read_central_directory accepts, and read_local_header reads one
 * fixed header at a time.
 */
#include "archive/zip_format.h"

#include <zlib.h>

#include <algorithm>

#include "common/bytes.h"
#include "platform/cp852.h"

namespace archive::zip {
namespace {

// Little-endian writer for one record.
class Bytes {
 public:
  // Each record builder passes its record's exact length (30, 46, 16 or 22 bytes plus any name),
  // so no push_back reallocates.
  explicit Bytes(std::size_t reserve) { out_.reserve(reserve); }
  // Takes 32 bits so that u32 can pass both halves; bits above 15 are dropped. For example,
  // u32(0x04034b50) writes the bytes 50 4b 03 04.
  Bytes& u16(std::uint32_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& text(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  // Moves the vector out, which leaves the writer empty: one take per record.
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

using common::get16;
using common::get32;

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a valid one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // A lead byte below 0x80 is ASCII. 0xC0 and 0xC1 are excluded, since they could only start
  // overlong forms. 0xF5 and above lie past the Unicode range.
  std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3
                   : b >= 0xF0 && b < 0xF5 ? 4 : 0;
  // A sequence cut off by the end of the string counts as invalid.
  if (len == 0 || i + len > s.size()) return 0;
  // Every continuation byte must have the form 10xxxxxx.
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return len;
}

}  // namespace

std::uint16_t general_flags(std::uint16_t method, int level, bool encrypted) {
  std::uint16_t flags = 0;
  if (method == kMethodDeflated) {
    // Levels 3 to 7 set neither bit; for example, level 6 gives flags 0. Stored entries never
    // carry level bits.
    if (level >= 8) flags |= 0x0002;       // maximum compression
    else if (level == 2) flags |= 0x0004;  // fast
    else if (level == 1) flags |= 0x0006;  // super fast
  }
  // Encryption always sets both bits, 0x0009 together.
  if (encrypted) flags |= kFlagEncrypted | kFlagDataDescriptor;
  return flags;
}

std::uint16_t dos_time(const platform::DateTime& t) {
  // Before 1980 the time is midnight, and dos_date gives day 1, month 1 of year field 0.
  if (t.year < 1980) return 0;
  // After 2107 the time clamps to 23:59:58, the last one the halved seconds hold, and the date to
  // day 31, month 12 of year field 127.
  if (t.year > 2107) return static_cast<std::uint16_t>((23 << 11) | (59 << 5) | (58 / 2));
  // For example, 14:30:17 gives (14<<11)|(30<<5)|8 = 29640. The odd second is rounded down.
  return static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

std::uint16_t dos_date(const platform::DateTime& t) {
  if (t.year < 1980) return static_cast<std::uint16_t>((1 << 5) | 1);
  if (t.year > 2107) return static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
  return static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
}

std::string oem_bytes(std::string_view name) {
  bool wide = false;
  // The first pass only checks the whole name and notes whether any sequence is longer than one
  // byte. A name of ASCII alone is returned as it is.
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t len = utf8_sequence(name, i);
    // One invalid sequence anywhere keeps the whole name byte for byte.
    if (len == 0) return std::string(name);  // not UTF-8: already code page bytes
    wide = wide || len > 1;
    i += len;
  }
  return wide ? platform::cp852(name) : std::string(name);
}

std::string entry_name(std::string_view path, bool keep_path, bool keep_drive) {
  // A drive prefix is one ASCII letter and a colon. For example, C:\24\11\slow.dbf becomes
  // \24\11\slow.dbf.
  if (!keep_drive && path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    path.remove_prefix(2);
  std::string_view folder, file = path;
  // Splits at the last separator of either kind. \24\11\slow.dbf gives folder \24\11 and file
  // slow.dbf.
  if (const auto sep = path.find_last_of("\\/"); sep != std::string_view::npos) {
    folder = path.substr(0, sep);
    file = path.substr(sep + 1);
  }
  std::string name;
  if (keep_path) {
    // Separators are trimmed from both ends of the folder, so \24\11 becomes 24\11. A folder made
    // only of separators adds nothing.
    const auto first = folder.find_first_not_of("\\/");
    if (first != std::string_view::npos) {
      folder = folder.substr(first, folder.find_last_not_of("\\/") - first + 1);
      name.assign(folder);
      name += '/';
    }
  }
  name += file;
  // Slashes are made before the code page conversion; '/' and '\' are both ASCII.
  std::replace(name.begin(), name.end(), '\\', '/');
  return oem_bytes(name);
}

std::vector<std::uint8_t> local_header(const Entry& e) {
  Bytes b(kLocalHeaderSize + e.name.size());
  // The field order is fixed by the format. The extra field length written after the name length
  // is always 0.
  b.u32(kLocalHeaderSignature).u16(kVersionNeeded).u16(e.flags).u16(e.method);
  b.u16(e.dos_time).u16(e.dos_date).u32(e.crc).u32(e.compressed_size).u32(e.size);
  b.u16(static_cast<std::uint32_t>(e.name.size())).u16(0).text(e.name);
  return b.take();
}

std::vector<std::uint8_t> central_header(const Entry& e) {
  Bytes b(kCentralHeaderSize + e.name.size());
  b.u32(kCentralHeaderSignature).u16(kVersionMadeBy).u16(kVersionNeeded).u16(e.flags);
  b.u16(e.method).u16(e.dos_time).u16(e.dos_date).u32(e.crc).u32(e.compressed_size);
  b.u32(e.size).u16(static_cast<std::uint32_t>(e.name.size()));
  b.u16(0).u16(0).u16(0).u16(0);  // extra field, comment, disk number start, internal attrs
  // The central record points back at its local header through e.offset, so that offset must be
  // set before this is built.
  b.u32(kExternalAttributes).u32(e.offset).text(e.name);
  return b.take();
}

std::vector<std::uint8_t> data_descriptor(const Entry& e) {
  Bytes b(kDataDescriptorSize);
  b.u32(kDataDescriptorSignature).u32(e.crc).u32(e.compressed_size).u32(e.size);
  return b.take();
}

std::vector<std::uint8_t> end_record(std::size_t entries, std::uint32_t central_size,
                                     std::uint32_t central_offset) {
  Bytes b(kEndRecordSize);
  const auto n = static_cast<std::uint32_t>(entries);
  // Disk numbers are 0, and the entry count is written twice: once for this disk, once in total.
  // The final field is a zero-length comment.
  b.u32(kEndRecordSignature).u16(0).u16(0).u16(n).u16(n);
  b.u32(central_size).u32(central_offset).u16(0);
  return b.take();
}

PkwareKeys::PkwareKeys(std::string_view password) {
  // The keys start from the fixed values in the class, and each password byte moves them on
  // through update().
  for (char c : password) update(static_cast<std::uint8_t>(c));
}

namespace {

// The keys as locals: the bytes worked on are unsigned char, which may alias anything, so
// keys kept in the object would be stored and reloaded around every byte.
struct Keys {
  std::uint32_t k0, k1, k2;

  void update(std::uint8_t plain, const z_crc_t* table) {
    k0 = table[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = table[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
  std::uint8_t stream_byte() const {
    // Only the low 16 bits of key2 are used, with bit 1 set. The stream byte is bits 8-15 of the
    // product.
    const std::uint32_t temp = (k2 | 2) & 0xFFFF;
    return static_cast<std::uint8_t>((temp * (temp ^ 1)) >> 8);
  }
};

}  // namespace

void PkwareKeys::update(std::uint8_t plain) {
  // The keys are copied into locals and written back after the update.
  Keys k{key0_, key1_, key2_};
  k.update(plain, get_crc_table());
  key0_ = k.k0;
  key1_ = k.k1;
  key2_ = k.k2;
}

void PkwareKeys::encrypt(std::span<std::uint8_t> bytes) {
  const z_crc_t* const table = get_crc_table();
  Keys k{key0_, key1_, key2_};
  for (std::uint8_t& b : bytes) {
    // Encryption moves the keys on with the plain byte, read before it is overwritten. Decryption
    // does so with the byte it recovers, so both sides stay in step.
    const std::uint8_t plain = b;
    b = static_cast<std::uint8_t>(plain ^ k.stream_byte());
    k.update(plain, table);
  }
  key0_ = k.k0;
  key1_ = k.k1;
  key2_ = k.k2;
}

void PkwareKeys::decrypt(std::span<std::uint8_t> bytes) {
  const z_crc_t* const table = get_crc_table();
  Keys k{key0_, key1_, key2_};
  for (std::uint8_t& b : bytes) {
    b = static_cast<std::uint8_t>(b ^ k.stream_byte());
    k.update(b, table);
  }
  key0_ = k.k0;
  key1_ = k.k1;
  key2_ = k.k2;
}

std::optional<EndRecord> find_end_record(std::span<const std::uint8_t> tail,
                                         std::uint64_t tail_start, std::uint64_t file_length) {
  // The tail must reach the end of the file and hold at least one record.
  if (tail.size() < kEndRecordSize || tail_start + tail.size() != file_length)
    return std::nullopt;
  // Search backwards: the last record whose comment ends exactly at the end of the file.
  for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
    if (get32(tail, at) != kEndRecordSignature) continue;
    const std::uint16_t comment = get16(tail, at + kEndOffsetCommentLength);
    // A signature whose comment length does not end the record at the end of the file is passed
    // over, as one inside a comment would be.
    if (at + kEndRecordSize + comment != tail.size()) continue;
    EndRecord end;
    end.position = tail_start + at;
    const std::uint16_t disk = get16(tail, at + kEndOffsetDisk);
    const std::uint16_t cd_disk = get16(tail, at + kEndOffsetCentralDisk);
    const std::uint16_t on_disk = get16(tail, at + kEndOffsetEntriesOnDisk);
    end.entries = get16(tail, at + kEndOffsetEntries);
    end.central_size = get32(tail, at + kEndOffsetCentralSize);
    end.central_offset = get32(tail, at + kEndOffsetCentralOffset);
    // The first record that matches decides the result. A multi-disk record or one with differing
    // counts gives no result; no search continues further back.
    if (disk != 0 || cd_disk != 0 || on_disk != end.entries) return std::nullopt;
    // The directory must end where the record starts. The sum is taken in 64 bits, so it cannot
    // wrap.
    if (static_cast<std::uint64_t>(end.central_offset) + end.central_size != end.position)
      return std::nullopt;
    return end;
  }
  return std::nullopt;
}

std::optional<std::vector<Entry>> read_central_directory(std::span<const std::uint8_t> central,
                                                         const EndRecord& end) {
  // The caller must pass exactly the directory's bytes.
  if (central.size() != end.central_size) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(end.entries);
  std::size_t at = 0;
  for (std::size_t i = 0; i < end.entries; ++i) {
    // Each advance is checked first, so at never passes central.size() and the subtraction cannot
    // wrap.
    if (central.size() - at < kCentralHeaderSize) return std::nullopt;
    if (get32(central, at) != kCentralHeaderSignature) return std::nullopt;
    const std::size_t name_length = get16(central, at + kCentralOffsetNameLength);
    // The fixed part is already known to fit, so the three length fields are read within bounds.
    const std::size_t variable = central_header_length(central, at) - kCentralHeaderSize;
    Entry e;
    e.flags = get16(central, at + kCentralOffsetFlags);
    e.method = get16(central, at + kCentralOffsetMethod);
    e.dos_time = get16(central, at + kCentralOffsetTime);
    e.dos_date = get16(central, at + kCentralOffsetDate);
    e.crc = get32(central, at + kCentralOffsetCrc);
    e.compressed_size = get32(central, at + kCentralOffsetCompressedSize);
    e.size = get32(central, at + kCentralOffsetSize);
    e.offset = get32(central, at + kCentralOffsetLocalHeader);
    // Only the local header's fixed 30 bytes must fit before the directory.
    if (static_cast<std::uint64_t>(e.offset) + kLocalHeaderSize > end.central_offset)
      return std::nullopt;
    at += kCentralHeaderSize;
    if (central.size() - at < variable) return std::nullopt;
    // The extra field and the comment are skipped.
    e.name.assign(reinterpret_cast<const char*>(central.data() + at), name_length);
    at += variable;
    entries.push_back(std::move(e));
  }
  // Bytes left over after the counted headers reject the directory.
  if (at != central.size()) return std::nullopt;
  return entries;
}

std::size_t central_header_length(std::span<const std::uint8_t> central, std::size_t at) {
  return kCentralHeaderSize + get16(central, at + kCentralOffsetNameLength) +
         get16(central, at + kCentralOffsetExtraLength) +
         get16(central, at + kCentralOffsetCommentLength);
}

bool central_directory_consistent(std::span<const std::uint8_t> central, const EndRecord& end) {
  // Parses the whole directory and discards the entries.
  return read_central_directory(central, end).has_value();
}

std::optional<LocalHeader> read_local_header(std::span<const std::uint8_t> fixed) {
  // Only the length and the signature are checked. Fields such as version_needed are returned as
  // read.
  if (fixed.size() < kLocalHeaderSize || get32(fixed, 0) != kLocalHeaderSignature)
    return std::nullopt;
  LocalHeader h;
  h.version_needed = get16(fixed, kLocalOffsetVersionNeeded);
  h.entry.flags = get16(fixed, kLocalOffsetFlags);
  h.entry.method = get16(fixed, kLocalOffsetMethod);
  h.entry.dos_time = get16(fixed, kLocalOffsetTime);
  h.entry.dos_date = get16(fixed, kLocalOffsetDate);
  h.entry.crc = get32(fixed, kLocalOffsetCrc);
  h.entry.compressed_size = get32(fixed, kLocalOffsetCompressedSize);
  h.entry.size = get32(fixed, kLocalOffsetSize);
  // The name is zero-filled to its length, ready for the caller to read the name bytes into it.
  h.entry.name.resize(get16(fixed, kLocalOffsetNameLength));
  h.extra_length = get16(fixed, kLocalOffsetExtraLength);
  return h;
}

}  // namespace archive::zip

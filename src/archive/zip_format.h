// The byte layout of the ZIP archives the program writes, as pure functions: header
// records, MS-DOS time and date, entry names, the traditional PKWARE encryption keys, and
// the reading of an existing archive's end record and central directory. No I/O here;
// zip_writer.cpp does that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace archive::zip {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

constexpr std::size_t kLocalHeaderSize = 30;    ///< without the name
constexpr std::size_t kCentralHeaderSize = 46;  ///< without name, extra field, comment
constexpr std::size_t kEndRecordSize = 22;      ///< without the comment
constexpr std::size_t kDataDescriptorSize = 16;
constexpr std::size_t kEncryptionHeaderSize = 12;

// Offsets in the end record.
constexpr std::size_t kEndOffsetDisk = 4;
constexpr std::size_t kEndOffsetCentralDisk = 6;     ///< disk where the directory starts
constexpr std::size_t kEndOffsetEntriesOnDisk = 8;
constexpr std::size_t kEndOffsetEntries = 10;
constexpr std::size_t kEndOffsetCentralSize = 12;
constexpr std::size_t kEndOffsetCentralOffset = 16;
constexpr std::size_t kEndOffsetCommentLength = 20;

// Offsets in a central header.
constexpr std::size_t kCentralOffsetVersionNeeded = 6;
constexpr std::size_t kCentralOffsetFlags = 8;
constexpr std::size_t kCentralOffsetMethod = 10;
constexpr std::size_t kCentralOffsetTime = 12;
constexpr std::size_t kCentralOffsetDate = 14;
constexpr std::size_t kCentralOffsetCrc = 16;
constexpr std::size_t kCentralOffsetCompressedSize = 20;
constexpr std::size_t kCentralOffsetSize = 24;
constexpr std::size_t kCentralOffsetNameLength = 28;
constexpr std::size_t kCentralOffsetExtraLength = 30;
constexpr std::size_t kCentralOffsetCommentLength = 32;
constexpr std::size_t kCentralOffsetLocalHeader = 42;

// Offsets in a local header.
constexpr std::size_t kLocalOffsetVersionNeeded = 4;
constexpr std::size_t kLocalOffsetFlags = 6;
constexpr std::size_t kLocalOffsetMethod = 8;
constexpr std::size_t kLocalOffsetTime = 10;
constexpr std::size_t kLocalOffsetDate = 12;
constexpr std::size_t kLocalOffsetCrc = 14;
constexpr std::size_t kLocalOffsetCompressedSize = 18;
constexpr std::size_t kLocalOffsetSize = 22;
constexpr std::size_t kLocalOffsetNameLength = 26;
constexpr std::size_t kLocalOffsetExtraLength = 28;

// Offsets in a data descriptor.
constexpr std::size_t kDescriptorOffsetCrc = 4;
constexpr std::size_t kDescriptorOffsetCompressedSize = 8;
constexpr std::size_t kDescriptorOffsetSize = 12;

constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = 0x0014;  ///< host 0 (MS-DOS), format 2.0
/// MS-DOS archive attribute in the low word, Unix mode 0100664 (rw-rw-r--) in the high.
constexpr std::uint32_t kExternalAttributes = 0x81B40020;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

/// Files shorter than this are stored: deflate would only make them longer.
constexpr std::uint64_t kStoreBelow = 5;
/// Entries an archive may hold. The count field would take 65535, but some readers take
/// 0xFFFF there for the mark of a ZIP64 archive and refuse the archive.
constexpr std::size_t kMaxEntries = 65534;
/// The largest size or offset the 32-bit fields hold; 0xFFFFFFFF would mean ZIP64.
constexpr std::uint64_t kMax32 = 0xFFFFFFFE;

/// The values one entry's local and central headers share.
struct Entry {
  std::uint16_t flags = 0;
  std::uint16_t method = kMethodStored;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;  ///< including the encryption header
  std::uint32_t size = 0;
  std::string name;                   ///< bytes as stored
  std::uint32_t offset = 0;           ///< of the local header
};

/// General purpose flags: bits 1-2 give the deflate level class (maximum for 8 and 9),
/// bits 0 and 3 mark encryption and the data descriptor that goes with it.
std::uint16_t general_flags(std::uint16_t method, int level, bool encrypted);

/// MS-DOS time (seconds halved) and date (years from 1980) of a local time; times before
/// 1980 or after 2107 are clamped to the nearest one the format holds.
std::uint16_t dos_time(const platform::DateTime& t);
std::uint16_t dos_date(const platform::DateTime& t);

/// The stored name of a path such as 24\11\slow.dbf: without a drive prefix (unless
/// keep_drive), the folder part (unless keep_path is false) without backslashes at its
/// ends joined by one separator, every backslash a forward slash, letter case kept, in
/// code page 852.
std::string entry_name(std::string_view path, bool keep_path, bool keep_drive);

/// A name as code page 852 bytes: a name that is valid UTF-8 with characters outside
/// ASCII (as Linux file systems give them) is converted; any other is kept byte for byte.
std::string oem_bytes(std::string_view name);

std::vector<std::uint8_t> local_header(const Entry& e);
std::vector<std::uint8_t> central_header(const Entry& e);
std::vector<std::uint8_t> data_descriptor(const Entry& e);
std::vector<std::uint8_t> end_record(std::size_t entries, std::uint32_t central_size,
                                     std::uint32_t central_offset);

/// The three keys of the traditional PKWARE encryption, initialised from a password.
class PkwareKeys {
 public:
  explicit PkwareKeys(std::string_view password);
  /// Encrypts in place, moving the keys on with each plain byte.
  void encrypt(std::span<std::uint8_t> bytes);
  /// Decrypts in place (for tests and checks).
  void decrypt(std::span<std::uint8_t> bytes);

 private:
  void update(std::uint8_t plain);
  std::uint32_t key0_ = 0x12345678;
  std::uint32_t key1_ = 0x23456789;
  std::uint32_t key2_ = 0x34567890;
};

/// What an existing archive ends with, as the writer needs it to append.
struct EndRecord {
  std::uint64_t position = 0;  ///< of the record's signature
  std::uint16_t entries = 0;
  std::uint32_t central_size = 0;
  std::uint32_t central_offset = 0;
};

/// Finds the end of central directory record in the last bytes of an archive of
/// file_length bytes (tail holds bytes [tail_start, file_length)). Accepts only a record
/// whose comment runs exactly to the end of the file, for one disk, with the central
/// directory right before it (nothing the writer cannot account for in between).
std::optional<EndRecord> find_end_record(std::span<const std::uint8_t> tail,
                                         std::uint64_t tail_start, std::uint64_t file_length);

/// The entries of a central directory, in directory order: exactly end.entries
/// well-formed central headers, each of whose local header lies before the directory.
/// Nothing when the bytes are not such a directory.
std::optional<std::vector<Entry>> read_central_directory(std::span<const std::uint8_t> central,
                                                         const EndRecord& end);

/// The length of the central header at `at` of a directory that read_central_directory()
/// accepted: the fixed part, the name, the extra field and the comment.
std::size_t central_header_length(std::span<const std::uint8_t> central, std::size_t at);

/// True when read_central_directory() finds a directory in the bytes.
bool central_directory_consistent(std::span<const std::uint8_t> central, const EndRecord& end);

/// A local file header as read back: its values, and the length of the extra field that
/// sits between the name and the data.
struct LocalHeader {
  Entry entry;  ///< offset not set
  std::uint16_t version_needed = 0;
  std::uint16_t extra_length = 0;
};

/// Reads the fixed part of a local header (its first kLocalHeaderSize bytes); entry.name
/// is sized for the name that follows, which the caller reads into it. Nothing when the
/// signature is wrong.
std::optional<LocalHeader> read_local_header(std::span<const std::uint8_t> fixed);

}  // namespace archive::zip

// The bytes of a dBASE III table file, without any I/O: the header and its field
// descriptors, built and decoded, and the field values of one record. The table store
// does the file work around these.
//
// A table file is: a 32-byte header, one 32-byte descriptor per field, the terminator
// 0x0D (followed by 0x00 in the tables written here; both counted by the header length),
// then the records one after another, each a flag byte (blank: live, '*': deleted) and the
// field values without separators, and last one end-of-file byte 0x1A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace settings::dbf {

constexpr std::uint8_t kVersionDbase3 = 0x03;  ///< dBASE III, no memo file
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::size_t kNameSize = 11;        ///< name bytes in a descriptor, NUL-padded
constexpr std::size_t kMaxNameLength = 10;   ///< significant characters of a field name
constexpr std::uint8_t kHeaderTerminator = 0x0D;
constexpr std::uint8_t kEndOfFile = 0x1A;
constexpr std::uint8_t kLiveRecord = 0x20;
constexpr std::uint8_t kDeletedRecord = 0x2A;
constexpr int kMaxFieldWidth = 254;
constexpr std::size_t kMaxRecordLength = 65535;

// Offsets in the 32-byte header.
constexpr std::size_t kOffsetVersion = 0;
constexpr std::size_t kOffsetDate = 1;          ///< year - 1900, month, day
constexpr std::size_t kOffsetRecordCount = 4;   ///< uint32 LE
constexpr std::size_t kOffsetHeaderLength = 8;  ///< uint16 LE
constexpr std::size_t kOffsetRecordLength = 10; ///< uint16 LE

// Offsets in a field descriptor.
constexpr std::size_t kOffsetFieldType = 11;
constexpr std::size_t kOffsetFieldWidth = 16;
constexpr std::size_t kOffsetFieldDecimals = 17;

/// One field as a field list names it (name, type letter, length, decimals).
struct FieldDef {
  std::string name;
  char type = 'C';
  int length = 0;
  int decimals = 0;
};

/// One field of an open table: its definition and where its value sits in a record
/// (offset counted from the flag byte).
struct Field {
  std::string name;  ///< as stored, upper case compared
  char type = 'C';
  int width = 0;
  int decimals = 0;
  std::size_t offset = 0;
};

/// What the header of a table file says.
struct Header {
  std::uint8_t version = kVersionDbase3;
  std::uint32_t record_count = 0;
  std::uint16_t header_length = 0;
  std::uint16_t record_length = 0;
  std::vector<Field> fields;
};

/// Why the header of a file cannot be used.
enum class HeaderProblem {
  None,
  NotDbf,        ///< the version byte is not that of a dBASE III-family table
  Truncated,     ///< the file ends inside the header or inside its records
  BadHeader,     ///< header or record length, or a field descriptor, makes no sense
};

/// A short English text for a problem, for the error report.
std::string_view describe(HeaderProblem problem);

/// Decodes a header. `bytes` holds the start of the file: at least its whole header when
/// the file has one (more is ignored); `file_length` is the length of the whole file.
/// Checks everything a reader relies on: the version, that the descriptors end with the
/// terminator inside the header length, sensible widths and names, that the fields fit the
/// record length, and that the file holds every record the count promises.
HeaderProblem parse_header(std::span<const std::uint8_t> bytes, std::uint64_t file_length,
                           Header& out);

/// The upper-cased name a field list entry gets: up to the first space, at most ten
/// characters.
std::string field_name_of(std::string_view name);

/// Checks a field list for creation; empty when it can be written, else what is wrong.
std::string check_fields(const std::vector<FieldDef>& fields);

/// The full header (32 bytes, descriptors, 0x0D 0x00) of a table with these fields and
/// record count, dated `date`. The field list must have passed check_fields.
std::vector<std::uint8_t> build_header(const std::vector<FieldDef>& fields,
                                       std::uint32_t record_count,
                                       const platform::DateTime& date);

/// The first 12 bytes of a header: version, date, record count, header and record length.
std::vector<std::uint8_t> build_header_start(const Header& header,
                                             const platform::DateTime& date);

/// The field list of a decoded header (to make a table of the same structure).
std::vector<FieldDef> field_defs(const Header& header);

/// Position of a field, counted from 1; 0 when the table has no field of that name
/// (names compared without regard to letter case).
int find_field(const Header& header, std::string_view name);

/// A field's value in a record (full width, every byte as stored).
std::string field_value(const Field& field, std::span<const std::uint8_t> record);

/// Stores a value into a record: padded with blanks or cut to the field's width.
void set_field_value(const Field& field, std::span<std::uint8_t> record, std::string_view value);

/// A blank record: live flag, every field blanks.
std::vector<std::uint8_t> blank_record(const Header& header);

}  // namespace settings::dbf

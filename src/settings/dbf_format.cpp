/*
 * Reads, checks and writes dBASE table headers. parse_header turns the leading bytes of a file
 * into a Header, with each field's name, type, width and byte offset within a record, and reports
 * the first fault it meets as a HeaderProblem that describe turns into text. check_fields vets
 * field definitions, and build_header lays them out as a new header on top of build_header_start's
 * fixed part. field_value, set_field_value and blank_record then work on single records using the
 * offsets parse_header computed.
 */
#include "settings/dbf_format.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/helpers.h"

namespace settings::dbf {
namespace {

using common::get16;
using common::get32;

// Stores v little-endian, low byte first: 0x01020304 at `at` becomes 04 03 02 01.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Only the low 16 bits of v are kept: 0x1234 becomes 34 12.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::size_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// dBASE III and its descendants that keep the same header and descriptor layout mark
// themselves with 3 in the low three bits (0x03 plain, 0x83 with a memo file, 0x8B, ...).
bool known_version(std::uint8_t v) { return (v & 0x07) == 0x03; }

// Field names are printable: a control byte (0x0D above all, the terminator) in a name
// would make the descriptors read differently.
bool printable_name(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// Clamps to a byte, so year 2024 gives 124 and year 1890 gives 0 instead of wrapping.
std::uint8_t date_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

std::string_view describe(HeaderProblem problem) {
  switch (problem) {
    case HeaderProblem::None: return "";
    case HeaderProblem::NotDbf: return "not a dBASE table";
    case HeaderProblem::Truncated: return "file truncated";
    case HeaderProblem::BadHeader: return "damaged header";
  }
  return "";
}

HeaderProblem parse_header(std::span<const std::uint8_t> bytes, std::uint64_t file_length,
                           Header& out) {
  out = Header{};
  // Bytes past the file's stated length are ignored, so a long buffer cannot hide truncation.
  if (bytes.size() > file_length) bytes = bytes.first(static_cast<std::size_t>(file_length));
  if (bytes.empty()) return HeaderProblem::Truncated;
  // The version is checked before the size, so a short file that is not a dBASE table reports
  // NotDbf rather than Truncated.
  if (!known_version(bytes[kOffsetVersion])) return HeaderProblem::NotDbf;
  if (bytes.size() < kHeaderSize) return HeaderProblem::Truncated;

  out.version = bytes[kOffsetVersion];
  out.record_count = get32(bytes, kOffsetRecordCount);
  out.header_length = get16(bytes, kOffsetHeaderLength);
  out.record_length = get16(bytes, kOffsetRecordLength);
  // At least one descriptor and the terminator; a record at least the flag byte.
  if (out.header_length < kHeaderSize + kDescriptorSize + 1 || out.record_length < 2)
    return HeaderProblem::BadHeader;
  // The whole descriptor area must be both in the file and in the bytes handed in, since the loop
  // below indexes bytes up to header_length.
  if (file_length < out.header_length || bytes.size() < out.header_length)
    return HeaderProblem::Truncated;

  std::size_t at = kHeaderSize;
  std::size_t offset = 1;  // after the flag byte
  // Walks the descriptors until the terminator byte. Each field's offset is the running sum of the
  // earlier widths, starting after the flag byte: widths 10 and 8 give offsets 1 and 11 and end at
  // 19, which must not exceed record_length.
  while (true) {
    if (at >= out.header_length) return HeaderProblem::BadHeader;  // no terminator
    if (bytes[at] == kHeaderTerminator) break;
    // The descriptor must also leave room for the terminator, or the header has no end.
    if (at + kDescriptorSize + 1 > out.header_length) return HeaderProblem::BadHeader;
    const auto d = bytes.subspan(at, kDescriptorSize);
    Field f;
    for (std::size_t i = 0; i < kNameSize && d[i] != 0; ++i) f.name.push_back(static_cast<char>(d[i]));
    f.name = common::trim(f.name);
    f.type = static_cast<char>(d[kOffsetFieldType]);
    f.width = d[kOffsetFieldWidth];
    f.decimals = d[kOffsetFieldDecimals];
    f.offset = offset;
    if (f.name.empty() || !printable_name(f.name) || f.width == 0) return HeaderProblem::BadHeader;
    offset += static_cast<std::size_t>(f.width);
    out.fields.push_back(std::move(f));
    at += kDescriptorSize;
  }
  if (offset > out.record_length) return HeaderProblem::BadHeader;
  // Computed in 64 bits, because a 32-bit record count times a 16-bit record length can overflow
  // 32 bits.
  const std::uint64_t needed =
      std::uint64_t{out.header_length} + std::uint64_t{out.record_count} * out.record_length;
  if (file_length < needed) return HeaderProblem::Truncated;
  return HeaderProblem::None;
}

// Keeps the text before the first space, cut to kMaxNameLength and upper-cased, so "name extra"
// becomes "NAME" (or fewer letters if the limit is shorter).
std::string field_name_of(std::string_view name) {
  const auto space = name.find(' ');
  if (space != std::string_view::npos) name = name.substr(0, space);
  return common::upper(name.substr(0, kMaxNameLength));
}

// Returns an empty string when the definitions are acceptable, otherwise the first problem found.
// The limits match what build_header casts into 16-bit fields.
std::string check_fields(const std::vector<FieldDef>& fields) {
  if (fields.empty()) return "no fields";
  // Starts at 1 for the record's flag byte, as build_header does.
  std::size_t length = 1;
  for (const FieldDef& f : fields) {
    if (field_name_of(f.name).empty()) return "field without a name";
    if (!printable_name(field_name_of(f.name))) return "field name " + field_name_of(f.name);
    if (f.length < 1 || f.length > kMaxFieldWidth) return "width of " + field_name_of(f.name);
    if (f.decimals < 0 || f.decimals > 255) return "decimals of " + field_name_of(f.name);
    length += static_cast<std::size_t>(f.length);
  }
  if (length > kMaxRecordLength) return "record too long";
  // The header length must fit the 16-bit header-length field that build_header writes.
  if (kHeaderSize + fields.size() * kDescriptorSize + 2 > 0xFFFF) return "too many fields";
  return {};
}

std::vector<std::uint8_t> build_header(const std::vector<FieldDef>& fields,
                                       std::uint32_t record_count,
                                       const platform::DateTime& date) {
  Header h;
  h.record_count = record_count;
  // The trailing 2 bytes hold the terminator and a zero byte.
  h.header_length = static_cast<std::uint16_t>(kHeaderSize + fields.size() * kDescriptorSize + 2);
  std::size_t record_length = 1;
  for (const FieldDef& f : fields) record_length += static_cast<std::size_t>(f.length);
  h.record_length = static_cast<std::uint16_t>(record_length);

  // The fixed part is then zero-padded out to header_length, which leaves each name zero-filled
  // after its last letter.
  std::vector<std::uint8_t> out = build_header_start(h, date);
  out.resize(h.header_length, 0);
  std::size_t at = kHeaderSize;
  for (const FieldDef& f : fields) {
    const std::string name = field_name_of(f.name);
    std::copy(name.begin(), name.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    // Types are stored upper-cased, so 'c' is written as 'C'.
    out[at + kOffsetFieldType] = static_cast<std::uint8_t>(common::upper(std::string(1, f.type))[0]);
    out[at + kOffsetFieldWidth] = static_cast<std::uint8_t>(f.length);
    out[at + kOffsetFieldDecimals] = static_cast<std::uint8_t>(f.decimals);
    at += kDescriptorSize;
  }
  out[at] = kHeaderTerminator;
  out[at + 1] = 0x00;
  return out;
}

std::vector<std::uint8_t> build_header_start(const Header& header,
                                             const platform::DateTime& date) {
  std::vector<std::uint8_t> out(kHeaderSize, 0);
  out[kOffsetVersion] = header.version;
  out[kOffsetDate] = date_byte(date.year - 1900);
  out[kOffsetDate + 1] = date_byte(date.month);
  out[kOffsetDate + 2] = date_byte(date.day);
  put32(out, kOffsetRecordCount, header.record_count);
  put16(out, kOffsetHeaderLength, header.header_length);
  put16(out, kOffsetRecordLength, header.record_length);
  // Only the bytes through the record-length field are returned; callers pad the rest.
  out.resize(kOffsetRecordLength + 2);
  return out;
}

std::vector<FieldDef> field_defs(const Header& header) {
  std::vector<FieldDef> defs;
  for (const Field& f : header.fields) defs.push_back({f.name, f.type, f.width, f.decimals});
  return defs;
}

// Matching ignores case and the surrounding spaces of `name`. The result is a 1-based position,
// with 0 meaning no such field.
int find_field(const Header& header, std::string_view name) {
  const std::string wanted = common::upper(common::trim(name));
  for (std::size_t i = 0; i < header.fields.size(); ++i)
    if (common::upper(header.fields[i].name) == wanted) return static_cast<int>(i + 1);
  return 0;
}

std::string field_value(const Field& field, std::span<const std::uint8_t> record) {
  const auto w = static_cast<std::size_t>(field.width);
  // A record too short for the field reads as blanks of the field's width instead of failing.
  if (field.offset + w > record.size()) return std::string(w, ' ');
  return std::string(reinterpret_cast<const char*>(record.data() + field.offset), w);
}

void set_field_value(const Field& field, std::span<std::uint8_t> record, std::string_view value) {
  const std::string padded = common::pad(value, static_cast<std::size_t>(field.width));
  // A value that would not fit within the record is dropped without any write.
  if (field.offset + padded.size() > record.size()) return;
  std::copy(padded.begin(), padded.end(), record.begin() + static_cast<std::ptrdiff_t>(field.offset));
}

// Every byte, flag byte included, starts as kLiveRecord.
std::vector<std::uint8_t> blank_record(const Header& header) {
  return std::vector<std::uint8_t>(header.record_length, kLiveRecord);
}

}  // namespace settings::dbf

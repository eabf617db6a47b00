// A look at a table's bytes as they pass by (the archive builder reading a table, the
// re-check inflating an archive entry), without reading anything itself: is it still a
// dBASE table, how many records, how many of them deleted. It keeps the header and a few
// numbers, never the records, so a look costs one byte per record beyond the header.
//
// A table counts as a dBASE table when
//   - its header decodes as dBASE III-family (dbf::parse_header: version byte, field
//     descriptors ending with 0x0D inside the header length, sensible names and widths);
//   - its record length is exactly the sum of its field widths plus the flag byte;
//   - the file holds every record the header counts, and after them only: whole records
//     the count does not cover yet (a table being appended to, or one whose header a
//     crash left behind), then at most one end-of-file byte 0x1A;
//   - every record, counted or not, starts with a blank (live) or '*' (deleted).
// That slack is what tables in daily use show: the 0x1A is written by some programs and
// not by others, and the count in the header is updated after the record it counts. Any
// other byte past the records (padding, a ransom note, the tail of an encrypted file)
// makes the file something else.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace settings::dbf {

/// What a look at a whole table found.
struct TableFacts {
  std::uint64_t size = 0;          ///< bytes seen
  bool dbase = false;              ///< still a dBASE table (see above)
  std::string why_not;             ///< when not: in a few words ("0 bytes", "header damaged")
  std::uint32_t records = 0;       ///< as the header counts them (dbase only)
  std::uint32_t deleted = 0;       ///< of those, marked deleted (dbase only)
  std::uint16_t record_length = 0; ///< (dbase only)
  std::uint32_t live() const { return records - deleted; }
};

/// Looks at one table's bytes in order, in pieces of any size.
class TableLook {
 public:
  /// Starts (again) with a file of `length` bytes (the length given to the reader).
  void start(std::uint64_t length);
  /// The next bytes of the file.
  void bytes(std::span<const std::uint8_t> b);
  /// What the bytes seen since start() say; the file ends here.
  TableFacts facts() const;

 private:
  void header_complete();

  std::uint64_t length_ = 0;   // announced at start()
  std::uint64_t seen_ = 0;     // bytes seen so far
  std::vector<std::uint8_t> head_;  // the header, until it is decoded
  bool decoded_ = false;
  std::string problem_;        // set once the file cannot be a dBASE table
  std::uint32_t count_ = 0;    // records in the header
  std::uint16_t header_length_ = 0;
  std::uint16_t record_length_ = 0;
  std::uint64_t flags_end_ = 0;    // one past the last flag byte to look at
  std::uint64_t next_flag_ = 0;    // offset of the next record's flag byte
  std::uint64_t counted_end_ = 0;  // offset where the counted records end
  std::uint32_t deleted_ = 0;
  std::uint64_t odd_flags_ = 0;
  std::uint8_t last_byte_ = 0;
};

}  // namespace settings::dbf

/*
 * Checks that bytes made by build_header decode back to their record count, lengths and fields,
 * and that each kind of spoiled byte comes back as its own HeaderProblem instead of being read. It
 * also checks that layouts from other writers still parse, and that field names, widths and values
 * are checked, trimmed and padded. Every case starts from writer-made bytes, so the reader is
 * tested against the writer.
 */
#include "settings/dbf_format.h"

#include <gtest/gtest.h>

#include <functional>

namespace settings::dbf {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A one-field table (NAME, C 4) with two records "ab  " and a deleted "cd  ".
Bytes small_table() {
  // The header is 32 bytes plus one 32-byte descriptor plus two terminator bytes, 66 in all. Each
  // record is a one-byte delete flag and the 4-byte field, so 5 bytes.
  Bytes b = build_header({{"name", 'C', 4, 0}}, 2, {2024, 12, 3});
  // The leading space and asterisk are the delete flags: " ab  " stands, and "*cd  " is marked
  // deleted.
  for (char c : std::string(" ab  *cd  ")) b.push_back(static_cast<std::uint8_t>(c));
  b.push_back(kEndOfFile);
  return b;
}

// The whole buffer stands as the file, so its size is the length the header's counts must fit.
HeaderProblem parse(const Bytes& b, Header& h) { return parse_header(b, b.size(), h); }

TEST(DbfHeader, SmallTableDecodes) {
  const Bytes b = small_table();
  EXPECT_EQ(32u + 32 + 2 + 2 * 5 + 1, b.size());
  Header h;
  ASSERT_EQ(HeaderProblem::None, parse(b, h));
  EXPECT_EQ(2u, h.record_count);
  EXPECT_EQ(66, h.header_length);
  EXPECT_EQ(5, h.record_length);
  ASSERT_EQ(1u, h.fields.size());
  EXPECT_EQ("NAME", h.fields[0].name);
  EXPECT_EQ(1u, h.fields[0].offset);
  const std::span<const std::uint8_t> second(b.data() + 66 + 5, 5);
  EXPECT_EQ("cd  ", field_value(h.fields[0], second));
  // Matching ignores case and counts fields from 1, with 0 for no match, so the prefix NAM finds
  // nothing.
  EXPECT_EQ(1, find_field(h, "name"));
  EXPECT_EQ(0, find_field(h, "NAM"));
}

TEST(DbfHeader, BadInputIsNamedNotTrusted) {
  struct Case {
    std::function<void(Bytes&)> spoil;
    HeaderProblem want;
    std::string_view what;
  };
  const Case cases[] = {
      {[](Bytes& b) { b.clear(); }, HeaderProblem::Truncated, "empty file"},
      {[](Bytes& b) { b.resize(3); }, HeaderProblem::Truncated, "three bytes"},
      {[](Bytes& b) { b.resize(40); }, HeaderProblem::Truncated, "ends in a descriptor"},
      {[](Bytes& b) { b[0] = 'P'; }, HeaderProblem::NotDbf, "text file"},
      {[](Bytes& b) { b[0] = 0x30; }, HeaderProblem::NotDbf, "other family"},
      {[](Bytes& b) { b.resize(b.size() - 3); }, HeaderProblem::Truncated, "records cut"},
      {[](Bytes& b) { b[4] = b[5] = b[6] = b[7] = 0xFF; }, HeaderProblem::Truncated,
       "count of four billion"},
      {[](Bytes& b) { b[8] = 20; b[9] = 0; }, HeaderProblem::BadHeader, "header length 20"},
      {[](Bytes& b) { b[8] = 0xFF; b[9] = 0xFF; }, HeaderProblem::Truncated,
       "header longer than the file"},
      {[](Bytes& b) { b[10] = 0; b[11] = 0; }, HeaderProblem::BadHeader, "record length 0"},
      {[](Bytes& b) { b[10] = 3; }, HeaderProblem::BadHeader, "field beyond the record"},
      {[](Bytes& b) { b[32 + 16] = 0; }, HeaderProblem::BadHeader, "field width 0"},
      {[](Bytes& b) { b[32] = 0; }, HeaderProblem::BadHeader, "field without a name"},
      {[](Bytes& b) { b[64] = 'X'; }, HeaderProblem::BadHeader, "no terminator"},
      {[](Bytes& b) { b[32] = ' '; b[33] = 0x0D; }, HeaderProblem::BadHeader,
       "control byte in a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case spoils a fresh table, so only one thing is wrong at a time.
    Bytes b = small_table();
    c.spoil(b);
    Header h;
    EXPECT_EQ(c.want, parse(b, h));
    EXPECT_FALSE(describe(c.want).empty());
  }
}

TEST(DbfHeader, ForeignLayoutsAccepted) {
  // One 0x0D without the 0x00, and a memo-table version byte, as other writers make them.
  Bytes b = small_table();
  // Dropping byte 65 leaves 0x0D alone after the descriptor, so the header length becomes 65.
  b.erase(b.begin() + 65);
  b[8] = 65;
  b[0] = 0x83;
  Header h;
  ASSERT_EQ(HeaderProblem::None, parse(b, h));
  EXPECT_EQ(2u, h.record_count);
  // A file without the end byte still holds its records.
  b.pop_back();
  EXPECT_EQ(HeaderProblem::None, parse(b, h));
}

TEST(DbfFields, NamesWidthsAndValues) {
  EXPECT_EQ("KOPIE_DO", field_name_of("kopie_do  "));
  EXPECT_EQ("ABCDEFGHIJ", field_name_of("abcdefghijkl"));
  EXPECT_EQ("", check_fields({{"A", 'C', 254, 0}}));
  EXPECT_NE("", check_fields({{"A", 'C', 255, 0}}));
  EXPECT_NE("", check_fields({{"A", 'C', 0, 0}}));
  EXPECT_NE("", check_fields({{"  ", 'C', 3, 0}}));
  EXPECT_NE("", check_fields({{"\rA", 'C', 3, 0}}));
  EXPECT_NE("", check_fields({}));

  Header h;
  const Bytes head = build_header({{"A", 'C', 3, 0}}, 0, {});
  ASSERT_EQ(HeaderProblem::None, parse_header(head, head.size(), h));
  Bytes rec = blank_record(h);
  // The value is cut to the width of 3, a short one is padded with spaces, and 0 and 0x1A bytes
  // are kept as given.
  set_field_value(h.fields[0], rec, "abcdef");
  EXPECT_EQ("abc", field_value(h.fields[0], rec));
  set_field_value(h.fields[0], rec, std::string("\0\x1A", 2));
  EXPECT_EQ(std::string("\0\x1A ", 3), field_value(h.fields[0], rec));
}

}  // namespace
}  // namespace settings::dbf

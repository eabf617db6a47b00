#include "settings/table_look.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "settings/dbf_format.h"

namespace settings::dbf {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHead = 32 + 2 * 32 + 2;  // header, two descriptors, 0x0D 0x00

// Two fields (NAME C 4, SUM N 3): records of 8 bytes. `flags` gives one record per
// character, its flag byte; the header counts `count` records (all of them when -1).
Bytes table(std::string_view flags, int count = -1, bool eof = true) {
  Bytes b = build_header({{"name", 'C', 4, 0}, {"sum", 'N', 3, 0}},
                         count < 0 ? static_cast<std::uint32_t>(flags.size())
                                   : static_cast<std::uint32_t>(count),
                         {2024, 12, 3});
  for (char f : flags) {
    b.push_back(static_cast<std::uint8_t>(f));
    for (char c : std::string_view("abcd 12")) b.push_back(static_cast<std::uint8_t>(c));
  }
  if (eof) b.push_back(kEndOfFile);
  return b;
}

// The facts of a look at `b` fed in pieces of `piece` bytes.
TableFacts look_at(const Bytes& b, std::size_t piece) {
  TableLook look;
  look.start(b.size());
  for (std::size_t at = 0; at < b.size(); at += piece)
    look.bytes(std::span(b).subspan(at, std::min(piece, b.size() - at)));
  return look.facts();
}

TEST(TableLook, CountsRecordsAndDeletedOnesWhateverThePieces) {
  const Bytes b = table("  * *  ");
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{33}, b.size()}) {
    SCOPED_TRACE(piece);
    const TableFacts f = look_at(b, piece);
    EXPECT_TRUE(f.dbase) << f.why_not;
    EXPECT_EQ(7u, f.records);
    EXPECT_EQ(2u, f.deleted);
    EXPECT_EQ(5u, f.live());
    EXPECT_EQ(8, f.record_length);
    EXPECT_EQ(b.size(), f.size);
  }
}

TEST(TableLook, TellsWhatIsNoLongerATable) {
  struct Case {
    std::function<void(Bytes&)> change;
    std::string_view why_not;  // empty: still a dBASE table
    std::string_view what;
  };
  const Case cases[] = {
      {[](Bytes&) {}, "", "as written"},
      {[](Bytes& b) { b.pop_back(); }, "", "no end-of-file byte"},
      {[](Bytes& b) { b = table("   ", 0); }, "", "records the count does not cover yet"},
      {[](Bytes& b) { b = table("", 0); }, "", "no records"},
      {[](Bytes& b) { b.clear(); }, "0 bytes", "cut to 0 bytes"},
      {[](Bytes& b) { b.resize(20); }, "cut short", "cut inside the first 32 bytes"},
      {[](Bytes& b) { b.resize(70); }, "cut short", "cut inside the descriptors"},
      {[](Bytes& b) { b.resize(b.size() - 5); }, "cut short", "cut inside the records"},
      {[](Bytes& b) { b[0] = 0x5C; }, "no dBASE header", "version byte"},
      {[](Bytes& b) { b[kHead - 2] = 'X'; }, "header damaged", "no terminator after the fields"},
      {[](Bytes& b) { b[10] = 9, b[4] = 3; }, "record length is not that of its fields",
       "record length one past its fields"},
      {[](Bytes& b) { b.push_back(0); }, "2 bytes past its records", "a byte after 0x1A"},
      {[](Bytes& b) { b.back() = 'x'; }, "1 byte past its records", "another byte for 0x1A"},
      {[](Bytes& b) { b.insert(b.end() - 1, 8, 'Z'); }, "1 record without a record flag",
       "an uncounted record that is none"},
      {[](Bytes& b) { b[kHead + 8] = 'q'; }, "1 record without a record flag",
       "a counted record's flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = table("  * ");
    c.change(b);
    for (std::size_t piece : {std::size_t{1}, std::size_t{64}, std::max<std::size_t>(1, b.size())}) {
      const TableFacts f = look_at(b, piece);
      EXPECT_EQ(c.why_not.empty(), f.dbase) << piece;
      EXPECT_EQ(c.why_not, f.why_not) << piece;
    }
  }
}

// Records past the count are looked at for their flag, but a deleted one among them is
// not counted: it is not one of the records the header promises.
TEST(TableLook, DeletedRecordsPastTheCountAreNotCounted) {
  const TableFacts f = look_at(table(" * **", 2), 3);
  EXPECT_TRUE(f.dbase) << f.why_not;
  EXPECT_EQ(2u, f.records);
  EXPECT_EQ(1u, f.deleted);
}

TEST(TableLook, RandomBytesAreNoTableAndAStartForgetsTheLastRead) {
  std::mt19937 rng(29);
  Bytes noise(40000);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(rng());
  noise[0] = kVersionDbase3;  // even with the right first byte
  TableLook look;
  look.start(noise.size());
  look.bytes(noise);
  EXPECT_FALSE(look.facts().dbase);

  const Bytes b = table(" *");
  look.start(b.size());
  look.bytes(b);
  const TableFacts f = look.facts();
  EXPECT_TRUE(f.dbase) << f.why_not;
  EXPECT_EQ(2u, f.records);
  EXPECT_EQ(1u, f.deleted);
}

TEST(TableLook, ALengthOtherThanAnnouncedIsNoTable) {
  const Bytes b = table("  ");
  TableLook look;
  look.start(b.size() + 8);  // the file was one record longer when it was opened
  look.bytes(b);
  EXPECT_FALSE(look.facts().dbase);
  EXPECT_EQ("cut short", look.facts().why_not);
  look.start(b.size() - 8);
  look.bytes(b);
  EXPECT_FALSE(look.facts().dbase);
  EXPECT_EQ("longer than announced", look.facts().why_not);
}

}  // namespace
}  // namespace settings::dbf

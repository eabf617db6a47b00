// A table that changes while it is read is read again, and left out when it changes at
// every try: never stored torn, and the archive stays whole either way.
#include <gtest/gtest.h>

#include "archive/block_deflate.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "changing_file.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"
#include "sample_bytes.h"
#include "zip_check.h"

namespace {

using changing::Change;
using testing_support::TempDataDir;

// The real files; the first `times` opens of `table` for reading change as told.
class ChangingFiles : public testing_support::ForwardingFiles {
 public:
  // `at` is the byte offset where the change is made, or changing::kAtEnd for the read that finds
  // the end; `times` bounds how many opens are changed.
  ChangingFiles(std::string table, Change change, std::uint64_t at, int times)
      : table_(std::move(table)), change_(change), at_(at), times_(times) {}

  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    platform::Opened o = real().open(name, mode);
    // Only successful regular reads of the table are wrapped; because of the short-circuit, opens
    // counts just those, including the unchanged ones after the first `times`.
    if (o.file && mode == platform::OpenMode::ReadRegular && name == table_ &&
        opens++ < times_)
      o.file = changing::changing(std::move(o.file), table_, change_, at_, &more_read);
    return o;
  }

  int opens = 0;
  std::uint64_t more_read = 0;  // bytes read past the end

 private:
  std::string table_;
  Change change_;
  std::uint64_t at_;
  int times_;
};

TEST(ZipTorn, ATableChangingOnceIsReadAgainAndOneChangingAlwaysIsLeftOut) {
  struct Size {
    std::size_t bytes;
    std::uint64_t change_at;
    const char* what;
  };
  // The second size spans three whole deflate blocks plus 777 bytes, and its change falls one byte
  // into the second block.
  const Size sizes[] = {
      {100 * 1024, 64 * 1024, "small"},
      {3 * archive::kDeflateBlock + 777, archive::kDeflateBlock + 1, "in blocks"},
  };
  struct When {
    Change change;
    bool at_end;  // made at the read that finds the end, else part-way
  };
  // CutShort is tried twice: part-way, and at the read that finds the end.
  const When changes[] = {{Change::EndsEarly, false}, {Change::GivesMore, false},
                          {Change::CutShort, false},  {Change::Grown, false},
                          {Change::Retimed, false},   {Change::CutShort, true}};
  for (const Size& size : sizes) {
    for (const When& when : changes) {
      for (const int times : {1, 3}) {
        for (const unsigned threads : {1u, 3u}) {
          SCOPED_TRACE(std::string(size.what) + ", " + changing::name(when.change) +
                       (when.at_end ? " at the end, " : ", ") + std::to_string(times) +
                       " times, threads " + std::to_string(threads));
          TempDataDir dir;
          dir.write("a.dbf", "a small table");
          dir.write("t.dbf", sample_bytes::table_like(size.bytes));
          archive::AddOptions o;
          o.threads = threads;
          // The first add makes an archive holding a.dbf, so the changing table becomes the second
          // entry and the earlier bytes can be compared.
          ASSERT_TRUE(
              archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "a.dbf", o).added());
          const std::string before = dir.read("A.ZIP");

          ChangingFiles files("t.dbf", when.change, when.at_end ? changing::kAtEnd : size.change_at,
                              times);
          // The result counts as whole even when the table is left out; added() tells the two
          // cases apart.
          const archive::AddResult r = archive::ZIP_ADD_FILE(files, "A.ZIP", "t.dbf", o);
          EXPECT_TRUE(r) << "the archive itself is whole";
          const auto a = zip_check::parse(dir.read("A.ZIP"));
          // Each changed open may read at most one block past the length the table had at open.
          EXPECT_LE(files.more_read, times * archive::kDeflateBlock)
              << "reading stops soon after the length at open";
          // With one changed open the second read is clean, giving 2 opens; with three, every try
          // changes and the table is left out after 3.
          if (times == 1) {
            EXPECT_TRUE(r.added()) << archive::not_added_text(r.not_added);
            EXPECT_EQ(2, files.opens);
            ASSERT_EQ(2u, a.entries.size());
            EXPECT_TRUE(dir.read("t.dbf") == zip_check::contents(a.entries[1], ""))
                << "the table as it is after the change, whole";
          } else {
            EXPECT_EQ(archive::NotAdded::Changed, r.not_added);
            EXPECT_EQ("changed while being read", archive::not_added_text(r.not_added));
            EXPECT_EQ(3, files.opens);
            EXPECT_TRUE(before == dir.read("A.ZIP")) << "the archive is as it was";
          }
          // Read back through the real files, the archive must verify whether the table went in or
          // not.
          const archive::Verification v =
              archive::verify_archive(platform::native_files(), "A.ZIP", "", threads);
          EXPECT_TRUE(v.verified) << v.problem;
        }
      }
    }
  }
}

}  // namespace

/*
 * Drives archive::ZIP_PM, which gathers the tables that a folder and mask match into one archive.
 * The tests check the archive, the progress and fault callbacks, and the run log. Builder runs it
 * over a scripted system and records progress. LoggedBuilder runs it with a run log over
 * FaultyFiles, which can fail opens, refuse a removal, wrap tables being read, and flip a bit in,
 * or cap the size of, the temporary archive. Log lines are read back from the log's file without
 * their time stamps. RecordingFiles and RecordingSight record the order of flush, rename and
 * folder sync, and the bytes each table shows.
 */
#include "archive/zip_pm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "archive/block_deflate.h"
#include "changing_file.h"
#include "common/helpers.h"
#include "common/run_log.h"
#include "platform/scripted/scripted.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"
#include "support/tonight.h"
#include "sample_bytes.h"
#include "zip_check.h"

namespace {

using testing_support::TempDataDir;

// One builder call; records what it told its progress.
struct Builder {
  platform::scripted::ScriptedSystem sys;
  common::RunVars v;
  std::vector<std::string> started;

  // mode defaults to 0, which the tests below show starts the archive afresh. std::nullopt and 1
  // instead add to an archive already there.
  void run(std::string_view archive, std::string_view folder, std::string_view mask,
           std::optional<int> mode = 0) {
    archive::BuildCalls calls;
    // Keeps each path the builder announces, in the order announced, so it can be compared with
    // the archive's entries.
    calls.progress.start = [this](std::string_view path) { started.emplace_back(path); };
    archive::ZIP_PM(sys.system().files, v, {archive, folder, mask, mode}, calls);
  }
};

// Returns the local header names in archive order, as zip_check::parse reads them.
std::vector<std::string> entry_names(const std::string& bytes) {
  std::vector<std::string> names;
  for (const auto& r : zip_check::parse(bytes).entries) names.push_back(r.name);
  return names;
}

TEST(ZipPm, MonthFolderTablesInListingOrderWithOneLineEach) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "slow table");
  dir.write("24/11/KONTA.DBF", "accounts table");
  dir.write("24/11/.hidden.dbf", "hidden");
  dir.write("24/11/notes.txt", "not a table");
  dir.make_dir("24/11/sub.dbf");
  Builder b;
  b.run("VV2411_20241203_0915.ZIP", "24\\11", "*.DBF");

  // The folder sub.dbf has its line too: it is left out as a folder.
  std::vector<std::string> want_lines, want_names;
  // The expected order is the listing's own, not sorted. Progress lines keep the folder's
  // backslash, while entry names use a slash.
  for (const std::string& n : platform::native_files().list_any("24\\11\\*.DBF")) {
    want_lines.push_back("24\\11\\" + n);
    if (n != "sub.dbf") want_names.push_back("24/11/" + n);
  }
  // The listing gives three names here: the two tables and the folder, but neither the hidden file
  // nor the text file.
  ASSERT_EQ(3u, want_lines.size());
  EXPECT_EQ(want_lines, b.started);
  EXPECT_EQ(want_names, entry_names(dir.read("VV2411_20241203_0915.ZIP")));
  EXPECT_TRUE(zip_check::python_ok("VV2411_20241203_0915.ZIP"));
}

TEST(ZipPm, FewerThanTwoTablesBuildNothingAndModeZeroRemovesTheOldArchive) {
  struct Case {
    std::vector<std::string> tables;
    std::optional<int> mode;
    bool old_kept;
    std::string_view what;
  };
  // The second case writes no table, so the month folder itself does not exist.
  const Case cases[] = {
      {{"24/11/slow.dbf"}, 0, false, "one table, mode 0"},
      {{}, 0, false, "no folder, mode 0"},
      {{"24/11/slow.dbf"}, std::nullopt, true, "one table, no mode"},
      {{"24/11/slow.dbf"}, 1, true, "one table, mode 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDataDir dir;
    for (const auto& t : c.tables) dir.write(t, "table");
    dir.write("A.ZIP", "archive of an earlier run");
    Builder b;
    b.run("A.ZIP", "24\\11", "*.DBF", c.mode);
    // Only mode 0 removes the earlier archive; with no mode or with mode 1 it stays. In every case
    // no table is started.
    EXPECT_EQ(c.old_kept, dir.exists("A.ZIP"));
    EXPECT_TRUE(b.started.empty());
  }
}

TEST(ZipPm, ModeZeroStartsAfreshOtherModesAdd) {
  TempDataDir dir;
  dir.write("FV_ZAM/DOW1.DBF", "order one");
  dir.write("FV_ZAM/DOW2.DBF", "order two");
  dir.write("FV_ZAM/FAK.DBF", "not an order");
  Builder b;
  b.run("Z.ZIP", "FV_ZAM", "DOW*.DBF");
  // FAK.DBF does not match DOW*.DBF, so each run takes two tables.
  EXPECT_EQ(2u, entry_names(dir.read("Z.ZIP")).size());
  // This second run also uses mode 0, so the first archive is replaced and two entries remain. The
  // third run, with no mode, adds the same two tables again, giving four.
  b.run("Z.ZIP", "FV_ZAM", "DOW*.DBF");
  EXPECT_EQ(2u, entry_names(dir.read("Z.ZIP")).size());
  b.run("Z.ZIP", "FV_ZAM", "DOW*.DBF", std::nullopt);
  EXPECT_EQ(4u, entry_names(dir.read("Z.ZIP")).size());
}

TEST(ZipPm, DataDirectoryTakesOnlyTheSharedTables) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> want;  // entries, sorted
    std::string_view what;
  };
  // An empty folder names the data directory. There only the tables each case expects are taken,
  // and the file name's letter case is kept in the entry name.
  const Case cases[] = {
      {{"NOR.DBF", "BLAT.DBF"}, {"NOR.DBF"}, "two listed, one taken"},
      {{"nor.dbf", "X.DBF"}, {"nor.dbf"}, "letter case ignored, kept in the name"},
      {{"NOR.DBF", "WYR.DBF", "FIRMA.DBF", "SLOW.DBF"}, {"FIRMA.DBF", "NOR.DBF", "WYR.DBF"},
       "all three"},
      {{"FIRMA1.DBF", "XNOR.DBF", "NOR.DBF.DBF"}, {"NOR.DBF.DBF"}, "a prefix test"},
      {{"NOR.DBF"}, {}, "one table alone: nothing"},
      {{"BLAT.DBF", "X.DBF"}, {}, "none of the three: nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDataDir dir;
    for (const auto& f : c.files) dir.write(f, "table " + f);
    Builder b;
    b.run("NORMY.ZIP", "", "*.DBF");
    // When nothing is taken there is no archive file and no progress line.
    if (c.want.empty()) {
      EXPECT_FALSE(dir.exists("NORMY.ZIP"));
      EXPECT_TRUE(b.started.empty());
      continue;
    }
    auto names = entry_names(dir.read("NORMY.ZIP"));
    const auto& lines = b.started;
    // With an empty folder each progress line is just the file name, so it equals the entry name.
    EXPECT_EQ(names, lines) << "the console shows what the archive gets, in its order";
    // Sorted only for the comparison with want, which is sorted.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(c.want, names);
  }
}

TEST(ZipPm, BlankFolderIsTheDataDirectory) {
  TempDataDir dir;
  dir.write("NOR.DBF", "n");
  dir.write("WYR.DBF", "w");
  Builder b;
  // A folder of spaces counts as empty, so both tables written in the data directory are taken.
  b.run("NORMY.ZIP", "   ", "*.DBF");
  EXPECT_EQ(2u, entry_names(dir.read("NORMY.ZIP")).size());
}

TEST(ZipPm, PasswordEncryptsEveryEntryButAnEmptyOne) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "slow table");
  dir.write("24/11/empty.dbf", "");
  dir.write("24/11/abc.dbf", "abc");
  Builder b;
  b.v.ZIP_HASLO = "Tremol";
  b.run("A.ZIP", "24\\11", "*.DBF");
  const auto a = zip_check::parse(dir.read("A.ZIP"));
  ASSERT_EQ(3u, a.entries.size());
  for (const auto& r : a.entries) {
    SCOPED_TRACE(r.name);
    // Flag bit 0 marks encryption. Only the empty table lacks it, because r.size, the plain size,
    // is zero only there.
    EXPECT_EQ(r.size != 0, (r.flags & 1) != 0);
  }
  // Two outside readers must both open every entry with the password.
  EXPECT_TRUE(zip_check::unzip_ok("A.ZIP", "Tremol"));
  EXPECT_TRUE(zip_check::sevenzip_ok("A.ZIP", "Tremol"));
}

// The real files, with a hook that may fail an open in its place, and a fault that flips
// one byte of what is written at a chosen offset of files whose name holds a text (as a
// fault between the program and the disk would).
class FaultyFiles : public testing_support::ForwardingFiles {
 public:
  // Returning an error fails the open with that error, in place of the real open; std::nullopt
  // lets the real open go ahead.
  std::function<std::optional<platform::OsError>(std::string_view, platform::OpenMode)> on_open;
  // Matched as a substring of the name passed to open.
  std::string flip_name;  // empty: no flip
  // Offset in the file of the byte to change. An offset no write reaches, such as UINT64_MAX,
  // changes nothing.
  std::uint64_t flip_at = 100;
  /// Takes each file opened for reading a table and gives what the builder gets instead.
  std::function<std::unique_ptr<platform::File>(std::string_view,
                                                std::unique_ptr<platform::File>)>
      wrap_table;
  std::string keep_name;  // a file that cannot be removed (held by another program)
  /// The largest size the files whose name holds flip_name may reach (a full disk: a
  /// write stores what fits, then fails with 112, as a file system does).
  std::uint64_t disk_limit = UINT64_MAX;

  // Refuses to remove keep_name, with a sharing violation as a file held elsewhere would give. Any
  // other name is removed for real.
  platform::OsError remove(std::string_view name) override {
    if (!keep_name.empty() && name == keep_name) return {platform::kSharingViolation};
    return real().remove(name);
  }

  // on_open is asked before any real open. A table opened for reading then gets wrap_table, and a
  // name matching flip_name then gets Flipping over whatever it already is, so the two can stack.
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    if (on_open) {
      if (const auto e = on_open(name, mode)) return {nullptr, *e};
    }
    platform::Opened o = real().open(name, mode);
    if (o.file && wrap_table && mode == platform::OpenMode::ReadRegular)
      o.file = wrap_table(name, std::move(o.file));
    if (o.file && !flip_name.empty() && name.find(flip_name) != std::string_view::npos)
      o.file = std::make_unique<Flipping>(std::move(o.file), flip_at, disk_limit);
    return o;
  }

 private:
  class Flipping : public testing_support::ForwardingFile {
   public:
    Flipping(std::unique_ptr<platform::File> f, std::uint64_t at, std::uint64_t limit)
        : ForwardingFile(std::move(f)), at_(at), limit_(limit) {}
    // The bit is flipped in a copy, leaving the caller's buffer untouched. The flip happens before
    // the size check, so a flipped byte past the limit is never stored.
    platform::OsError write(const void* data, std::size_t n) override {
      std::string bytes(static_cast<const char*>(data), n);
      const std::uint64_t pos = position();
      if (at_ >= pos && at_ < pos + n) bytes[at_ - pos] ^= 0x04;
      std::uint64_t length = 0;
      ForwardingFile::length(length);
      // The limit never drops below the current length, so rewriting inside a file already longer
      // than the cap still works. For example, with limit 100, pos 90 and n 20, the 10 bytes that
      // fit are written and the call fails with kDiskFull.
      const std::uint64_t limit = std::max(limit_, length);
      if (pos + n > limit) {
        if (pos < limit) (void)ForwardingFile::write(bytes.data(), limit - pos);
        return {platform::kDiskFull};
      }
      return ForwardingFile::write(bytes.data(), n);
    }

   private:
    std::uint64_t at_;
    std::uint64_t limit_;
  };
};

// A builder call inside a run: with the run log, over files that may fail.
struct LoggedBuilder {
  FaultyFiles files;
  platform::scripted::ScriptedSystem sys;
  common::RunVars v;
  archive::BuildCalls calls;
  // Members are built in declaration order, so files and sys exist before the log is given them.
  common::RunLog log{files, sys.clock};

  // The builder finds the log through the run vars and writes its lines there.
  LoggedBuilder() { v.run.log = &log; }

  // Always uses mode 0 and the mask *.DBF. The folder defaults to the month folder most tests
  // write.
  void run(std::string_view archive, std::string_view folder = "24\\11") {
    archive::ZIP_PM(files, v, {archive, folder, "*.DBF", 0}, calls);
  }
  // The texts of the log's lines, without date and time.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in{std::string(common::RunLog::kName)};
    for (std::string line; std::getline(in, line);) {
      // Drops the carriage return of a CRLF line end, so texts compare without it.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The first 20 characters are the date and time stamp.
      out.push_back(line.substr(20));
    }
    return out;
  }
};

// Walks the whole test directory, subfolders included, for any name common::is_temp_name takes as
// temporary.
bool no_temporary_files(const TempDataDir& dir) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (common::is_temp_name(e.path().filename().string())) return false;
  return true;
}

// A table whose second read fails.
class FailingRead : public testing_support::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  platform::OsError read(void* buffer, std::size_t n, std::size_t& got) override {
    // Counted per opened file: the first read goes through, the second fails with kReadFault, and
    // later reads go through again.
    if (++reads_ == 2) return {platform::kReadFault};
    return ForwardingFile::read(buffer, n, got);
  }

 private:
  int reads_ = 0;
};

TEST(ZipPmFinish, VerifiedArchiveTakesItsNameAndTheLogSaysSo) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "slow table, long enough to be deflated");
  dir.write("24/11/dok.dbf", "documents");
  LoggedBuilder b;
  b.v.ZIP_HASLO = "Tremol";
  b.run("A.ZIP");
  const std::string bytes = dir.read("A.ZIP");
  EXPECT_TRUE(zip_check::unzip_ok("A.ZIP", "Tremol"));
  EXPECT_TRUE(no_temporary_files(dir));
  // One line giving the archive's name, its entry count, its exact size on disk, and that it was
  // verified.
  EXPECT_EQ(std::vector<std::string>{"archive A.ZIP: 2 entries, " +
                                     std::to_string(bytes.size()) + " bytes, verified"},
            b.lines());
  // Nothing was left out, so the run is not incomplete and no archive is listed as failed.
  EXPECT_FALSE(b.log.incomplete());
  EXPECT_TRUE(test_support::failed_archives(b.v).empty());
}

TEST(ZipPmLeftOut, EachTableThatStaysOutIsLoggedAndTheRestGoesIn) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "slow table");
  dir.write("24/11/dok.dbf", "documents");
  { std::ofstream(dir.path() + "/24/11/huge.dbf"); }
  // The empty file is closed by the scope above before it is resized. 0x100000000 is 4 GiB, the
  // first size a 32-bit ZIP size field cannot hold.
  std::filesystem::resize_file(dir.path() + "/24/11/huge.dbf", 0x100000000ull);
  dir.write("outside/secret.dbf", "not for the archive");
  // A link from the month folder to a table outside it.
  std::filesystem::create_symlink(dir.path() + "/outside/secret.dbf",
                                  dir.path() + "/24/11/link.dbf");
  LoggedBuilder b;
  // Only the read open of dok.dbf fails, with a sharing violation, as if another program held it.
  b.files.on_open = [](std::string_view name, platform::OpenMode mode)
      -> std::optional<platform::OsError> {
    if (mode == platform::OpenMode::ReadRegular && name == "24\\11\\dok.dbf")
      return platform::OsError{platform::kSharingViolation};
    return std::nullopt;
  };
  dir.write("24/11/kasa.dbf", "cash");
  b.run("A.ZIP");
  std::vector<std::string> lines = b.lines();
  // Three left-out tables give one line each, and the summary comes last.
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("archive A.ZIP: 2 entries, " + std::to_string(dir.read("A.ZIP").size()) +
                " bytes, verified",
            lines.back());
  lines.pop_back();
  // Sorted so the test does not depend on the order in which left-out tables are met.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ((std::vector<std::string>{
                "left out 24\\11\\dok.dbf: held by another program (DOS Error 32)",
                "left out 24\\11\\huge.dbf: 4 GiB or larger",
                "left out 24\\11\\link.dbf: a symbolic link, not followed (DOS Error 681)"}),
            lines);
  // Left-out tables mark the run incomplete even though the archive was made and verified.
  EXPECT_TRUE(b.log.incomplete());
  EXPECT_TRUE(test_support::failed_archives(b.v).empty()) << "the archive itself is whole";
  std::vector<std::string> names = entry_names(dir.read("A.ZIP"));
  std::sort(names.begin(), names.end());
  // Only the two tables that could be read go in.
  EXPECT_EQ((std::vector<std::string>{"24/11/kasa.dbf", "24/11/slow.dbf"}), names);
}

// Every name the mask matches that is no table (a folder, a FIFO, a link that leads
// nowhere or to a device) is a table missing from the backup: it is left out with what it
// is, whether or not there are tables enough for an archive. A hidden one stays out quietly.
TEST(ZipPmLeftOut, ANameThatIsNoFileIsLeftOutAsWhatItIs) {
  // With one table there are too few for an archive, yet the left-out lines are written all the
  // same.
  for (const bool two_tables : {true, false}) {
    SCOPED_TRACE(two_tables ? "two tables" : "one table");
    TempDataDir dir;
    dir.write("24/11/slow.dbf", "slow table");
    if (two_tables) dir.write("24/11/dok.dbf", "documents");
    dir.make_dir("24/11/kasa2.dbf");
    // .old.dbf is hidden, so although it is a folder it gives no line.
    dir.make_dir("24/11/.old.dbf");
    ASSERT_EQ(0, ::mkfifo((dir.path() + "/24/11/fifo.dbf").c_str(), 0644));
    std::filesystem::create_symlink(dir.path() + "/elsewhere/moved.dbf",
                                    dir.path() + "/24/11/moved.dbf");
    // A link to a device, in contrast to the dangling link just above.
    std::filesystem::create_symlink("/dev/null", dir.path() + "/24/11/null.dbf");
    LoggedBuilder b;
    b.run("A.ZIP");
    std::vector<std::string> lines = b.lines();
    // Four left-out lines plus one line about the archive, whether made or not.
    ASSERT_EQ(5u, lines.size()) << testing::PrintToString(lines);
    // When an archive is made its line comes after the left-out lines; when none is made it comes
    // before them.
    const std::string made = two_tables ? lines.back() : lines.front();
    if (two_tables) {
      lines.pop_back();
      EXPECT_EQ("archive A.ZIP: 2 entries, " + std::to_string(dir.read("A.ZIP").size()) +
                    " bytes, verified",
                made);
    } else {
      lines.erase(lines.begin());
      EXPECT_EQ("no archive A.ZIP: 24\\11\\*.DBF matches 1 table(s), an archive needs two or more",
                made);
      EXPECT_FALSE(dir.exists("A.ZIP"));
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{"left out 24\\11\\fifo.dbf: a FIFO, not a file",
                                        "left out 24\\11\\kasa2.dbf: a folder, not a file",
                                        "left out 24\\11\\moved.dbf: a symbolic link, not followed",
                                        "left out 24\\11\\null.dbf: a symbolic link, not followed"}),
              lines);
    // The run's record lists the same four paths, without reasons.
    std::vector<std::string> recorded = b.v.run.record()->left_out;
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ((std::vector<std::string>{"24\\11\\fifo.dbf", "24\\11\\kasa2.dbf",
                                        "24\\11\\moved.dbf", "24\\11\\null.dbf"}),
              recorded);
    EXPECT_TRUE(b.log.incomplete());
  }
}

TEST(ZipPmLeftOut, ARetriedTableGoesInAndOneGivenUpIsLogged) {
  // Each outcome is tried with one thread and with three.
  for (const unsigned threads : {1u, 3u})
  for (const bool retry : {true, false}) {
    SCOPED_TRACE(std::string(retry ? "tried again" : "given up") + ", threads " +
                 std::to_string(threads));
    TempDataDir dir;
    dir.write("24/11/slow.dbf", "slow table");
    dir.write("24/11/dok.dbf", "documents");
    LoggedBuilder b;
    b.v.threads = threads;
    // Post-decrement: the first open sees 1 and fails, and every later open sees 0 or less and
    // goes through.
    int held = 1;  // the table is held at the first try only
    b.files.on_open = [&](std::string_view name, platform::OpenMode mode)
        -> std::optional<platform::OsError> {
      if (mode == platform::OpenMode::ReadRegular && name == "24\\11\\dok.dbf" && held-- > 0)
        return platform::OsError{platform::kSharingViolation};
      return std::nullopt;
    };
    std::vector<std::string> asked;
    // The builder asks once for each table it could not add, passing the OS error. Returning true
    // asks it to try that table again.
    b.calls.faults.left_out = [&](std::string_view path, const archive::AddResult& why) {
      asked.push_back(std::string(path) + " " + std::to_string(why.os_error));
      return retry;
    };
    b.run("A.ZIP");
    // Asked exactly once, with error 32, in both outcomes, because the retried open succeeds.
    EXPECT_EQ(std::vector<std::string>{"24\\11\\dok.dbf 32"}, asked);
    const std::vector<std::string> names = entry_names(dir.read("A.ZIP"));
    const bool in = std::find(names.begin(), names.end(), "24/11/dok.dbf") != names.end();
    EXPECT_EQ(retry, in);
    // When retried, dok.dbf goes in, the log has only the summary, and the run is complete. When
    // given up, a left-out line joins the summary and the run is incomplete.
    EXPECT_EQ(!retry, b.log.incomplete());
    EXPECT_EQ(retry ? 1u : 2u, b.lines().size());
  }
}

// The disk fills up while the archive is written: at its directory, after the last table,
// at the last table's data, or before anything fits. A table whose bytes or whose place in
// the directory do not fit is left out as "disk full"; an archive that cannot be written
// at all is not made. Nothing is left under a temporary name, and an earlier archive of
// the name stays unless a checked one replaces it.
TEST(ZipPmLeftOut, ADiskThatFillsUpLeavesOutWhatDoesNotFit) {
  TempDataDir dir;
  dir.write("24/11/a.dbf", sample_bytes::table_like(20000));
  dir.write("24/11/b.dbf", sample_bytes::table_like(30000));
  dir.write("24/11/c.dbf", sample_bytes::noise(9000, 3));
  // The listing's order is the order the builder takes the tables in, so its last name is the
  // table the limits below cut into.
  const std::vector<std::string> listing = platform::native_files().list("24\\11\\*.DBF");
  ASSERT_EQ(3u, listing.size());
  const std::string last = "24\\11\\" + listing.back();
  std::uint64_t full = 0, last_start = 0;
  {
    // A build with no faults gives the full archive size and where the last table's local header
    // starts; the limits below are set from these.
    LoggedBuilder sound;
    sound.run("A.ZIP");
    const std::string bytes = dir.read("A.ZIP");
    full = bytes.size();
    last_start = zip_check::parse(bytes).entries.back().local_offset;
  }
  // Removes the log so each case reads only its own lines.
  std::remove(std::string(common::RunLog::kName).c_str());
  const std::string left_out_last = "left out " + last + ": disk full (DOS Error 112)";
  struct Case {
    std::string_view what;
    std::uint64_t limit;
    std::size_t entries;  // in the archive made; 0: none made
  };
  // full - 1 leaves the end record one byte short, and the second limit falls near the start of
  // the central directory. last_start + 200 stops inside the last table's data, and 10 lets almost
  // nothing through.
  const Case cases[] = {
      {"the end record's last byte", full - 1, 2},
      {"the directory's first byte", full - 22 - 3 * 46 - 3 * 10, 2},
      {"the last table's data", last_start + 200, 2},
      {"nothing fits", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An older archive of the same name must survive every case that makes no new one.
    dir.write("A.ZIP", "an archive of an earlier run in the same minute");
    LoggedBuilder b;
    // Only the temporary archive is capped. flip_at UINT64_MAX is beyond any write, so no byte is
    // changed.
    b.files.flip_name = common::temp_name("A.ZIP");
    b.files.flip_at = UINT64_MAX;
    b.files.disk_limit = c.limit;
    b.run("A.ZIP");
    const std::vector<std::string> lines = b.lines();
    std::remove(std::string(common::RunLog::kName).c_str());
    EXPECT_TRUE(no_temporary_files(dir));
    EXPECT_TRUE(b.log.incomplete());
    // Nothing could be written: the older archive is kept, the archive is listed as failed, and
    // the last of four lines says it was not made.
    if (c.entries == 0) {
      EXPECT_EQ("an archive of an earlier run in the same minute", dir.read("A.ZIP"));
      EXPECT_EQ(std::set<std::string>{"A.ZIP"}, test_support::failed_archives(b.v));
      ASSERT_EQ(4u, lines.size());
      EXPECT_EQ("archive A.ZIP NOT made: no table could be written into it; not delivered",
                lines.back());
      continue;
    }
    const std::string bytes = dir.read("A.ZIP");
    // In the other cases the builder gives up the last table and still finishes a two-entry
    // archive, logging one left-out line and then the summary.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(left_out_last, lines[0]);
    EXPECT_EQ("archive A.ZIP: 2 entries, " + std::to_string(bytes.size()) + " bytes, verified",
              lines[1]);
    EXPECT_TRUE(test_support::failed_archives(b.v).empty());
    ASSERT_GE(bytes.size(), 22u);
    // The end record's signature sits 22 bytes from the end, which shows the record is last and
    // carries no comment.
    ASSERT_EQ(std::string("PK\x05\x06", 4), bytes.substr(bytes.size() - 22, 4))
        << "nothing after the end record";
    EXPECT_EQ(c.entries, zip_check::parse(bytes).entries.size());
    EXPECT_TRUE(zip_check::unzip_ok("A.ZIP"));
  }
}

// A table whose reading fails part-way is left out as a read error; the tables after it
// go in over the bytes it left, and the archive is whole.
TEST(ZipPmLeftOut, ATableThatCannotBeReadPartWayIsLoggedAndTheRestGoesIn) {
  // Run with one thread and with three, since blocks of a large table may be compressed on several
  // threads.
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    TempDataDir dir;
    dir.write("24/11/a.dbf", sample_bytes::table_like(30000));
    // Three deflate blocks long, so its failing second read comes part-way through the table.
    dir.write("24/11/big.dbf", sample_bytes::table_like(3 * archive::kDeflateBlock));
    dir.write("24/11/small.dbf", sample_bytes::table_like(3000));
    dir.write("24/11/z.dbf", sample_bytes::table_like(7000));
    LoggedBuilder b;
    b.v.threads = threads;
    b.files.wrap_table = [](std::string_view name, std::unique_ptr<platform::File> f)
        -> std::unique_ptr<platform::File> {
      // big.dbf and small.dbf fail at their second read; a.dbf and z.dbf are read as they are.
      if (name.ends_with("big.dbf") || name.ends_with("small.dbf"))
        return std::make_unique<FailingRead>(std::move(f));
      return f;
    };
    b.run("A.ZIP");
    std::vector<std::string> lines = b.lines();
    // Two read-error lines and the summary; the other two tables make up the archive's two
    // entries.
    ASSERT_EQ(3u, lines.size());
    const std::string bytes = dir.read("A.ZIP");
    EXPECT_EQ("archive A.ZIP: 2 entries, " + std::to_string(bytes.size()) + " bytes, verified",
              lines.back());
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{
                  "left out 24\\11\\big.dbf: read error (DOS Error 30)",
                  "left out 24\\11\\small.dbf: read error (DOS Error 30)"}),
              lines);
    EXPECT_TRUE(no_temporary_files(dir));
    EXPECT_TRUE(zip_check::unzip_ok("A.ZIP"));
  }
}

TEST(ZipPmLeftOut, ATableThatKeepsChangingWhileReadIsLoggedAndTheArchiveIsWhole) {
  TempDataDir dir;
  dir.write("24/11/big.dbf", sample_bytes::table_like(3 * archive::kDeflateBlock));
  dir.write("24/11/dok.dbf", "documents");
  dir.write("24/11/slow.dbf", "slow table");
  LoggedBuilder b;
  b.v.threads = 2;
  // Every open of big.dbf is wrapped, so every read of it sees the file change. The sight test
  // below wraps only the first open.
  b.files.wrap_table = [&](std::string_view name, std::unique_ptr<platform::File> f) {
    if (name != "24\\11\\big.dbf") return f;
    return changing::changing(std::move(f), dir.path() + "/24/11/big.dbf",
                              changing::Change::Grown, archive::kDeflateBlock);
  };
  b.run("A.ZIP");
  std::vector<std::string> lines = b.lines();
  ASSERT_EQ(2u, lines.size());
  // The change never stops, so big.dbf is given up while the other two tables make the archive.
  EXPECT_EQ("left out 24\\11\\big.dbf: changed while being read", lines[0]);
  EXPECT_EQ("archive A.ZIP: 2 entries, " + std::to_string(dir.read("A.ZIP").size()) +
                " bytes, verified",
            lines[1]);
  EXPECT_TRUE(b.log.incomplete());
  EXPECT_TRUE(test_support::failed_archives(b.v).empty());
}

TEST(ZipPmNotVerified, AByteChangedOnItsWayToDiskKeepsTheArchiveFromItsName) {
  TempDataDir dir;
  std::string table;
  // Numbered records are added until the table reaches at least 5000 bytes.
  for (int i = 0; table.size() < 5000; ++i) table += "record " + std::to_string(i) + "; ";
  dir.write("24/11/slow.dbf", table);
  dir.write("24/11/dok.dbf", table);
  dir.write("A.ZIP", "an archive of an earlier run in the same minute");
  LoggedBuilder b;
  std::vector<std::string> reported;
  b.calls.faults.not_verified = [&](std::string_view name, const archive::Verification& check) {
    reported.push_back(std::string(name) + ": " + check.problem);
  };
  // Flips one bit at offset 100, the default flip_at, of the temporary archive as it is written.
  b.files.flip_name = common::temp_name("A.ZIP");
  b.run("A.ZIP");
  // Verification failed, so the temporary archive was removed rather than renamed over the older
  // one.
  EXPECT_EQ("an archive of an earlier run in the same minute", dir.read("A.ZIP"))
      << "an earlier archive of the name stays until a new one replaces it";
  EXPECT_TRUE(no_temporary_files(dir));
  EXPECT_EQ(std::set<std::string>{"A.ZIP"}, test_support::failed_archives(b.v));
  EXPECT_TRUE(b.log.incomplete());
  ASSERT_EQ(1u, reported.size());
  // The problem reported names an entry in the month folder.
  EXPECT_TRUE(reported[0].starts_with("A.ZIP: 24/11/")) << reported[0];
  const std::vector<std::string> lines = b.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_TRUE(lines[0].starts_with("archive A.ZIP: 2 entries, ")) << lines[0];
  // The log still gives the entry count, but marks the archive NOT verified and names the entry.
  EXPECT_NE(std::string::npos, lines[0].find("NOT verified: 24/11/")) << lines[0];
}

// Each byte the builder writes, in turn changed on its way to the disk: of the local
// headers, the data, the data descriptors, the central directory and the end record, and
// when it adds to an archive of another writer, of that archive's central headers, which
// it writes anew. No archive with a changed byte passes the check.
TEST(ZipPmNotVerified, NoSingleChangedByteOfTheArchivePassesTheCheck) {
  struct Case {
    std::string_view what;
    std::string password;
    bool added_to;  // to an archive of another writer; otherwise a new archive
  };
  const Case cases[] = {
      {"new archive", "", false},
      {"new archive, password", "Tremol", false},
      {"added to another writer's archive, password", "Tremol", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDataDir dir;
    dir.write("24/11/slow.dbf", "slow table, long enough to be deflated");
    dir.write("24/11/dok.dbf", "dok");  // stored
    dir.write("24/11/none.dbf", "");    // stored, never encrypted
    std::string before;  // the archive the builder adds to
    // Info-ZIP zip writes the other writer's archive: -X leaves out extra file attributes and -q
    // keeps it quiet.
    if (c.added_to) {
      dir.write("other/kasa.dbf", "cash table, cash table, cash table");
      dir.write("other/old.dbf", "old");
      ASSERT_EQ(0, zip_check::run("zip -q -X A.ZIP other/kasa.dbf other/old.dbf"));
      before = dir.read("A.ZIP");
    }
    // Every build starts from the same state: the other writer's archive put back, or no archive
    // at all. Given an offset, one bit at that offset of the temporary archive is flipped on its
    // way to disk.
    const auto build = [&](std::optional<std::uint64_t> flip_at) {
      if (c.added_to) {
        dir.write("A.ZIP", before);
      } else {
        std::remove("A.ZIP");
      }
      // On the heap so the LoggedBuilder stays at one address, because its log is constructed from
      // its own files and clock members.
      auto b = std::make_unique<LoggedBuilder>();
      b->v.ZIP_HASLO = c.password;
      if (flip_at) {
        b->files.flip_name = common::temp_name("A.ZIP");
        b->files.flip_at = *flip_at;
      }
      // Mode 1 adds to the other writer's archive; mode 0 starts afresh.
      archive::ZIP_PM(b->files, b->v, {"A.ZIP", "24\\11", "*.DBF", c.added_to ? 1 : 0},
                      b->calls);
      return b;
    };
    // Either two entries already there plus three tables added, or three tables alone.
    const std::size_t entries = c.added_to ? 5 : 3;
    ASSERT_TRUE(test_support::failed_archives(build(std::nullopt)->v).empty());
    const std::string sound = dir.read("A.ZIP");
    ASSERT_EQ(entries, zip_check::parse(sound).entries.size());
    // Bytes the builder writes: from where the old central directory began.
    const std::uint64_t first = c.added_to ? zip_check::parse(before).central_offset : 0;
    std::vector<std::uint64_t> passed;
    // One full build per byte, so the test's cost grows with the archive's size.
    for (std::uint64_t at = first; at < sound.size(); ++at) {
      const auto b = build(at);
      // The sound archive must never come out, whatever the offset.
      ASSERT_NE(sound, dir.read("A.ZIP")) << at;
      // Collects offsets at which no archive was reported failed; the test wants none.
      if (test_support::failed_archives(b->v).empty()) passed.push_back(at);
      // The archive added to is left as it was.
      if (c.added_to) {
        ASSERT_EQ(before, dir.read("A.ZIP")) << at;
      }
      ASSERT_TRUE(no_temporary_files(dir));
    }
    EXPECT_EQ(std::vector<std::uint64_t>{}, passed) << "of " << sound.size() << " bytes";
  }
}

// A temporary archive of another run that cannot be removed (that run holds it) is added
// to in place: its entries are not those the builder added, so the check fails.
TEST(ZipPmNotVerified, EntriesTheBuilderDidNotAddAreFound) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "slow table, long enough to be deflated");
  dir.write("24/11/dok.dbf", "documents");
  // The temporary name the builder itself builds A.ZIP under, filled here with two entries
  // beforehand.
  const std::string temporary = common::temp_name("A.ZIP");
  for (const char* table : {"24\\11\\slow.dbf", "24\\11\\dok.dbf"})
    ASSERT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), temporary, table, {}).added());
  LoggedBuilder b;
  // The builder cannot remove this file, so it adds its two tables to the two already there.
  b.files.keep_name = temporary;
  std::vector<std::string> reported;
  b.calls.faults.not_verified = [&](std::string_view, const archive::Verification& check) {
    reported.push_back(check.problem);
  };
  b.run("A.ZIP");
  EXPECT_FALSE(dir.exists("A.ZIP"));
  EXPECT_EQ(std::set<std::string>{"A.ZIP"}, test_support::failed_archives(b.v));
  // The check finds twice the number of entries added, so A.ZIP is never made.
  EXPECT_EQ(std::vector<std::string>{"4 entries where 2 were meant"}, reported);
}

TEST(ZipPmNotMade, ANameHeldByAnotherProgramIsNotTakenOver) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "slow table");
  dir.write("24/11/dok.dbf", "documents");
  dir.write("A.ZIP", "an archive of an earlier run in the same minute");
  // An exclusive open stands for another program holding the name for the whole run.
  auto held = platform::native_files().open("A.ZIP", platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.file);
  LoggedBuilder b;
  b.run("A.ZIP");
  // Released before the old content is read back.
  held.file.reset();
  EXPECT_EQ("an archive of an earlier run in the same minute", dir.read("A.ZIP"));
  EXPECT_TRUE(no_temporary_files(dir));
  EXPECT_EQ(std::set<std::string>{"A.ZIP"}, test_support::failed_archives(b.v));
  const std::vector<std::string> lines = b.lines();
  ASSERT_FALSE(lines.empty());
  // Matched as a substring, so the line may carry more text around it.
  EXPECT_NE(std::string::npos, lines.back().find("A.ZIP NOT made: a file of that name is held "
                                                 "by another program"))
      << lines.back();
}

// A set that gets no archive because it has fewer than two tables says so in the log.
TEST(ZipPmNotMade, ASetOfFewerThanTwoTablesSaysWhyInTheLog) {
  struct Case {
    std::vector<std::string> tables;
    std::string line;
  };
  const Case cases[] = {
      {{"24/11/slow.dbf"},
       "no archive VV2411_20241203_0915.ZIP: 24\\11\\*.DBF matches 1 table(s), an archive "
       "needs two or more"},
      {{},
       "no archive VV2411_20241203_0915.ZIP: 24\\11\\*.DBF matches 0 table(s), an archive "
       "needs two or more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDataDir dir;
    for (const auto& t : c.tables) dir.write(t, "table");
    LoggedBuilder b;
    b.run("VV2411_20241203_0915.ZIP");
    EXPECT_FALSE(dir.exists("VV2411_20241203_0915.ZIP"));
    EXPECT_EQ(std::vector<std::string>{c.line}, b.lines());
    // A set too small for an archive is no failure, so the run is not marked incomplete.
    EXPECT_FALSE(b.log.incomplete());
  }
}

// The real files, recording in order each flush of an open file, each rename and each
// sync of a folder.
class RecordingFiles : public testing_support::ForwardingFiles {
 public:
  std::vector<std::string> calls;

  // Every opened file is wrapped, so each flush is recorded under the name the file was opened by.
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    platform::Opened o = real().open(name, mode);
    if (o.file) o.file = std::make_unique<Recorded>(std::move(o.file), name, calls);
    return o;
  }
  // Recorded before forwarding, so a rename that fails is recorded too.
  platform::OsError rename(std::string_view from, std::string_view to) override {
    calls.push_back("rename " + std::string(from) + " " + std::string(to));
    return ForwardingFiles::rename(from, to);
  }
  platform::OsError sync_folder(std::string_view name) override {
    calls.push_back("sync " + std::string(name));
    return ForwardingFiles::sync_folder(name);
  }

 private:
  class Recorded : public testing_support::ForwardingFile {
   public:
    Recorded(std::unique_ptr<platform::File> f, std::string_view name,
             std::vector<std::string>& calls)
        : ForwardingFile(std::move(f)), name_(name), calls_(calls) {}
    platform::OsError flush() override {
      calls_.push_back("flush " + name_);
      return ForwardingFile::flush();
    }

   private:
    std::string name_;
    std::vector<std::string>& calls_;
  };
};

// The archive's bytes reach the disk before it takes its name, and its new name reaches
// the disk before the run goes on (to deliver it).
TEST(ZipPmFinish, FlushedThenRenamedThenTheFolderSynced) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "slow table");
  dir.write("24/11/dok.dbf", "documents");
  RecordingFiles files;
  common::RunVars v;
  archive::ZIP_PM(files, v, {"A.ZIP", "24\\11", "*.DBF", 0});
  const std::string building = common::temp_name("A.ZIP");
  // Exactly these three calls in this order: no other file is flushed, the temporary archive is
  // renamed only after its flush, and the sync, given the archive name, comes last.
  EXPECT_EQ((std::vector<std::string>{"flush " + building, "rename " + building + " A.ZIP",
                                      "sync A.ZIP"}),
            files.calls);
  EXPECT_TRUE(zip_check::unzip_ok("A.ZIP"));
}

// Shows what it is shown: per table, the lengths it was started with and the bytes since
// the last start.
struct RecordingSight final : archive::ByteSight {
  std::map<std::string, std::vector<std::uint64_t>> starts;
  std::map<std::string, std::string> shown;
  // Set by the sight callback before a table's bytes arrive, so start and bytes land under that
  // table.
  std::string path;
  void start(std::uint64_t length) override {
    starts[path].push_back(length);
    // A restart drops what was shown, so after a re-read shown holds only the last pass, while
    // starts keeps every length.
    shown[path].clear();
  }
  void bytes(std::span<const std::uint8_t> b) override {
    shown[path].append(reinterpret_cast<const char*>(b.data()), b.size());
  }
};

void fixed_random(std::span<std::uint8_t> out) {
  // Fixed bytes for the encryption headers, so two builds with the same password come out
  // identical byte for byte.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
}

// Every way a table goes in (stored, deflated whole, read ahead, deflated in blocks) shows
// the sight the table's bytes once, as read; the builder tells each table's size and the
// bytes of its data; and the archive is the same byte for byte as without a sight.
TEST(ZipPmSight, EveryTableIsShownItsBytesAndTheArchiveIsTheSame) {
  // Sizes range from empty to past three deflate blocks, with incompressible noise among them, so
  // every way a table goes in is met.
  const std::map<std::string, std::string> tables = {
      {"24\\11\\empty.dbf", ""},
      {"24\\11\\tiny.dbf", "abc"},
      {"24\\11\\small.dbf", sample_bytes::table_like(5000)},
      {"24\\11\\noise.dbf", sample_bytes::noise(70000)},
      {"24\\11\\big.dbf", sample_bytes::table_like(3 * archive::kDeflateBlock + 17)},
  };
  // All four combinations of one or three threads with no password or one.
  for (const unsigned threads : {1u, 3u})
  for (const std::string_view password : {"", "Tremol"}) {
    SCOPED_TRACE("threads " + std::to_string(threads) + ", password '" +
                 std::string(password) + "'");
    TempDataDir dir;
    for (const auto& [path, bytes] : tables) {
      std::string name = path;
      std::replace(name.begin(), name.end(), '\\', '/');
      dir.write(name, bytes);
    }
    const auto build = [&](std::string_view archive, RecordingSight* sight,
                           std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>* sizes) {
      common::RunVars v;
      v.threads = threads;
      v.ZIP_HASLO = std::string(password);
      archive::BuildCalls calls;
      calls.random = fixed_random;
      if (sight) {
        calls.tables.sight = [sight](std::string_view path) -> archive::ByteSight* {
          sight->path = std::string(path);
          return sight;
        };
        // Records each table's plain size and the size of its data, as the builder reports them.
        calls.tables.added = [sizes](std::string_view path, std::uint64_t size,
                                     std::uint64_t deflated) {
          (*sizes)[std::string(path)] = {size, deflated};
        };
      }
      archive::ZIP_PM(platform::native_files(), v, {archive, "24\\11", "*.DBF", 0}, calls);
      return dir.read(std::string(archive));
    };
    RecordingSight sight;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> sizes;
    const std::string seen = build("A.ZIP", &sight, &sizes);
    // The same tables built without a sight must give an identical archive.
    EXPECT_EQ(build("B.ZIP", nullptr, nullptr), seen);

    const zip_check::Archive a = zip_check::parse(seen);
    ASSERT_EQ(tables.size(), a.entries.size());
    for (const auto& e : a.entries) {
      std::string path = e.name;
      std::replace(path.begin(), path.end(), '/', '\\');
      SCOPED_TRACE(path);
      const std::string& content = tables.at(path);
      EXPECT_EQ(content, sight.shown[path]);
      // Started once, with the table's full length, since nothing here makes a table be read
      // again.
      EXPECT_EQ(std::vector<std::uint64_t>{content.size()}, sight.starts[path]);
      // Empty tables are never encrypted, even with a password.
      const bool encrypted = !password.empty() && !content.empty();
      // The reported data size leaves out the 12-byte encryption header: an encrypted entry whose
      // compressed field is 15 is reported as 3.
      EXPECT_EQ(std::make_pair(std::uint64_t{content.size()},
                               std::uint64_t{e.compressed} - (encrypted ? 12u : 0u)),
                sizes[path]);
    }
  }
}

// A table read again because it changed is shown again from its start.
TEST(ZipPmSight, ATableReadAgainIsShownAgainFromItsStart) {
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TempDataDir dir;
    const std::string big = sample_bytes::table_like(3 * archive::kDeflateBlock);
    dir.write("24/11/big.dbf", big);
    dir.write("24/11/dok.dbf", "documents");
    LoggedBuilder b;
    b.v.threads = threads;
    int opens = 0;
    b.files.wrap_table = [&](std::string_view name, std::unique_ptr<platform::File> f) {
      // opens++ > 0 is false only on the first open, so only the first read of big.dbf sees it
      // grow, and the read after it finds the grown file steady.
      if (name != "24\\11\\big.dbf" || opens++ > 0) return f;
      return changing::changing(std::move(f), dir.path() + "/24/11/big.dbf",
                                changing::Change::Grown, archive::kDeflateBlock);
    };
    RecordingSight sight;
    b.calls.tables.sight = [&](std::string_view path) -> archive::ByteSight* {
      sight.path = std::string(path);
      return &sight;
    };
    b.run("A.ZIP");
    const std::string grown = dir.read("24/11/big.dbf");
    // The change added 1000 bytes to the file.
    ASSERT_EQ(big.size() + 1000, grown.size());
    // Two starts: the length first seen, then the grown length for the second read.
    EXPECT_EQ((std::vector<std::uint64_t>{big.size(), grown.size()}), sight.starts["24\\11\\big.dbf"]);
    // What was shown is the grown file alone, since the second start cleared the first pass.
    EXPECT_EQ(grown, sight.shown["24\\11\\big.dbf"]);
  }
}

}  // namespace

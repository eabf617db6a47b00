// Old copies read back in rotation, night after night, and the disks watched: the state
// file of the rotation, and whole runs over many
// nights on real files (a copy damaged on disk, a damaged state file, a state file that
// cannot be written, encrypted copies), with the free space of the disks set by the test.
#include "run/recheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/scripted/scripted.h"
#include "run/run.h"
#include "store/archive_name.h"
#include "support/drive_root.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"

namespace {

using store::CopyChecked;
using store::RecheckState;
using testing_support::TempDataDir;

const std::string kMain1 = "VV2411_20241201_0915.ZIP";
const std::string kMain2 = "VV2411_20241202_0915.ZIP";
const std::string kNor1 = "NORMY_20241201_0915.ZIP";

TEST(RecheckState, TextRoundTrip) {
  RecheckState state;
  state.night = 12;
  state.copies[kMain1] = CopyChecked{3, "20241203", true};
  state.copies[kNor1] = CopyChecked{12, "20241212", false};
  const std::string text = run::recheck_state_text(state);
  EXPECT_EQ(state, run::parse_recheck_state(text));
  EXPECT_EQ(RecheckState{}, run::parse_recheck_state(run::recheck_state_text({})));
}

TEST(RecheckState, AnythingButAWholeSoundTextIsRefused) {
  const std::string good = "zipkopia re-check state 1\r\nnight 4\r\n"
                           "checked 2 20241202 good VV2411_20241201_0915.ZIP\r\n"
                           "checked 4 20241204 bad NORMY_20241201_0915.ZIP\r\nend 2\r\n";
  ASSERT_TRUE(run::parse_recheck_state(good));
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::pair<std::string, const char*> cases[] = {
      {"", "empty"},
      {good.substr(0, good.size() - 2), "cut short before its last line break"},
      {good.substr(0, good.find("end")), "no end line"},
      {changed("end 2", "end 3"), "the count does not add up"},
      {changed("state 1", "state 2"), "another header"},
      {changed("night 4", "night x"), "a night that is no number"},
      {changed("checked 4", "checked 5"), "checked after the last night"},
      {changed("20241204", "2024124"), "a short date"},
      {changed("bad", "ok"), "neither good nor bad"},
      {changed("NORMY_20241201_0915.ZIP", "VV2411_20241201_0915.ZIP"), "a name twice"},
      {changed("NORMY_20241201_0915.ZIP", "NOTES.TXT"), "not an archive name"},
      {changed("checked 2 ", "checked  2 "), "two blanks"},
      {std::string("\0\0\0\0", 4) + good, "zeros in front"},
      {good + "checked", "a line begun after the end"},
  };
  for (const auto& [text, what] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(run::parse_recheck_state(text));
  }
}

// The real files; the free room of a disk may be set, and the state file's temporary file
// may be made to fail its writes.
class NightFiles : public testing_support::ForwardingFiles {
 public:
  std::map<std::string, std::uint64_t> free;  ///< by folder ("" the data directory)
  bool state_write_fails = false;
  platform::OsError free_space(std::string_view folder, std::uint64_t& out) override {
    const auto at = free.find(std::string(folder));
    if (at == free.end()) return real().free_space(folder, out);
    out = at->second;
    return {};
  }
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    platform::Opened opened = real().open(name, mode);
    if (state_write_fails && opened.file && name.ends_with("ZIPKOPIA.CHK.ZKTMP"))
      opened.file = std::make_unique<HalfWrite>(std::move(opened.file));
    return opened;
  }

 private:
  // Writes the first half of what it is given, then fails as a full disk does.
  class HalfWrite : public testing_support::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    platform::OsError write(const void* data, std::size_t n) override {
      (void)ForwardingFile::write(data, n / 2);
      return {platform::kDiskFull};
    }
  };
};

struct Nights {
  TempDataDir dir;
  testing_support::DriveRoot drives{dir.path() + "/drives"};
  platform::scripted::ScriptedSystem scripted;
  NightFiles files;
  platform::System sys{files, scripted.clock, scripted.console, scripted.shell};
  int day = 0;

  Nights() {
    // Tables of a few kilobytes that do not compress: a changed byte lands in an entry's
    // data, and the archive is about as big as the tables.
    std::string table;
    std::uint32_t x = 12345;
    for (int i = 0; i < 6000; ++i) {
      x = x * 1103515245u + 12345u;
      table.push_back(static_cast<char>(x >> 24));
    }
    dir.write("24/11/slow.dbf", table.substr(0, 3000));
    dir.write("24/11/kasa.dbf", table.substr(3000));
#ifdef _WIN32
    std::filesystem::remove_all(copies());
#endif
  }
  std::string copies() const {
#ifdef _WIN32
    return "C:/ZIP";  // the test prefix's own drive C:, emptied for each test
#else
    return dir.path() + "/drives/c/ZIP";
#endif
  }
  std::string copy(const std::string& name) const { return copies() + "/" + name; }
  /// The archive name of a night's main archive.
  static std::string main_of(int night) {
    return "VV2411_202412" + std::string(night < 10 ? "0" : "") + std::to_string(night) +
           "_0915.ZIP";
  }
  /// Runs the next night (December 1, 2, ...); answers its status.
  int night() {
    scripted.clock.set({2024, 12, ++day, 9, 15, 0});
    console::Terminal term(scripted.console);
    common::RunVars v;
    return run::MAIN(sys, term, v, {});
  }
  /// The events of the last night's log, without their date and time.
  std::vector<std::string> log() const {
    std::vector<std::string> events;
    std::istringstream in(dir.read("ZIPKOPIA.LOG"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string event = line.size() > 20 ? line.substr(20) : line;
      if (event.starts_with("start, ")) events.clear();
      events.push_back(event);
    }
    return events;
  }
  /// The copies the last night read back and found sound.
  std::set<std::string> rechecked() const {
    std::set<std::string> names;
    const std::string head = "copy C:\\ZIP\\";
    for (const std::string& e : log()) {
      const auto at = e.find(" verified on re-check");
      if (e.starts_with(head) && at != std::string::npos && e.find("NOT") == std::string::npos)
        names.insert(e.substr(head.size(), at - head.size()));
    }
    return names;
  }
  bool logged(const std::string& part) const {
    const auto lines = log();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  std::string state_text() const {
    std::ifstream in(copy("ZIPKOPIA.CHK"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST(RecheckNights, TheRotationReachesEveryCopyAndADamagedOneWithinTheNightsTheBudgetImplies) {
  Nights n;
  // Five nights make five copies; each reads back about one night's bytes of old copies.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, n.night());
  EXPECT_EQ(1u, n.rechecked().size());
  // The rotation reaches every copy made before: one copy a night, the budget being one
  // night's archive.
  std::set<std::string> seen;
  const int before = n.day;
  for (int i = 0; i < before; ++i) {
    ASSERT_EQ(0, n.night());
    EXPECT_EQ(1u, n.rechecked().size()) << "one night's bytes, one copy";
    for (const std::string& name : n.rechecked()) seen.insert(name);
  }
  for (int night = 1; night <= before; ++night)
    EXPECT_TRUE(seen.count(Nights::main_of(night))) << Nights::main_of(night);

  // The copy read back last is the one the rotation comes back to last: one byte of it
  // changed on disk.
  const std::string victim = *n.rechecked().begin();
  std::uint64_t others = 0;
  for (const auto& e : std::filesystem::directory_iterator(n.copies()))
    if (store::parse_archive_name(e.path().filename().string()) && e.path().filename() != victim)
      others += e.file_size();
  const std::uintmax_t size = std::filesystem::file_size(n.copy(victim));
  {
    std::fstream f(n.copy(victim), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(size / 3));
    const char c = static_cast<char>(f.get());
    f.seekp(static_cast<std::streamoff>(size / 3));
    f.put(static_cast<char>(c ^ 0x20));
  }
  // The night's budget is one night's archive, as big as each copy.
  const int bound = static_cast<int>(std::ceil(static_cast<double>(others) / static_cast<double>(size))) + 1;
  int found = 0;
  for (int night = 1; night <= bound && !found; ++night) {
    const int status = n.night();
    if (n.logged("copy C:\\ZIP\\" + victim + " NOT verified on re-check: ")) {
      found = night;
      EXPECT_EQ(2, status);
    } else {
      EXPECT_EQ(0, status);
    }
  }
  ASSERT_NE(0, found) << "not found within " << bound << " nights";
  EXPECT_NE(std::string::npos, n.state_text().find(" bad " + victim));
  // Until it is mended it is reported every night, besides the night's turn.
  EXPECT_EQ(2, n.night());
  EXPECT_TRUE(n.logged("copy C:\\ZIP\\" + victim + " NOT verified on re-check: "));
  EXPECT_EQ(1u, n.rechecked().size());
  std::filesystem::remove(n.copy(victim));
  std::filesystem::copy_file(n.dir.path() + "/" + Nights::main_of(n.day), n.copy(victim));
  EXPECT_EQ(0, n.night()) << "a mended copy passes";
  EXPECT_NE(std::string::npos, n.state_text().find(" good " + victim));
}

TEST(RecheckNights, TonightsCopiesCountAsCheckedTonight) {
  Nights n;
  ASSERT_EQ(0, n.night());
  EXPECT_TRUE(n.rechecked().empty());
  EXPECT_TRUE(n.logged("re-check: 0 of 0 old copies read back"));
  const auto state = run::parse_recheck_state(n.state_text());
  ASSERT_TRUE(state);
  EXPECT_EQ(1, state->night);
  EXPECT_EQ((CopyChecked{1, "20241201", true}), state->copies.at(kMain1));
  ASSERT_EQ(0, n.night());
  EXPECT_EQ(std::set<std::string>{kMain1}, n.rechecked());
  // A copy gone from the folder is reported once, and gone from the state too.
  std::filesystem::remove(n.copy(kMain1));
  ASSERT_EQ(2, n.night());
  EXPECT_TRUE(n.logged("copy C:\\ZIP\\" + kMain1 + " is gone: the re-check last saw it on 20241202"));
  EXPECT_EQ(std::string::npos, n.state_text().find(kMain1));
  EXPECT_NE(std::string::npos, n.state_text().find(kMain2));
  ASSERT_EQ(0, n.night());
  EXPECT_FALSE(n.logged("is gone"));
}

TEST(RecheckNights, AMissingOrDamagedStateFileRestartsTheRotation) {
  Nights n;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, n.night());
  const std::string text = n.state_text();
  const std::pair<std::string, const char*> damages[] = {
      {text.substr(0, text.size() / 2), "cut in half"},
      {std::string(text.size(), '\0'), "zeros"},
      {"", "empty"},
  };
  for (const auto& [damaged, what] : damages) {
    SCOPED_TRACE(what);
    std::ofstream(n.copy("ZIPKOPIA.CHK"), std::ios::binary) << damaged;
    EXPECT_EQ(0, n.night()) << "a damaged state file spoils nothing";
    EXPECT_TRUE(n.logged("re-check state C:\\ZIP\\ZIPKOPIA.CHK damaged; the rotation starts again"));
    EXPECT_EQ(std::set<std::string>{kMain1}, n.rechecked()) << "the oldest copy first again";
    const auto state = run::parse_recheck_state(n.state_text());
    ASSERT_TRUE(state) << "written whole again";
    EXPECT_EQ(1, state->night);
  }
  std::filesystem::remove(n.copy("ZIPKOPIA.CHK"));
  EXPECT_EQ(0, n.night());
  EXPECT_FALSE(n.logged("damaged"));
  EXPECT_EQ(std::set<std::string>{kMain1}, n.rechecked());
}

TEST(RecheckNights, AStateFileThatCannotBeWrittenLeavesTheOldOneWhole) {
  Nights n;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(0, n.night());
  const std::string before = n.state_text();
  n.files.state_write_fails = true;
  EXPECT_EQ(0, n.night()) << "a warning, not a spoilt backup";
  EXPECT_TRUE(n.logged("re-check state C:\\ZIP\\ZIPKOPIA.CHK cannot be written (DOS Error 112)"));
  EXPECT_EQ(before, n.state_text());
  EXPECT_FALSE(std::filesystem::exists(n.copy("ZIPKOPIA.CHK.ZKTMP")));
}

TEST(RecheckNights, EncryptedCopiesAreReadBackWithThePasswordAndForeignFilesAreLeftAlone) {
  Nights n;
  n.dir.write("ZIPHASLO.TXT", "");
  ASSERT_EQ(0, n.night());
  std::filesystem::remove(n.dir.path() + "/ZIPHASLO.TXT");
  // Look-alikes in the backup folder are no copies of ours.
  std::ofstream(n.copy("VV2411_20241301_0915.ZIP")) << "not ours";
  std::ofstream(n.copy("vv2411_20241130_0915.zip")) << "not ours";
  std::ofstream(n.copy("NOTES.ZIP")) << "not ours";
  ASSERT_EQ(0, n.night());
  EXPECT_EQ(std::set<std::string>{kMain1}, n.rechecked());
  EXPECT_TRUE(n.logged("re-check: 1 of 1 old copies read back"));
}

// Flips one byte of a file at an offset.
void flip(const std::string& path, std::uint64_t at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  const char c = static_cast<char>(f.get());
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0x20));
}

// Where the central directory of an archive without a comment begins.
std::uint64_t central_offset(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(-6, std::ios::end);
  unsigned char b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  return b[0] | b[1] << 8 | b[2] << 16 | std::uint64_t{b[3]} << 24;
}

// A sound archive that another program made, under one of our names in the backup folder,
// passes the re-check as any reader would pass it; a damage in it fails.
TEST(RecheckNights, AnotherWritersSoundArchivePassesAndItsDamageFails) {
#ifdef _WIN32
  GTEST_SKIP() << "the other writer (zip) is a program of the Linux build's machine";
#endif
  Nights n;
  ASSERT_EQ(0, n.night());
  std::filesystem::remove(n.copy(kMain1));
  ASSERT_EQ(0, std::system(("cd '" + n.dir.path() + "' && zip -q -8 '" + n.copy(kMain1) +
                            "' 24/11/slow.dbf 24/11/kasa.dbf").c_str()));
  ASSERT_EQ(0, n.night());
  EXPECT_EQ(std::set<std::string>{kMain1}, n.rechecked());
  flip(n.copy(kMain1), 200);  // in the first table's data
  EXPECT_EQ(2, n.night());
  EXPECT_TRUE(n.logged("copy C:\\ZIP\\" + kMain1 + " NOT verified on re-check: 24/11/slow.dbf: "));
}

// A copy this data directory made is held to the bytes its writer writes: a byte no reader
// looks at (the attributes of an entry) changed is a damage. Without the records that show
// it as ours, the same copy is judged as a reader would judge it.
TEST(RecheckNights, OurOwnCopyIsHeldToItsWritersBytes) {
  Nights n;
  ASSERT_EQ(0, n.night());
  flip(n.copy(kMain1), central_offset(n.copy(kMain1)) + 38);  // external attributes
  EXPECT_EQ(2, n.night());
  EXPECT_TRUE(n.logged("copy C:\\ZIP\\" + kMain1 + " NOT verified on re-check: "));
  std::filesystem::remove(n.dir.path() + "/ZIPKOPIA.RET");
  std::filesystem::remove(n.copy("ZIPKOPIA.CHK"));
  EXPECT_EQ(0, n.night());
  EXPECT_TRUE(n.rechecked().count(kMain1));
}

// Links are passed over as retention passes them over; a copy seen before that is no
// longer a plain file, or is gone, is reported; the summary has it all.
TEST(RecheckNights, LinksAreNamedAndLostCopiesReported) {
  Nights n;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, n.night());
  const std::string link = "VV2411_20241130_0915.ZIP";
  std::error_code no_link;
  std::filesystem::create_symlink(n.dir.path() + "/" + kMain2, n.copy(link), no_link);
  std::filesystem::remove(n.copy(kMain1));
  std::filesystem::create_directory(n.copy(kMain1));
  std::filesystem::remove(n.copy(kMain2));
  EXPECT_EQ(2, n.night());
  EXPECT_TRUE(n.logged("copy C:\\ZIP\\" + kMain1 +
                       " NOT verified on re-check: no longer a plain file"));
  EXPECT_TRUE(n.logged("copy C:\\ZIP\\" + kMain2 + " is gone: the re-check last saw it on "));
  const std::string summary = n.dir.read("ZIPKOPIA.LAST");
  EXPECT_NE(std::string::npos, summary.find("\"failed\": [\"C:\\\\ZIP\\\\" + kMain1 + "\"]"))
      << summary;
  EXPECT_NE(std::string::npos, summary.find("\"lost\": [\"C:\\\\ZIP\\\\" + kMain2 + "\"]"))
      << summary;
  if (!no_link) {
    EXPECT_TRUE(n.logged("copy C:\\ZIP\\" + link + " is a link: not read back"));
    EXPECT_NE(std::string::npos,
              summary.find("\"links_passed_over\": [\"C:\\\\ZIP\\\\" + link + "\"]"))
        << summary;
    EXPECT_FALSE(n.rechecked().count(link));
  }
  EXPECT_EQ(2, n.night()) << "the folder stands under the copy's name still";
  EXPECT_TRUE(n.logged("copy C:\\ZIP\\" + kMain1 + " NOT verified on re-check: no longer a plain file"));
  EXPECT_FALSE(n.logged("is gone"));
}

// The copies known bad are still reported after the rotation's state file is damaged: the
// retention records keep their names too.
TEST(RecheckNights, FailedCopiesOutliveADamagedStateFile) {
  Nights n;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, n.night());
  flip(n.copy(kMain2), 200);
  ASSERT_EQ(2, n.night());  // kMain2, read back longest ago, is the night's turn
  ASSERT_TRUE(n.logged("copy C:\\ZIP\\" + kMain2 + " NOT verified on re-check: "));
  std::ofstream(n.copy("ZIPKOPIA.CHK"), std::ios::binary) << std::string(100, '\0');
  EXPECT_EQ(2, n.night());
  EXPECT_TRUE(n.logged("copy C:\\ZIP\\" + kMain2 + " NOT verified on re-check: "));
  EXPECT_TRUE(n.rechecked().count(kMain1)) << "the night's turn besides";
}

TEST(RecheckNights, OffReadsNothingAndKeepsNoState) {
  Nights n;
  n.dir.write("ZIPKOPIA.INI", "[recheck]\nbudget_mb = off\n");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(0, n.night());
  EXPECT_FALSE(n.logged("re-check"));
  EXPECT_FALSE(std::filesystem::exists(n.copy("ZIPKOPIA.CHK")));
}

TEST(DiskWatch, LowRoomIsAWarningWithTheFigures) {
  struct Case {
    std::map<std::string, std::uint64_t> free;
    std::vector<std::string> want;  ///< warnings (parts of them)
    const char* what;
  };
  const std::uint64_t plenty = 1ull << 40;
  // The month's tables and tonight's archive, as the fixture makes them.
  Nights probe;
  ASSERT_EQ(0, probe.night());
  const std::uint64_t tables = std::filesystem::file_size(probe.dir.path() + "/24/11/slow.dbf") +
                               std::filesystem::file_size(probe.dir.path() + "/24/11/kasa.dbf");
  const std::uint64_t tonight = std::filesystem::file_size(probe.dir.path() + "/" + kMain1);
  ASSERT_LT(tables, 2 * tonight) << "room for the tables, not for two nights, can be set";
  const std::string t = std::to_string(tonight);
  const Case cases[] = {
      {{{"", plenty}, {"C:\\ZIP", plenty}}, {}, "room enough"},
      {{{"", 2 * tonight}, {"C:\\ZIP", 2 * tonight}}, {}, "exactly two nights left"},
      {{{"", 2 * tonight - 1}, {"C:\\ZIP", plenty}},
       {"low disk space: the data directory's disk has " + std::to_string(2 * tonight - 1) +
        " bytes free, less than twice tonight's archives (" + t + " bytes)"},
       "the data directory's disk"},
      {{{"", plenty}, {"C:\\ZIP", 5}},
       {"low disk space: the backup folder's disk (C:\\ZIP) has 5 bytes free, less than "
        "twice tonight's archives (" + t + " bytes)"},
       "the backup folder's disk"},
      {{{"", tables}, {"C:\\ZIP", plenty}},
       {"low disk space: the data directory's disk has " + std::to_string(tables) + " bytes"},
       "room for the month's tables, not for two nights"},
      {{{"", tables - 1}, {"C:\\ZIP", plenty}},
       {"low disk space before archiving: the data directory's disk has " +
            std::to_string(tables - 1) + " bytes free, the month's tables " +
            std::to_string(tables) + " bytes; tonight's archives may not fit",
        "low disk space: the data directory's disk"},
       "less room than the month's tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Nights n;
    n.files.free = c.free;
    ASSERT_EQ(0, n.night());
    std::vector<std::string> warnings;
    for (const std::string& e : n.log())
      if (e.starts_with("low disk space")) warnings.push_back(e);
    ASSERT_EQ(c.want.size(), warnings.size()) << (warnings.empty() ? "" : warnings[0]);
    for (std::size_t i = 0; i < c.want.size(); ++i)
      EXPECT_TRUE(warnings[i].starts_with(c.want[i])) << warnings[i];
    if (c.free.at("") < tables) {
      // Told at the start, before the first archive.
      const auto lines = n.log();
      const auto warned = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("before archiving") != std::string::npos;
      });
      const auto archived = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("archive ");
      });
      EXPECT_LT(warned, archived);
    }
  }
}

// Records which file every open reads from the device and when files are flushed.
class ReadBackFiles : public testing_support::ForwardingFiles {
 public:
  std::vector<std::string> events;
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    platform::Opened opened = real().open(name, mode);
    if (mode == platform::OpenMode::ReadFromDevice) events.push_back("device " + std::string(name));
    if (opened.file) opened.file = std::make_unique<Flushes>(std::move(opened.file), *this, name);
    return opened;
  }

 private:
  class Flushes : public testing_support::ForwardingFile {
   public:
    Flushes(std::unique_ptr<platform::File> f, ReadBackFiles& owner, std::string_view name)
        : ForwardingFile(std::move(f)), owner_(owner), name_(name) {}
    platform::OsError flush() override {
      owner_.events.push_back("flush " + name_);
      return ForwardingFile::flush();
    }

   private:
    ReadBackFiles& owner_;
    std::string name_;
  };
};

TEST(ReadBack, ArchivesAreFlushedThenReadFromTheDeviceAndSoAreTheirCopies) {
  TempDataDir dir;
  testing_support::DriveRoot drives{dir.path() + "/drives"};
  dir.write("24/11/slow.dbf", "x");
  dir.write("24/11/kasa.dbf", "y");
  platform::scripted::ScriptedSystem scripted;
  scripted.clock.set({2024, 12, 1, 9, 15, 0});
  ReadBackFiles files;
  platform::System sys{files, scripted.clock, scripted.console, scripted.shell};
  console::Terminal term(scripted.console);
  common::RunVars v;
  ASSERT_EQ(0, run::MAIN(sys, term, v, {}));
  const auto at = [&](const std::string& event) {
    return std::find(files.events.begin(), files.events.end(), event) - files.events.begin();
  };
  const auto end = static_cast<long>(files.events.size());
  const std::string archive = kMain1 + ".ZKTMP";
  EXPECT_LT(at("device " + archive), end) << "the archive is read back from the device";
  const auto last_flush =
      std::find(files.events.rbegin(), files.events.rend(), "flush " + archive);
  ASSERT_NE(files.events.rend(), last_flush);
  EXPECT_LT(files.events.rend() - last_flush - 1, at("device " + archive))
      << "after it was flushed for the last time";
  const std::string copy = "C:\\ZIP\\" + kMain1 + ".ZKTMP";
  EXPECT_LT(at("device " + copy), end) << "the copy is read back from the device";
}

}  // namespace

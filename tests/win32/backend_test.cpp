// The Windows backend against real files and the real command interpreter (under Wine in
// the test runs). Hidden files are made with the system's own attrib command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/cp852.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace platform::win32 {
namespace {

using testing_support::TempDataDir;

// Returns only the error code of an open, 0 when it succeeded. The Opened result is a temporary
// dropped at the end of the statement, so a probe that opens the file does not stay open to
// disturb the next probe.
int open_error(std::string_view name, OpenMode mode) {
  return files().open(name, mode).error.code;
}

// The first open holds the file and a second open is tried in each of the four modes. The second
// name differs only in letter case, so both opens reach the same file.
TEST(WinFiles, ShareModesDecideWhoMayOpenAHeldFile) {
  TempDataDir dir;
  dir.write("BLAT.DBF", "table");
  constexpr OpenMode kModes[] = {OpenMode::Read, OpenMode::Exclusive, OpenMode::Shared,
                                 OpenMode::CreateExclusive};
  constexpr const char* kNames[] = {"Read", "Exclusive", "Shared", "CreateExclusive"};
  // expected[holder][second]: 0 or a sharing violation.
  constexpr int kOk = 0, kHeld = kSharingViolation;
  // Example: row 0, column 1 means a Read holder refuses an Exclusive second open. Read and Shared
  // holders admit Read and Shared opens only; Exclusive and CreateExclusive holders admit nothing.
  constexpr int expected[4][4] = {
      {kOk, kHeld, kOk, kHeld},        // held for reading, full sharing
      {kHeld, kHeld, kHeld, kHeld},    // held exclusively
      {kOk, kHeld, kOk, kHeld},        // held shared
      {kHeld, kHeld, kHeld, kHeld},    // created exclusively
  };
  // The holder is declared inside the loop, so it goes at the end of each pass and the next mode
  // starts on an unheld file.
  for (int h = 0; h < 4; ++h) {
    Opened holder = files().open("BLAT.DBF", kModes[h]);
    ASSERT_TRUE(holder.file) << kNames[h];
    for (int s = 0; s < 4; ++s)
      EXPECT_EQ(open_error("blat.dbf", kModes[s]), expected[h][s])
          << kNames[h] << " holder, " << kNames[s] << " second";
  }
  // A held file is not emptied by a create that fails.
  dir.write("BLAT.DBF", "table");
  {
    Opened holder = files().open("BLAT.DBF", OpenMode::Exclusive);
    EXPECT_EQ(open_error("BLAT.DBF", OpenMode::CreateExclusive), kSharingViolation);
  }
  EXPECT_EQ(dir.read("BLAT.DBF"), "table");
  // The open of a log: a missing file is made, an existing one kept as it is.
  {
    // ExclusiveOrCreate is shown here on both an existing file and a missing one. The second open
    // under this mode is refused while the first still holds the file.
    Opened log = files().open("BLAT.DBF", OpenMode::ExclusiveOrCreate);
    EXPECT_TRUE(log.file);
    EXPECT_EQ(open_error("BLAT.DBF", OpenMode::ExclusiveOrCreate), kSharingViolation);
    EXPECT_TRUE(files().open("NEW.LOG", OpenMode::ExclusiveOrCreate).file);
  }
  EXPECT_EQ(dir.read("BLAT.DBF"), "table");
  EXPECT_TRUE(dir.exists("NEW.LOG"));
}

// The run lock: one holder at a time, nobody may open or delete the file meanwhile, and
// the file stays when the lock goes.
TEST(WinFiles, TheRunLockHasOneHolderAtATime) {
  TempDataDir dir;
  {
    // The second request spells the name in a different case and is still refused. The held lock
    // also blocks plain reads and removal of the file.
    const TakenLock first = take_run_lock("ZIPKOPIA.LCK");
    ASSERT_TRUE(first.lock);
    const TakenLock second = take_run_lock("zipkopia.lck");
    EXPECT_FALSE(second.lock);
    EXPECT_EQ(kSharingViolation, second.error.code);
    EXPECT_EQ(kSharingViolation, open_error("ZIPKOPIA.LCK", OpenMode::Read));
    EXPECT_EQ(kSharingViolation, files().remove("ZIPKOPIA.LCK").code);
  }
  // After the scope ends, the lock file is still on disk, and a new lock can be taken on it at
  // once.
  EXPECT_TRUE(dir.exists("ZIPKOPIA.LCK"));
  EXPECT_TRUE(take_run_lock("ZIPKOPIA.LCK").lock);
}

// Windows separates a missing file from a missing folder on its path. Opening a folder as a file
// gives access denied.
TEST(WinFiles, FailuresCarryTheWindowsErrorNumbers) {
  TempDataDir dir;
  dir.make_dir("FOLDER");
  EXPECT_EQ(open_error("missing.dbf", OpenMode::Read), kFileNotFound);
  EXPECT_EQ(open_error("nofolder\\x.dbf", OpenMode::Read), kPathNotFound);
  EXPECT_EQ(open_error("nofolder\\x.dbf", OpenMode::CreateExclusive), kPathNotFound);
  EXPECT_EQ(open_error("FOLDER", OpenMode::Read), kAccessDenied);
  EXPECT_EQ(files().remove("missing.dbf").code, kFileNotFound);
  FileInfo info;
  EXPECT_EQ(files().info("missing.dbf", info).code, kFileNotFound);
}

// A table taken into a backup is opened as itself: a symbolic link (a reparse point) is
// refused, not followed; other opens follow it as before.
TEST(WinFiles, ReadRegularRefusesASymbolicLink) {
  TempDataDir dir;
  dir.write("target.dbf", "table");
  std::error_code made;
  // The link is made relative to the current directory, which TempDataDir set to the data
  // directory.
  std::filesystem::create_symlink("target.dbf", "link.dbf", made);
  // Where the system refuses to make a link, the test is skipped rather than failed.
  if (made) GTEST_SKIP() << "no symbolic link can be made here: " << made.message();
  EXPECT_EQ(kStoppedOnSymlink, open_error("link.dbf", OpenMode::ReadRegular));
  EXPECT_EQ(0, open_error("target.dbf", OpenMode::ReadRegular));
  EXPECT_EQ(0, open_error("link.dbf", OpenMode::Read));
  EXPECT_EQ(platform::EntryKind::Link, files().kind("link.dbf"));
  EXPECT_FALSE(files().regular_file("link.dbf"));
}

TEST(WinFiles, ListingLeavesOutFoldersAndHiddenAndSystemFiles) {
  TempDataDir dir;
  dir.write("24\\11\\a.dbf", "a");
  dir.write("24\\11\\B.DBF", "b");
  dir.write("24\\11\\hidden.dbf", "h");
  dir.write("24\\11\\system.dbf", "s");
  dir.write("24\\11\\note.txt", "n");
  dir.make_dir("24\\11\\folder.dbf");
  // The shell result is checked only for having started; the listings below show whether the
  // attributes took effect.
  ASSERT_TRUE(shell().run("attrib +h 24\\11\\hidden.dbf").started);
  ASSERT_TRUE(shell().run("attrib +s 24\\11\\system.dbf").started);

  // The pattern is upper case, yet a.dbf matches, so matching ignores case. Hidden and system
  // files, folder.dbf and note.txt are all left out.
  const auto listed = files().list("24\\11\\*.DBF");
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
            (std::set<std::string>{"a.dbf", "B.DBF"}));
  // A folder that does not exist yields an empty list, not an error.
  EXPECT_TRUE(files().list("25\\01\\*.*").empty());
  // Listed whatever they are, the folder among them; hidden and system files stay out.
  const auto any = files().list_any("24\\11\\*.DBF");
  EXPECT_EQ(std::set<std::string>(any.begin(), any.end()),
            (std::set<std::string>{"a.dbf", "B.DBF", "folder.dbf"}));
  EXPECT_EQ(platform::EntryKind::Folder, files().kind("24\\11\\FOLDER.DBF"));
  EXPECT_EQ(platform::EntryKind::File, files().kind("24\\11\\a.dbf"));
  EXPECT_EQ(platform::EntryKind::Missing, files().kind("24\\11\\none.dbf"));

  // exists_file ignores case, counts hidden files and accepts wildcards. It matches files only, so
  // a pattern or path that finds just a folder gives false, as do a trailing backslash, an empty
  // name and a 255-character name.
  EXPECT_TRUE(files().exists_file("24\\11\\A.DBF"));
  EXPECT_TRUE(files().exists_file("24\\11\\hidden.dbf"));
  EXPECT_TRUE(files().exists_file("24\\11\\*.txt"));
  EXPECT_FALSE(files().exists_file("24\\11\\fold*.*"));  // only the folder matches
  EXPECT_FALSE(files().exists_file("24\\11\\folder.dbf"));
  EXPECT_FALSE(files().exists_file("24\\11"));
  EXPECT_FALSE(files().exists_file("24\\11\\"));
  EXPECT_FALSE(files().exists_file(""));
  EXPECT_FALSE(files().exists_file(std::string(255, 'x')));
}

TEST(WinFiles, CopySaysWhereItFailed) {
  TempDataDir dir;
  dir.write("a.zip", std::string(200000, 'z'));
  dir.make_dir("ZIP");

  // A copy over an existing target replaces it whole: the 200000-byte copy is followed by a 1-byte
  // one, and only "s" remains.
  EXPECT_EQ(files().copy("a.zip", "ZIP\\a.zip").stage, CopyStage::Done);
  EXPECT_EQ(dir.read("ZIP\\a.zip"), std::string(200000, 'z'));
  dir.write("small.zip", "s");
  EXPECT_EQ(files().copy("small.zip", "ZIP\\a.zip").stage, CopyStage::Done);  // overwrites
  EXPECT_EQ(dir.read("ZIP\\a.zip"), "s");

  CopyResult r = files().copy("missing.zip", "ZIP\\m.zip");
  EXPECT_EQ(r.stage, CopyStage::OpenSource);
  EXPECT_EQ(r.error.code, kFileNotFound);
  r = files().copy("a.zip", "NOFOLDER\\a.zip");
  EXPECT_EQ(r.stage, CopyStage::CreateTarget);
  EXPECT_EQ(r.error.code, kPathNotFound);
  {
    Opened held = files().open("a.zip", OpenMode::Exclusive);
    r = files().copy("a.zip", "ZIP\\b.zip");
    EXPECT_EQ(r.stage, CopyStage::OpenSource);
    EXPECT_EQ(r.error.code, kSharingViolation);
  }
  {
    Opened held = files().open("ZIP\\a.zip", OpenMode::Exclusive);
    r = files().copy("a.zip", "ZIP\\a.zip");
    EXPECT_EQ(r.stage, CopyStage::CreateTarget);
    EXPECT_EQ(r.error.code, kSharingViolation);
  }
  // Neither failed copy changed the existing target.
  EXPECT_EQ(dir.read("ZIP\\a.zip"), "s");
}

TEST(WinFiles, MakeDirMakesOneLevel) {
  TempDataDir dir;
  // A second make_dir on the same name reports kAlreadyExists. A nested path whose parent is
  // missing fails with kPathNotFound instead of making both levels.
  EXPECT_EQ(files().make_dir("ZIP").code, kNoError);
  EXPECT_EQ(files().make_dir("ZIP").code, kAlreadyExists);
  EXPECT_EQ(files().make_dir("A\\B").code, kPathNotFound);
  EXPECT_TRUE(dir.exists("ZIP"));
}

TEST(WinFiles, OpenFileReadsWritesSeeksAndCuts) {
  TempDataDir dir;
  {
    Opened f = files().open("data.bin", OpenMode::CreateExclusive);
    ASSERT_TRUE(f.file);
    // These file calls return a false value on success. Trace: "0123456789", then seek 4 and write
    // "ab", gives "0123ab6789". Truncate then cuts at the current position 6, leaving "0123ab".
    ASSERT_FALSE(f.file->write("0123456789", 10));
    ASSERT_FALSE(f.file->seek(4));
    ASSERT_FALSE(f.file->write("ab", 2));
    ASSERT_FALSE(f.file->truncate());
    std::uint64_t n = 0;
    ASSERT_FALSE(f.file->length(n));
    EXPECT_EQ(n, 6u);
    ASSERT_FALSE(f.file->flush());
    ASSERT_FALSE(f.file->seek(0));
    char buffer[16];
    std::size_t got = 0;
    ASSERT_FALSE(f.file->read(buffer, sizeof buffer, got));
    EXPECT_EQ(std::string(buffer, got), "0123ab");
    // A read at end of file succeeds and reports 0 bytes.
    ASSERT_FALSE(f.file->read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 0u);
  }
  FileInfo info;
  ASSERT_FALSE(files().info("DATA.BIN", info));
  EXPECT_EQ(info.size, 6u);
  const DateTime now = clock().now();
  EXPECT_EQ(info.modified.year, now.year);
  EXPECT_EQ(info.modified.month, now.month);
  EXPECT_EQ(info.modified.day, now.day);
  // Compares minutes of the day, allowing 1 so the test holds when the clock passes a minute
  // boundary between the write and now().
  EXPECT_LE(std::abs((now.hour * 60 + now.minute) - (info.modified.hour * 60 + info.modified.minute)), 1);
  // The created file was emptied: an exclusive create of an existing file starts afresh.
  {
    // CreateExclusive on the existing 6-byte file leaves it empty.
    Opened f = files().open("data.bin", OpenMode::CreateExclusive);
    ASSERT_TRUE(f.file);
  }
  EXPECT_EQ(dir.read("data.bin"), "");
}

TEST(WinFiles, PolishNamesPassAsTheirUnicodeLetters) {
  TempDataDir dir;
  const std::string name = cp852("ŁÓDŹ_żółć.TXT");
  {
    Opened f = files().open(name, OpenMode::CreateExclusive);
    ASSERT_TRUE(f.file);
    ASSERT_FALSE(f.file->write("x", 1));
  }
  // The listing gives the name back in code page 852, byte for byte as it was opened.
  EXPECT_EQ(files().list("*.txt"), std::vector<std::string>{name});
  // The name on disk is the UTF-16 one, as other Windows programs see it.
  const std::string utf8 = utf8_of_cp852(name);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(std::u8string(utf8.begin(), utf8.end()))));
  EXPECT_EQ(wide(name), L"ŁÓDŹ_żółć.TXT");
  // € has no code page 852 byte, so it becomes '?', while ź maps to its own byte.
  EXPECT_EQ(narrow(L"€ź"), "?" + cp852("ź"));
}

TEST(WinShell, RunsTheInterpreterAndWaitsForIt) {
  TempDataDir dir;
  // ping -n 2 takes about a second, so the file holds "done" only if run() waited. There is no
  // space before > in the command, so echo writes none.
  const CommandResult r = shell().run("ping -n 2 127.0.0.1 >nul & echo done> shell.txt");
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(dir.read("shell.txt"), "done\r\n");
  // The interpreter's exit code comes back as exit_status.
  EXPECT_EQ(3, shell().run("exit 3").exit_status);
}

TEST(WinShell, ACommandPastTheLimitIsEnded) {
  TempDataDir dir;
  const testing_support::ScopedEnv limit("ZIPKOPIA_COMMAND_SECONDS", "2");
  const CommandResult r = shell().run("ping -n 30 127.0.0.1 >nul & echo survived> shell.txt");
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(dir.exists("shell.txt"));
}

TEST(WinShell, OutputIntoAFileMadeNew) {
  TempDataDir dir;
  dir.write("out.txt", "an older and much longer file");
  CommandOptions options;
  options.output_file = "out.txt";
  // The older, longer file is truncated, and standard error lands in the same file after standard
  // output. "to error " keeps the space that stands before 1>&2.
  const CommandResult r = shell().run("echo to output& echo to error 1>&2", options);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(dir.read("out.txt"), "to output\r\nto error \r\n");
}

TEST(WinFiles, CreateNewReplacesWhatStoodUnderTheName) {
  TempDataDir dir;
  dir.write("ftp1.txt", "an older and much longer file");
  for (OpenMode how : {OpenMode::CreateNew, OpenMode::CreateNewPrivate}) {
    Opened opened = files().open("ftp1.txt", how);
    ASSERT_TRUE(opened.file);
    EXPECT_EQ(open_error("ftp1.txt", OpenMode::Read), kSharingViolation);  // held meanwhile
    ASSERT_FALSE(opened.file->write("new", 3));
    opened.file.reset();
    EXPECT_EQ(dir.read("ftp1.txt"), "new");
  }
  dir.make_dir("folder.txt");
  // A folder standing under the name is not replaced; the open reports an error.
  EXPECT_TRUE(files().open("folder.txt", OpenMode::CreateNew).error);
}

TEST(WinShell, FindsCmdAlongPathWithoutComspec) {
  TempDataDir dir;
  const testing_support::ScopedEnv comspec("COMSPEC", std::nullopt);
  EXPECT_TRUE(shell().run("echo fallback> shell.txt").started);
  EXPECT_EQ(dir.read("shell.txt"), "fallback\r\n");
  comspec.set("C:\\nowhere\\nothing.exe");
  EXPECT_FALSE(shell().run("echo never> never.txt").started);
  EXPECT_FALSE(dir.exists("never.txt"));
}

TEST(WinConsole, WithoutAConsoleNothingWaits) {
  // The tests run with their output redirected: the plain console.
  EXPECT_FALSE(console().interactive());
  // Without a console, both wait_key calls return nullopt at once, even the one with a 60-second
  // timeout.
  EXPECT_EQ(console().wait_key(std::nullopt), std::nullopt);
  EXPECT_EQ(console().wait_key(60000), std::nullopt);
}

}  // namespace
}  // namespace platform::win32

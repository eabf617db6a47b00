/*
 * Checks the name layer that lets Windows-style names work on Linux. It covers wildcard matching
 * against directory entries, the mapping of errno values to Windows error numbers, seen both from
 * a table and from real failing file calls, and resolve. resolve turns backslash paths and drive
 * letters into host paths, finding each existing part regardless of letter case.
 */
#include "platform/posix/names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/drive_root.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::posix::resolve;
using platform::posix::wildcard_match;
using platform::posix::win_error_of_errno;
using testing_support::TempDataDir;

TEST(WildcardMatch, StarQuestionMarkAndLetterCase) {
  struct Case {
    std::string_view pattern, name;
    bool want;
  };
  // Star matches any run, even an empty one, and a question mark exactly one character; letters
  // match in either case, and the whole name must match.
  const Case cases[] = {
      {"*.DBF", "slow.dbf", true},        {"*.DBF", "slow.dbf.bak", false},
      {"*.DBF", "slowdbf", false},        {"*.DBF", ".dbf", true},
      {"DOW*.DBF", "dow001.DBF", true},   {"DOW*.DBF", "DOW.DBF", true},
      {"DOW*.DBF", "zam001.dbf", false},  {"DOW*.DBF", "xdow1.dbf", false},
      {"slow.db?", "slow.dbf", true},     {"slow.db?", "slow.db", false},
      {"slow.db?", "slow.dbff", false},   {"?low.dbf", "Slow.DBF", true},
      {"??", "ab", true},                 {"?", "", false},
      {"*a*b", "xxaxxb", true},           {"*a*b", "xxaxxbx", false},
      {"a*b*c", "abXbbc", true},          {"*", "", true},
      {"", "", true},                     {"", "a", false},
      {"\xA5*.DBF", "\xA5X.DBF", true},  // code page 852 bytes compare as they are
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, wildcard_match(c.pattern, c.name)) << c.pattern << " ~ " << c.name;
}

TEST(WinErrorOfErrno, EveryErrnoTheFileCallsGive) {
  struct Case {
    int err;
    int want;
  };
  // Zero maps to no error, and any errno outside the table, such as EXDEV, maps to kGenFailure.
  const Case cases[] = {
      {0, platform::kNoError},
      {ENOENT, platform::kFileNotFound},
      {ENOTDIR, platform::kPathNotFound},
      {EACCES, platform::kAccessDenied},
      {EPERM, platform::kAccessDenied},
      {EROFS, platform::kAccessDenied},
      {EISDIR, platform::kAccessDenied},
      {EAGAIN, platform::kSharingViolation},
      {EBUSY, platform::kSharingViolation},
      {ETXTBSY, platform::kSharingViolation},
      {EEXIST, platform::kFileExists},
      {ENOSPC, platform::kDiskFull},
      {EDQUOT, platform::kDiskFull},
      {EFBIG, platform::kDiskFull},
      {ENAMETOOLONG, platform::kFilenameTooLong},
      {EINVAL, platform::kInvalidParameter},
      {EIO, platform::kWriteFault},
      {EMFILE, platform::kTooManyOpenFiles},
      {ENFILE, platform::kTooManyOpenFiles},
      {EXDEV, platform::kGenFailure},  // anything else
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, win_error_of_errno(c.err)) << c.err;
}

// The numbers that reach the callers from real files.
TEST(WinErrorOfErrno, FailuresOfRealFiles) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "table");
  platform::Files& files = platform::native_files();
  auto open_error = [&](std::string_view name) {
    return files.open(name, platform::OpenMode::Read).error.code;
  };
  // A missing folder, or a file used as a folder, gives path not found; opening a folder gives
  // access denied; make_dir on an existing folder gives kAlreadyExists, not kFileExists.
  EXPECT_EQ(platform::kFileNotFound, open_error("24\\11\\missing.dbf"));
  EXPECT_EQ(platform::kPathNotFound, open_error("24\\12\\slow.dbf")) << "folder missing";
  EXPECT_EQ(platform::kPathNotFound, open_error("24\\11\\slow.dbf\\x.dbf")) << "a file as a folder";
  EXPECT_EQ(platform::kAccessDenied, open_error("24\\11")) << "a folder";
  EXPECT_EQ(platform::kAlreadyExists, files.make_dir("24").code);
  EXPECT_EQ(platform::kFileNotFound, files.remove("missing.dbf").code);
}

TEST(Resolve, WindowsNamesToLinuxPaths) {
  TempDataDir dir;
  // On a case-sensitive disk both/a.dbf and both/A.DBF are separate files.
  for (const char* f : {"24/11/slow.dbf", "FV_zam/dow1.dbf", "both/a.dbf", "both/A.DBF"})
    dir.write(f, "x");
  for (const char* d : {"drives/d/Kopie", "drives/d/DANE"}) dir.make_dir(d);
  const std::string root = dir.path() + "/drives";
  const testing_support::DriveRoot drives(root);
  struct Case {
    std::string_view current;  // the current directory, inside the data directory
    std::string_view name;
    std::string want;
    std::string_view what;
  };
  // A drive letter maps to a folder under the drive root named by the letter in small case. A
  // leading backslash takes the drive folder that holds the current directory, or C: when there is
  // none.
  const Case cases[] = {
      {"", "24\\11\\slow.dbf", "24/11/slow.dbf", "backslashes separate folders"},
      {"", "24\\11\\SLOW.DBF", "24/11/slow.dbf", "letter case ignored"},
      {"", "fv_ZAM\\DOW1.DBF", "FV_zam/dow1.dbf", "folder by folder"},
      {"", "both\\A.DBF", "both/A.DBF", "the name as spelt comes first"},
      {"", "both\\a.dbf", "both/a.dbf", "the name as spelt comes first, small letters"},
      {"", "24\\12\\NEW.DBF", "24/12/NEW.DBF", "missing parts are kept as given"},
      {"", "C:\\ZIP\\A.ZIP", root + "/c/ZIP/A.ZIP", "drive C:"},
      {"", "C:\\ZIP\\", root + "/c/ZIP/", "a closing backslash stays"},
      {"", "d:\\KOPIE", root + "/d/Kopie", "a small drive letter; the folder found"},
      {"", "\\KOPIE", root + "/c/KOPIE",
       "root of the current drive, data directory outside the drive root: C:"},
      {"drives/d/DANE", "\\KOPIE", root + "/d/Kopie",
       "root of the current drive: the drive folder holding the data directory"},
      {"drives/d", "\\KOPIE", root + "/d/Kopie", "the drive folder itself"},
      {"drives", "\\KOPIE", root + "/c/KOPIE", "the drive root itself is no drive"},
      {"", "/usr/bin", "/usr/bin", "a slash first: a path of the host"},
      {"", "", ".", "no name: the current directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The current directory is set for each case and put back afterwards, because resolve works
    // relative to it.
    fs::current_path(fs::path(dir.path()) / c.current);
    EXPECT_EQ(c.want, resolve(c.name)) << c.name;
    fs::current_path(dir.path());
  }
  EXPECT_TRUE(fs::is_directory(root + "/c")) << "drive C: is always there";
}

}  // namespace

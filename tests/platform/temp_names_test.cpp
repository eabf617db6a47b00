// Whatever stands at a name the program makes new (a temporary copy, a script): a FIFO, a
// link, a folder, a file held open. It is never opened through, never makes the program
// wait, and is either replaced by the program's own file or reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using platform::Files;
using testing_support::Answer;
using testing_support::in_child;
using testing_support::TempDataDir;

// The one name every plant occupies and every making targets.
constexpr char kName[] = "KOPIA.ZIP.ZKTMP";
// Used as the file name of the copy's source, which each test fills with "the archive".
constexpr char kSource[] = "sample source bytes";

// Each kind of thing found at kName before the program makes its file there.
enum class Planted { Fifo, DanglingLink, LinkToAFile, LinkToAHeldFile, Folder, HeldFile };

struct Plant {
  Planted what;
  const char* text;
} const kPlants[] = {{Planted::Fifo, "a FIFO"},
                     {Planted::DanglingLink, "a dangling link"},
                     {Planted::LinkToAFile, "a link to a file"},
                     {Planted::LinkToAHeldFile, "a link to a file held by an exclusive open"},
                     {Planted::Folder, "a folder"},
                     {Planted::HeldFile, "a file held by an exclusive open"}};

std::string path_of(const TempDataDir& dir, const std::string& name) {
  return dir.path() + "/" + name;
}

// Both link kinds point at "linked", which holds "must stay". The dangling link points at
// "written-through", which must never come to exist. ASSERT failures here return only from plant.
void plant(const TempDataDir& dir, Planted what) {
  const std::string at = path_of(dir, kName);
  switch (what) {
    case Planted::Fifo: ASSERT_EQ(0, ::mkfifo(at.c_str(), 0600)); break;
    case Planted::DanglingLink: ASSERT_EQ(0, ::symlink("written-through", at.c_str())); break;
    case Planted::LinkToAFile:
    case Planted::LinkToAHeldFile:
      dir.write("linked", "must stay");
      ASSERT_EQ(0, ::symlink("linked", at.c_str()));
      break;
    case Planted::Folder: dir.make_dir(kName); break;
    case Planted::HeldFile: dir.write(kName, "held"); break;
  }
}

// The ways the program makes a file new at a temporary name; each answers its error code.
struct Making {
  const char* text;
  // Returns the operation's error code, 0 on success.
  std::function<int(Files&)> make;
} const kMakings[] = {
    {"remove", [](Files& f) { return f.remove(kName).code; }},
    {"copy", [](Files& f) { return f.copy(kSource, kName).error.code; }},
    {"create new", [](Files& f) { return f.open(kName, platform::OpenMode::CreateNew).error.code; }},
};

TEST(TempNames, WhatStandsAtTheNameIsReplacedOrReported) {
  for (const Plant& p : kPlants) {
    for (const Making& m : kMakings) {
      SCOPED_TRACE(std::string(m.text) + " over " + p.text);
      TempDataDir dir;
      dir.write(kSource, "the archive");
      plant(dir, p.what);
      platform::Opened holder;
      // The hold is taken in the test process, while the making runs in a child, so the exclusive
      // open is held by another process. A hang ends in the child's time limit instead of stalling
      // the test.
      if (p.what == Planted::HeldFile || p.what == Planted::LinkToAHeldFile)
        holder = platform::native_files().open(p.what == Planted::HeldFile ? kName : "linked",
                                               platform::OpenMode::Exclusive);
      const testing_support::ChildEnd end =
          in_child([&] { return Answer{m.make(platform::native_files()), 0}; });
      ASSERT_TRUE(end.in_time) << "it hung";
      ASSERT_TRUE(end.answer);
      const int code = (*end.answer)[0];
      EXPECT_FALSE(dir.exists("written-through"));
      struct stat st;
      const bool stands = ::lstat(path_of(dir, kName).c_str(), &st) == 0;
      // Expected outcomes: a folder gives kAccessDenied and stays, and a held file gives
      // kSharingViolation and keeps "held". Every other plant, including a link to a held file,
      // succeeds. remove leaves nothing, while copy and create leave a regular file in place of
      // the link or FIFO, and the link's target is untouched.
      switch (p.what) {
        case Planted::Folder:
          EXPECT_EQ(platform::kAccessDenied, code);
          EXPECT_TRUE(stands && S_ISDIR(st.st_mode));
          break;
        case Planted::HeldFile:
          EXPECT_EQ(platform::kSharingViolation, code);
          EXPECT_EQ("held", dir.read(kName));
          break;
        default:
          EXPECT_EQ(0, code);
          if (std::string(m.text) == "remove") {
            EXPECT_FALSE(stands);
          } else {
            ASSERT_TRUE(stands);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "not the program's own file";
          }
          if (p.what == Planted::LinkToAFile || p.what == Planted::LinkToAHeldFile) {
            EXPECT_EQ("must stay", dir.read("linked"));
          }
          break;
      }
      // A successful copy over any plant holds the source's bytes, not what stood there.
      if (std::string(m.text) == "copy" && code == 0) {
        EXPECT_EQ("the archive", dir.read(kName));
      }
    }
  }
}

TEST(TempNames, AFifoIsRefusedByEveryOpenWithoutWaiting) {
  // Read modes are included: opening a FIFO for reading blocks until a writer comes, so the
  // in_time check matters for every mode.
  for (platform::OpenMode mode :
       {platform::OpenMode::Read, platform::OpenMode::ReadRegular, platform::OpenMode::Exclusive,
        platform::OpenMode::Shared, platform::OpenMode::CreateExclusive}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempDataDir dir;
    plant(dir, Planted::Fifo);
    const testing_support::ChildEnd end = in_child([&] {
      return Answer{platform::native_files().open(kName, mode).error.code, 0};
    });
    ASSERT_TRUE(end.in_time) << "it hung";
    ASSERT_TRUE(end.answer);
    EXPECT_EQ(platform::kAccessDenied, (*end.answer)[0]);
  }
}

TEST(TempNames, ACopyFromAFifoIsRefusedWithoutWaiting) {
  TempDataDir dir;
  ASSERT_EQ(0, ::mkfifo(path_of(dir, "source").c_str(), 0600));
  const testing_support::ChildEnd end = in_child([&] {
    const platform::CopyResult r = platform::native_files().copy("source", kName);
    return Answer{static_cast<int>(r.stage), r.error.code};
  });
  ASSERT_TRUE(end.in_time) << "it hung";
  ASSERT_TRUE(end.answer);
  // The copy stops at opening its source, before any destination file is made.
  EXPECT_EQ(static_cast<int>(platform::CopyStage::OpenSource), (*end.answer)[0]);
  EXPECT_FALSE(dir.exists(kName));
}

}  // namespace

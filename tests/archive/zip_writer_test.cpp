/*
 * Exercises the ZIP writer end to end through ZIP_ADD_FILE on real files in temporary directories,
 * then reads each archive back with zip_check to compare header fields, encrypted bytes and the
 * central directory. Most tests go through `add`, which uses fixed_random so encrypted output
 * repeats exactly and passes backslash paths as the program does. The groups cover field layout,
 * appending, entry limits, refused sources, progress callbacks, and damaged or held archives. In
 * these tests an AddResult is false when the archive is damaged or cannot be opened. It is true
 * when only the source is left out, with `not_added` giving the reason.
 */
#include "archive/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "archive/zip_format.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"
#include "sample_bytes.h"
#include "zip_check.h"

namespace {

using testing_support::TempDataDir;
using sample_bytes::table_like;
namespace fs = std::filesystem;

// Fills the buffer with consecutive byte values starting at 0xA5, wrapping from 0xFF back to 0. A
// 10-byte request therefore always gets the same bytes, and encrypted entries come out identical
// on every run.
void fixed_random(std::span<std::uint8_t> out) {
  std::uint8_t b = 0xA5;
  for (auto& x : out) x = b++;
}

// Only the password and the random source are set; every other option, such as level or overwrite,
// keeps its default.
archive::AddOptions with(std::string_view password, const archive::RandomBytes& random) {
  archive::AddOptions o;
  o.password = password;
  o.random = random;
  return o;
}

archive::AddResult add(std::string_view archive, std::string_view file,
                       std::string_view password = {}) {
  // An empty password gives an unencrypted entry, so callers that omit it test plain archives.
  return archive::ZIP_ADD_FILE(platform::native_files(), archive, file,
                               with(password, fixed_random));
}

TEST(ZipLayout, FieldsByMethodEncryptionAndSize) {
  struct Case {
    std::size_t size;
    bool password;
    std::uint16_t flags, method;
    std::string_view what;
  };
  // Entries up to 4 bytes are stored (method 0), and from 5 bytes they are deflated (method 8 with
  // flag bit 1). A password sets bits 0 and 3, except on an empty file, which is written
  // unencrypted.
  const Case cases[] = {
      {0, false, 0x0000, 0, "empty: stored"},
      {0, true, 0x0000, 0, "empty: never encrypted"},
      {3, false, 0x0000, 0, "short: stored"},
      {3, true, 0x0009, 0, "short, encrypted: bits 0 and 3"},
      {4, true, 0x0009, 0, "4 bytes: still stored"},
      {5, false, 0x0002, 8, "5 bytes: deflated, maximum compression"},
      {5, true, 0x000B, 8, "5 bytes, encrypted"},
      {100 * 1024, false, 0x0002, 8, "100 KiB"},
      {100 * 1024, true, 0x000B, 8, "100 KiB, encrypted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDataDir dir;
    const std::string content = table_like(c.size);
    dir.write("24/11/slow.dbf", content);
    const std::string pw = c.password ? "Tremol" : "";
    ASSERT_TRUE(add("A.ZIP", "24\\11\\slow.dbf", pw));

    const zip_check::Archive a = zip_check::parse(dir.read("A.ZIP"));
    ASSERT_EQ(1u, a.entries.size());
    const zip_check::Record& r = a.entries[0];
    // Bit 0 of the expected flags marks the encrypted cases.
    const bool encrypted = c.flags & 1;
    EXPECT_EQ(c.flags, r.flags);
    EXPECT_EQ(c.method, r.method);
    EXPECT_EQ(20, r.version_needed);
    // The backslash path given to add is stored with forward slashes.
    EXPECT_EQ("24/11/slow.dbf", r.name);
    EXPECT_EQ(c.size, r.size);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                    static_cast<uInt>(content.size())),
              r.crc);
    if (c.method == 0) {
      // Stored data is the content plus, when encrypted, the 12-byte encryption header: 3 bytes
      // encrypted gives 15.
      EXPECT_EQ(c.size + (encrypted ? 12 : 0), r.compressed);
    }
    // contents decrypts with pw when needed and inflates, so this round-trips the whole entry.
    EXPECT_EQ(content, zip_check::contents(r, pw));
    // A data descriptor exactly after encrypted entries, repeating the local header.
    EXPECT_EQ(encrypted, r.has_descriptor);
    if (r.has_descriptor) {
      EXPECT_EQ(r.crc, r.dd_crc);
      EXPECT_EQ(r.compressed, r.dd_compressed);
      EXPECT_EQ(r.size, r.dd_size);
    }
    // The central header repeats the local one and adds the fixed fields.
    EXPECT_EQ(0x0014, r.made_by);
    EXPECT_EQ(20, r.c_version_needed);
    // The same fixed external attributes are expected for every entry, whatever the source.
    EXPECT_EQ(0x81B40020u, r.external);
    EXPECT_EQ(0u, r.internal);
    // Summing lets one check cover the extra field length, the comment length and the starting
    // disk.
    EXPECT_EQ(0, r.extra_len + r.comment_len + r.disk);
    // std::tie turns the eight local fields and their central copies into tuples compared in one
    // go.
    EXPECT_EQ(std::tie(r.flags, r.method, r.time, r.date, r.crc, r.compressed, r.size, r.name),
              std::tie(r.c_flags, r.c_method, r.c_time, r.c_date, r.c_crc, r.c_compressed,
                       r.c_size, r.c_name));
  }
}


TEST(ZipLayout, TimeAndDateAreTheFilesLocalModificationTime) {
  TempDataDir dir;
  dir.write("t.dbf", "some table");
  ASSERT_TRUE(sample_bytes::set_modified("t.dbf", 13));
  ASSERT_TRUE(add("A.ZIP", "t.dbf", "Tremol"));
  const auto r = zip_check::parse(dir.read("A.ZIP")).entries.at(0);
  // DOS packing: hour in bits 11–15, minutes in bits 5–10, seconds halved in bits 0–4; the date
  // holds years since 1980 in bits 9–15, month in 5–8 and day in 0–4.
  EXPECT_EQ((17 << 11) | (45 << 5) | 6, r.time);
  EXPECT_EQ((44 << 9) | (11 << 5) | 30, r.date);
}

TEST(ZipLayout, EncryptionHeaderIsRandomBytesThenTheCheckBytes) {
  TempDataDir dir;
  dir.write("t.dbf", "some table");
  int calls = 0;
  // Counts calls to the random source and checks that each call asks for exactly 10 bytes.
  const archive::RandomBytes counting = [&](std::span<std::uint8_t> out) {
    ++calls;
    EXPECT_EQ(10u, out.size());
    fixed_random(out);
  };
  ASSERT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "t.dbf",
                                    with("Tremol", counting)));
  // One encrypted entry needs exactly one call.
  EXPECT_EQ(1, calls);
  const auto r = zip_check::parse(dir.read("A.ZIP")).entries.at(0);
  // The first 12 stored bytes are the encryption header.
  std::string header = r.data.substr(0, 12);
  archive::zip::PkwareKeys keys("Tremol");
  // Decrypting in place with keys derived from the password recovers the plain header.
  keys.decrypt(std::span(reinterpret_cast<std::uint8_t*>(header.data()), 12));
  std::string want(10, '\0');
  fixed_random(std::span(reinterpret_cast<std::uint8_t*>(want.data()), 10));
  // The last two header bytes are the entry's time, low byte then high byte, which a reader
  // compares to check the password.
  want += static_cast<char>(r.time & 0xFF);
  want += static_cast<char>(r.time >> 8);
  EXPECT_EQ(want, header);

  // The system source gives different headers for the same file.
  ASSERT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), "B.ZIP", "t.dbf",
                                    with("Tremol", {})));
  ASSERT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), "B.ZIP", "t.dbf",
                                    with("Tremol", {})));
  const auto b = zip_check::parse(dir.read("B.ZIP"));
  ASSERT_EQ(2u, b.entries.size());
  // Only the first 10 bytes are random; the last two follow the time and may match.
  EXPECT_NE(b.entries[0].data.substr(0, 10), b.entries[1].data.substr(0, 10));
  EXPECT_EQ("some table", zip_check::contents(b.entries[1], "Tremol"));
}

// The same file, password and random bytes as an entry that Info-ZIP zip 3.0 wrote with
// "zip -0 -P Tremol" (its random bytes learnt by decrypting its header) give the same
// stored bytes: header layout, check bytes and keys all as other writers have them.
TEST(ZipLayout, EncryptedEntryMatchesAnOutsideWriter) {
  TempDataDir dir;
  dir.write("t.dbf", "Kopia tabeli slow.dbf z listopada 2024.\r\n");
  ASSERT_TRUE(sample_bytes::set_modified("t.dbf", 12));
  const archive::RandomBytes zips_random = [](std::span<std::uint8_t> out) {
    const std::uint8_t bytes[] = {0x6a, 0x32, 0xcf, 0xcf, 0x91, 0xa2, 0xec, 0xaf, 0xe4, 0x65};
    // The writer must ask for exactly as many bytes as were recorded.
    ASSERT_EQ(sizeof bytes, out.size());
    std::copy(std::begin(bytes), std::end(bytes), out.begin());
  };
  archive::AddOptions stored = with("Tremol", zips_random);
  // Level 0 forces a stored entry, so no deflate output enters the comparison.
  stored.level = 0;
  stored.overwrite = true;
  ASSERT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "t.dbf", stored));
  const auto r = zip_check::parse(dir.read("A.ZIP")).entries.at(0);
  EXPECT_EQ(0x0009, r.flags);
  EXPECT_EQ(0x8da6, r.time);
  EXPECT_EQ(0x3f29c077u, r.crc);
  std::string zips;
  // Parses the hex two digits at a time into 53 bytes: the 12-byte header, then the 41 encrypted
  // bytes of the file.
  for (const char* hex = "07304c46da79e904b6116e0b4ea9b9fc52dc4f7ece074e32adcd55c52d11409a"
                         "2241bed68ca4491190ff2ffd88ae6fbc8242cc8f17";
       *hex; hex += 2)
    zips.push_back(static_cast<char>(std::stoi(std::string(hex, 2), nullptr, 16)));
  EXPECT_EQ(zips, r.data);
}

// A month of tables as the program archives it, checked by three outside readers.
TEST(ZipReaders, AcceptArchivesWithAndWithoutPassword) {
  // Each run builds the same month's archive, once without a password and once with one.
  for (std::string_view pw : {"", "Tremol"}) {
    SCOPED_TRACE(pw);
    TempDataDir dir;
    // The sizes cover an empty file, a stored 3-byte file, a deflated 5-byte file and two files
    // larger than one 64 KiB block.
    const std::pair<std::string, std::size_t> files[] = {
        {"24/11/slow.dbf", 300 * 1024}, {"24/11/empty.dbf", 0}, {"24/11/abc.dbf", 3},
        {"24/11/five.dbf", 5},          {"24/11/KS.DBF", 70 * 1024 + 1}};
    for (const auto& [name, size] : files) {
      dir.write(name, table_like(size));
      std::string path = name;
      // Source names are passed with backslashes, as the program gives them.
      std::replace(path.begin(), path.end(), '/', '\\');
      ASSERT_TRUE(add("VV2411.ZIP", path, pw));
    }
    EXPECT_TRUE(zip_check::unzip_ok("VV2411.ZIP", pw));
    EXPECT_TRUE(zip_check::sevenzip_ok("VV2411.ZIP", pw));
    EXPECT_TRUE(zip_check::python_ok("VV2411.ZIP", pw));
    // A wrong password must be rejected, which only applies when entries are encrypted.
    if (!pw.empty()) {
      EXPECT_FALSE(zip_check::unzip_ok("VV2411.ZIP", "wrong"));
      EXPECT_FALSE(zip_check::python_ok("VV2411.ZIP", "wrong"));
    }
  }
}

TEST(ZipAppend, EarlierEntriesKeepTheirBytesAndOffsets) {
  TempDataDir dir;
  dir.write("a.dbf", table_like(50000));
  dir.write("b.dbf", "xy");
  dir.write("c.dbf", table_like(7000));
  dir.write("d.dbf", table_like(90000));
  for (const char* f : {"a.dbf", "b.dbf", "c.dbf"}) ASSERT_TRUE(add("A.ZIP", f, "Tremol"));
  const std::string before = dir.read("A.ZIP");
  const auto old = zip_check::parse(before);
  ASSERT_EQ(3u, old.entries.size());

  ASSERT_TRUE(add("A.ZIP", "d.dbf", "Tremol"));
  const std::string after = dir.read("A.ZIP");
  const auto now = zip_check::parse(after);
  ASSERT_EQ(4u, now.entries.size());
  // Everything before the old central directory, meaning every local header and its data, is
  // byte-identical after the append.
  EXPECT_EQ(before.substr(0, old.central_offset), after.substr(0, old.central_offset));
  // The new local header starts where the old central directory began.
  EXPECT_EQ(old.central_offset, now.entries[3].local_offset);
  // The old central headers come first, unchanged.
  EXPECT_EQ(before.substr(old.central_offset, old.central_size),
            after.substr(now.central_offset, old.central_size));
  EXPECT_TRUE(zip_check::unzip_ok("A.ZIP", "Tremol"));
}

TEST(ZipAppend, SamePathTwiceGivesTwoEntries) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", "table");
  ASSERT_TRUE(add("A.ZIP", "24\\11\\slow.dbf"));
  ASSERT_TRUE(add("A.ZIP", "24\\11\\slow.dbf"));
  const auto a = zip_check::parse(dir.read("A.ZIP"));
  ASSERT_EQ(2u, a.entries.size());
  // Duplicate names are kept side by side; nothing is replaced.
  EXPECT_EQ(a.entries[0].name, a.entries[1].name);
}

TEST(ZipNotAdded, MissingFileGivesTheEmptyArchiveThenTheNextEntryAtOffsetZero) {
  TempDataDir dir;
  // With no archive and no source, the writer still creates a bare 22-byte end record: the
  // signature followed by 18 zero bytes for an empty directory.
  EXPECT_TRUE(add("A.ZIP", "24\\11\\none.dbf"));
  EXPECT_EQ(std::string("PK\x05\x06", 4) + std::string(18, '\0'), dir.read("A.ZIP"));
  EXPECT_TRUE(zip_check::python_ok("A.ZIP"));

  dir.write("x.dbf", "hello table");
  EXPECT_TRUE(add("A.ZIP", "x.dbf"));
  const auto a = zip_check::parse(dir.read("A.ZIP"));
  ASSERT_EQ(1u, a.entries.size());
  // The next entry is written over that end record rather than after it.
  EXPECT_EQ(0u, a.entries[0].local_offset);
}

TEST(ZipNotAdded, ExistingArchiveStaysExactlyAsItWasAndTheReasonIsGiven) {
  using archive::NotAdded;
  TempDataDir dir;
  dir.write("x.dbf", "hello table");
  ASSERT_TRUE(add("A.ZIP", "x.dbf").added());
  const std::string before = dir.read("A.ZIP");
  // Keeps the archive's modification time, checked at the end to show that no refusal rewrote the
  // file.
  const auto mtime = fs::last_write_time("A.ZIP");
  dir.make_dir("folder.dbf");
  // A sparse file past the 32-bit size fields: nothing is read from it.
  { std::ofstream(dir.path() + "/huge.dbf"); }
  // 0x100000000 is 4 GiB, one past the largest size a 32-bit field can hold.
  fs::resize_file(dir.path() + "/huge.dbf", 0x100000000ull);
  // A link to a readable file outside the data directory is not followed.
  TempDataDir outside;
  outside.write("secret.dbf", "not for the archive");
  fs::create_symlink(outside.path() + "/secret.dbf", dir.path() + "/link.dbf");
  fs::create_symlink(outside.path() + "/moved.dbf", dir.path() + "/dangling.dbf");
  fs::create_symlink("/dev/null", dir.path() + "/device.dbf");
  ASSERT_EQ(0, ::mkfifo((dir.path() + "/fifo.dbf").c_str(), 0644));
  // The relative names in the cases resolve inside dir.
  fs::current_path(dir.path());
  struct Case {
    std::string_view file;
    NotAdded why;
    std::string_view what;
  };
  // a.zip names A.ZIP in another case, so the writer must not add the archive to itself.
  const Case cases[] = {{"none.dbf", NotAdded::Missing, "missing"},
                        {"folder.dbf", NotAdded::Folder, "a folder"},
                        {"fifo.dbf", NotAdded::Pipe, "a FIFO"},
                        {"dangling.dbf", NotAdded::Link, "a link that leads nowhere"},
                        {"device.dbf", NotAdded::Link, "a link to a device"},
                        {"a.zip", NotAdded::IsArchive, "the archive itself, in other case"},
                        {"huge.dbf", NotAdded::TooLarge, "4 GiB: too large for the format"},
                        {"link.dbf", NotAdded::Link, "a symbolic link"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const archive::AddResult r = add("A.ZIP", c.file);
    // Each refusal concerns only the source, so the result still tests true.
    EXPECT_TRUE(r);
    EXPECT_EQ(c.why, r.not_added);
    // The archive is byte-identical after every refusal.
    EXPECT_EQ(before, dir.read("A.ZIP"));
  }
  EXPECT_EQ(mtime, fs::last_write_time("A.ZIP"));
}

// A link planted at the archive's name just before it is created (a new archive, or one
// started over) is not written through: the file it points to stays as it was.
TEST(ZipNewArchive, ALinkPlantedAtTheNameIsNotWrittenThrough) {
  TempDataDir dir;
  TempDataDir outside;
  outside.write("victim.txt", "not to be touched");
  fs::current_path(dir.path());
  dir.write("x.dbf", "hello table");
  // Just before any open of the archive name that is not Exclusive, it replaces whatever is at
  // that name with a link to the victim file, so the test sees whether that open writes through
  // the link.
  struct Planting : testing_support::ForwardingFiles {
    std::string target;
    platform::Opened open(std::string_view name, platform::OpenMode mode) override {
      if (name == "A.ZKTMP" && mode != platform::OpenMode::Exclusive) {
        std::error_code ignored;
        fs::remove(std::string(name), ignored);
        fs::create_symlink(target, std::string(name));
      }
      return real().open(name, mode);
    }
  } planting;
  planting.target = outside.path() + "/victim.txt";
  // Covers both a new archive and one started over.
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "started over" : "new");
    archive::AddOptions o = with("", fixed_random);
    o.overwrite = overwrite;
    EXPECT_TRUE(archive::ZIP_ADD_FILE(planting, "A.ZKTMP", "x.dbf", o).added());
    EXPECT_EQ("not to be touched", outside.read("victim.txt"));
    // The archive ends up as a plain file holding the one entry.
    EXPECT_FALSE(fs::is_symlink("A.ZKTMP"));
    EXPECT_EQ(1u, zip_check::parse(dir.read("A.ZKTMP")).entries.size());
    fs::remove("A.ZKTMP");
  }
}

TEST(ZipNotAdded, FullArchiveTakesNoMoreEntries) {
  TempDataDir dir;
  dir.write("x.dbf", "abc");
  ASSERT_TRUE(add("A.ZIP", "x.dbf").added());
  // The one entry's central header repeated up to the most entries an archive may hold.
  const std::string one = dir.read("A.ZIP");
  // The end record is the last 22 bytes; its directory offset sits at byte 16 of it, which is 6
  // bytes from the file's end.
  const std::size_t cd = zip_check::get32(one, one.size() - 6);
  // With one entry, the directory is one header, running from that offset up to the end record.
  const std::string header = one.substr(cd, one.size() - 22 - cd);
  std::string full = one.substr(0, cd);
  // Repeats the header kMaxEntries times, so the directory lists the maximum count.
  for (std::size_t i = 0; i < archive::zip::kMaxEntries; ++i) full += header;
  const auto end = archive::zip::end_record(archive::zip::kMaxEntries,
                                            static_cast<std::uint32_t>(full.size() - cd),
                                            static_cast<std::uint32_t>(cd));
  full.append(end.begin(), end.end());
  dir.write("A.ZIP", full);
  const archive::AddResult r = add("A.ZIP", "x.dbf");
  EXPECT_TRUE(r);
  EXPECT_EQ(archive::NotAdded::ArchiveFull, r.not_added);
  // A refused add leaves the full archive byte for byte as written.
  EXPECT_EQ(full, dir.read("A.ZIP"));
}

// The count 0xFFFF in the end record reads as the mark of a ZIP64 archive to some
// readers, so an archive stops one entry short of it.
TEST(ZipNotAdded, ArchiveTakesItsLastEntryAt65534) {
  TempDataDir dir;
  {
    // 65533 empty stored entries, as the writer would leave them.
    std::string bytes, central;
    // Each entry is a bare local header with no data, so the next offset is the number of bytes
    // written so far.
    for (std::uint32_t i = 0; i < 65533; ++i) {
      archive::zip::Entry e;
      e.name = "t/" + std::to_string(i);
      e.offset = static_cast<std::uint32_t>(bytes.size());
      const auto local = archive::zip::local_header(e);
      const auto header = archive::zip::central_header(e);
      bytes.append(local.begin(), local.end());
      central.append(header.begin(), header.end());
    }
    const auto end = archive::zip::end_record(65533, static_cast<std::uint32_t>(central.size()),
                                              static_cast<std::uint32_t>(bytes.size()));
    dir.write("A.ZIP", bytes + central + std::string(end.begin(), end.end()));
  }
  dir.write("x.dbf", table_like(1000));
  ASSERT_TRUE(add("A.ZIP", "x.dbf").added());
  const std::string full = dir.read("A.ZIP");
  // Total entry count at byte 10 of the end record: 65533 plus the new entry.
  EXPECT_EQ(65534, zip_check::get16(full, full.size() - 22 + 10));
  EXPECT_TRUE(zip_check::unzip_ok("A.ZIP"));

  // With 65534 entries, a further add is refused.
  const archive::AddResult r = add("A.ZIP", "x.dbf");
  EXPECT_EQ(archive::NotAdded::ArchiveFull, r.not_added);
  EXPECT_TRUE(full == dir.read("A.ZIP")) << "the full archive changed";
}

// The builder prints each path from `start`, so it comes first, even when the archive
// cannot be opened; `bytes` follows the data block by block.
TEST(ZipProgress, StartComesFirstThenTheBytesBlockByBlock) {
  TempDataDir dir;
  // 3 × 65536 + 7 = 196615 bytes: three full blocks and a 7-byte tail, giving four byte reports.
  constexpr std::uint64_t kSize = 3 * 65536 + 7;
  dir.write("big.dbf", table_like(kSize));
  // HELD.ZIP exists and is held with an exclusive open, so the writer cannot use it.
  dir.write("HELD.ZIP", "");
  auto held = platform::native_files().open("HELD.ZIP", platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.file);

  for (std::string_view archive : {"A.ZIP", "HELD.ZIP"}) {
    SCOPED_TRACE(archive);
    std::vector<std::string> told;
    archive::AddOptions o = with("", fixed_random);
    o.progress.start = [&](std::string_view path) {
      // The suffix records whether the archive already existed when start ran; for A.ZIP, start
      // comes before the archive is created.
      told.push_back("start " + std::string(path) +
                     (dir.exists(archive) ? " (archive there)" : ""));
    };
    o.progress.bytes = [&](std::string_view path, std::uint64_t done, std::uint64_t total) {
      told.push_back(std::string(path) + " " + std::to_string(done) + "/" +
                     std::to_string(total));
    };
    const archive::AddResult r =
        archive::ZIP_ADD_FILE(platform::native_files(), archive, "big.dbf", o);
    if (archive == "A.ZIP") {
      EXPECT_TRUE(r.added());
      EXPECT_EQ((std::vector<std::string>{"start big.dbf", "big.dbf 65536/196615",
                                          "big.dbf 131072/196615", "big.dbf 196608/196615",
                                          "big.dbf 196615/196615"}),
                told);
    } else {
      EXPECT_EQ(archive::NotAdded::ArchiveUnusable, r.not_added);
      // The held archive stops the add after start, before any bytes are reported.
      EXPECT_EQ((std::vector<std::string>{"start big.dbf (archive there)"}), told);
    }
  }
}

TEST(ZipNotAdded, ReadOnlySourceIsArchivedAndLeftAsItWas) {
  TempDataDir dir;
  dir.write("ro.dbf", "read only table");
  ::chmod("ro.dbf", 0444);
  const auto mtime = fs::last_write_time("ro.dbf");
  ASSERT_TRUE(add("A.ZIP", "ro.dbf", "Tremol"));
  const auto a = zip_check::parse(dir.read("A.ZIP"));
  ASSERT_EQ(1u, a.entries.size());
  // Same external attributes as any other entry: the source's 0444 permissions are not copied.
  EXPECT_EQ(0x81B40020u, a.entries[0].external);
  // The source keeps its permissions, time and content.
  EXPECT_EQ(fs::perms(0444), fs::status("ro.dbf").permissions() & fs::perms::all);
  EXPECT_EQ(mtime, fs::last_write_time("ro.dbf"));
  EXPECT_EQ("read only table", dir.read("ro.dbf"));
}

// Files that are not archives this writer can append to: false, and not a byte changed.
TEST(ZipBadArchive, GivesFalseAndLeavesTheFileUnchanged) {
  TempDataDir helper;
  helper.write("a.dbf", table_like(3000));
  helper.write("b.dbf", table_like(20));
  ASSERT_TRUE(add("GOOD.ZIP", "a.dbf", "Tremol"));
  ASSERT_TRUE(add("GOOD.ZIP", "b.dbf", "Tremol"));
  const std::string good = helper.read("GOOD.ZIP");
  // The end record starts 22 bytes before the end, and the directory offset is read from its byte
  // 16.
  const std::size_t end = good.size() - 22;
  const std::uint32_t cd = zip_check::get32(good, end + 16);

  auto patched = [&](std::size_t at, std::string_view bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    std::string bytes;
    std::string_view what;
  };
  // End record offsets: 4 is the disk number, 8 and 10 the entry counts on this disk and in total,
  // 12 the directory size, 16 its offset and 20 the comment length. In a central header, 28 is the
  // name length and 42 the local header offset. The good archive holds 2 entries, so 1 and 3 are
  // both wrong counts.
  const Case cases[] = {
      {"", "empty file"},
      {"just some text, no archive at all, long enough to hold a record", "plain text"},
      {good.substr(0, good.size() - 1), "last byte cut"},
      {good.substr(0, good.size() / 2), "cut in the middle"},
      {good + "x", "a byte after the end record"},
      {patched(end + 8, std::string("\x01\x00\x01\x00", 4)), "entry count too small"},
      {patched(end + 8, std::string("\x03\x00\x03\x00", 4)), "entry count too large"},
      {patched(end + 8, std::string("\x02\x00\x01\x00", 4)), "counts disagree"},
      {patched(end + 16, std::string("\x00\x00\x00\x00", 4)), "central offset wrong"},
      {patched(end + 12, std::string("\xff\xff\x00\x00", 4)), "central size too large"},
      {patched(end + 4, std::string("\x01\x00", 2)), "another disk"},
      {patched(cd, "PK\x01\x07"), "central header signature broken"},
      {patched(cd + 42, std::string("\xff\xff\x00\x00", 4)), "local offset past the data"},
      {patched(cd + 28, std::string("\xff\x00", 2)), "name runs past the directory"},
      {patched(end + 20, std::string("\x05\x00", 2)), "comment longer than the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDataDir dir;
    dir.write("x.dbf", "new table");
    dir.write("BAD.ZIP", c.bytes);
    EXPECT_FALSE(add("BAD.ZIP", "x.dbf"));
    // A rejected archive keeps every byte.
    EXPECT_EQ(c.bytes, dir.read("BAD.ZIP"));
  }
}

TEST(ZipBadArchive, ArchiveHeldByAnotherProgramGivesFalse) {
  TempDataDir dir;
  dir.write("x.dbf", "new table");
  ASSERT_TRUE(add("A.ZIP", "x.dbf"));
  const std::string before = dir.read("A.ZIP");
  // While this exclusive open is alive, the writer cannot open A.ZIP.
  auto held = platform::native_files().open("A.ZIP", platform::OpenMode::Exclusive);
  ASSERT_TRUE(held.file);
  EXPECT_FALSE(add("A.ZIP", "x.dbf"));
  // A folder that does not exist also gives false.
  EXPECT_FALSE(add("NEW\\A.ZIP", "x.dbf")) << "folder missing";
  // Releases the hold before reading the archive back.
  held.file.reset();
  EXPECT_EQ(before, dir.read("A.ZIP"));
}

TEST(ZipBadArchive, ArchiveWithACommentIsAppendedTo) {
  TempDataDir dir;
  dir.write("x.dbf", "new table");
  ASSERT_TRUE(add("A.ZIP", "x.dbf"));
  std::string bytes = dir.read("A.ZIP");
  // bytes.size() - 2 is the low byte of the comment length. Setting it to 4 and appending the
  // 4-byte note makes a valid comment, so the end record no longer sits in the last 22 bytes.
  bytes[bytes.size() - 2] = 4;
  dir.write("A.ZIP", bytes + "note");
  ASSERT_TRUE(add("A.ZIP", "x.dbf"));
  EXPECT_EQ(2u, zip_check::parse(dir.read("A.ZIP")).entries.size());
}

}  // namespace

// Reading a finished archive back: a sound archive verifies, and each kind of damage is
// found and named.
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "archive/zip_writer.h"
#include "support/forwarding_files.h"
#include "support/temp_dir.h"
#include "sample_bytes.h"
#include "zip_check.h"

namespace {

using testing_support::TempDataDir;
using sample_bytes::table_like;
using sample_bytes::noise;

void fixed_random(std::span<std::uint8_t> out) {
  for (auto& x : out) x = 0x3C;
}

void put16(std::string& b, std::size_t at, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

using Patch = std::function<void(std::string&, const zip_check::Archive&)>;

Patch and_then(Patch first, Patch second) {
  return [=](std::string& b, const zip_check::Archive& a) {
    first(b, a);
    second(b, a);
  };
}

// Offset of the central header of entry i.
std::size_t central_header_at(const std::string& bytes, std::size_t i) {
  const zip_check::Archive a = zip_check::parse(bytes);
  std::size_t at = a.central_offset;
  for (std::size_t k = 0; k < i; ++k) at += 46 + a.entries[k].c_name.size();
  return at;
}

// Both headers of entry i get the same new 32-bit value at their field offsets: their
// values plus `delta`.
Patch both(std::size_t i, std::size_t local_field, std::size_t central_field,
           std::uint32_t delta) {
  return [=](std::string& b, const zip_check::Archive& a) {
    const std::size_t l = a.entries[i].local_offset + local_field;
    const std::size_t c = central_header_at(b, i) + central_field;
    const std::uint32_t v = zip_check::get32(b, l) + delta;
    put32(b, l, v);
    put32(b, c, v);
  };
}

// One byte of a field of entry i's local header only.
Patch local_only(std::size_t i, std::size_t field) {
  return [=](std::string& b, const zip_check::Archive& a) {
    b[a.entries[i].local_offset + field] ^= 1;
  };
}

archive::AddOptions with(std::string_view password) {
  archive::AddOptions o;
  o.password = password;
  o.random = fixed_random;
  return o;
}

// One thread, and more: entries are then checked in memory on worker threads, and long ones
// on the file with their data read and decrypted ahead on a thread of its own; all must
// find the same.
constexpr unsigned kThreads[] = {1, 2, 7};

// The check of A.ZIP with each number of threads, which all come to the same; its outcome.
archive::Verification verify_with_each(std::string_view password,
                                       const archive::Intended* intended = nullptr,
                                       platform::Files& files = platform::native_files()) {
  const archive::Verification one = archive::verify_archive(files, "A.ZIP", password, 1, intended);
  for (unsigned threads : kThreads) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const archive::Verification v =
        archive::verify_archive(files, "A.ZIP", password, threads, intended);
    EXPECT_EQ(one.verified, v.verified);
    EXPECT_EQ(one.problem, v.problem);
    EXPECT_EQ(one.entries, v.entries);
    EXPECT_EQ(one.bytes, v.bytes);
  }
  return one;
}

// How long big.dbf's noise is: its record held in memory for the check, or too long for that.
enum class Big : std::size_t {
  Held = 300 * 1024,
  Long = archive::kHeldRecordMost + 64 * 1024,
};
constexpr Big kBigs[] = {Big::Held, Big::Long};

// An archive of a deflated table, long enough to be read ahead, a stored 3-byte one and an
// empty one.
std::string make_archive(TempDataDir& dir, std::string_view password, Big big = Big::Held) {
  dir.write("big.dbf", table_like(200 * 1024) + noise(static_cast<std::size_t>(big)));
  dir.write("tiny.dbf", "abc");
  dir.write("none.dbf", "");
  for (const char* f : {"big.dbf", "tiny.dbf", "none.dbf"})
    EXPECT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", f, with(password))
                    .added());
  return dir.read("A.ZIP");
}

TEST(ZipVerify, SoundArchivesVerify) {
  for (std::string_view pw : {"", "Tremol"}) {
    for (Big big : kBigs) {
      TempDataDir dir;
      const std::string bytes = make_archive(dir, pw, big);
      const std::uint32_t compressed = zip_check::parse(bytes).entries[0].compressed;
      ASSERT_GT(compressed, 300u * 1024);
      ASSERT_EQ(big == Big::Long, compressed > archive::kHeldRecordMost);
      SCOPED_TRACE(std::string(pw) + ", big.dbf of " + std::to_string(compressed));
      const archive::Verification v = verify_with_each(pw);
      EXPECT_TRUE(v.verified) << v.problem;
      EXPECT_EQ(3u, v.entries);
      EXPECT_EQ(bytes.size(), v.bytes);
    }
  }
  TempDataDir dir;
  ASSERT_TRUE(
      archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "missing.dbf", with("")));
  EXPECT_TRUE(verify_with_each("").verified) << "the empty archive";
}

TEST(ZipVerify, EachDamageIsFoundAndNamed) {
  struct Case {
    std::string_view what;
    bool encrypted;
    Patch patch;
    std::string_view problem;  // a part of the reason
  };
  // One byte of a field of entry i's data descriptor.
  const auto descriptor = [](std::size_t i, std::size_t field) -> Patch {
    return [=](std::string& b, const zip_check::Archive& a) {
      const auto& e = a.entries[i];
      b[e.local_offset + 30 + e.name.size() + e.compressed + field] ^= 1;
    };
  };
  const auto data_byte = [](std::size_t i, std::size_t from_start) -> Patch {
    return [=](std::string& b, const zip_check::Archive& a) {
      b[a.entries[i].local_offset + 30 + a.entries[i].name.size() + from_start] ^= 0x10;
    };
  };
  const Case cases[] = {
      {"CRC-32 in both headers", false, both(0, 14, 16, 1), "CRC-32"},
      {"CRC-32 in both headers, encrypted", true, both(0, 14, 16, 1), "CRC-32"},
      {"size in both headers", false, both(0, 22, 24, 1), "size"},
      {"stored entry's size in both headers", false, both(1, 22, 24, 1), "size"},
      // The inflated bytes go on past what the headers say, whatever buffer that says.
      {"size 0 in both headers of a deflated entry", false,
       [](std::string& b, const zip_check::Archive& a) {
         put32(b, a.entries[0].local_offset + 22, 0);
         put32(b, central_header_at(b, 0) + 24, 0);
       },
       "big.dbf: size does not match"},
      {"compressed size in both headers, one short", false, both(0, 18, 20, 0xFFFFFFFF),
       "deflate stream"},
      {"compressed size in both headers, one long", false, both(0, 18, 20, 1),
       "data goes on after the deflate stream"},
      {"local CRC-32 differs from the central", false,
       [](std::string& b, const zip_check::Archive& a) { b[a.entries[0].local_offset + 14] ^= 1; },
       "local header does not match"},
      {"local name differs from the central", true,
       [](std::string& b, const zip_check::Archive& a) {
         b[a.entries[1].local_offset + 30] ^= 0x20;
       },
       "local header does not match"},
      {"a deflated byte flipped", false, data_byte(0, 5000), "big.dbf"},
      {"a deflated byte flipped, encrypted", true, data_byte(0, 5000), "big.dbf"},
      {"a deflated byte flipped near the end, encrypted", true,
       [](std::string& b, const zip_check::Archive& a) {
         const auto& e = a.entries[0];
         b[e.local_offset + 30 + e.name.size() + e.compressed - 40] ^= 0x10;
       },
       "big.dbf"},
      {"the stored bytes flipped", false, data_byte(1, 1), "tiny.dbf: CRC-32"},
      {"local compressed size differs from the central", false, local_only(0, 18),
       "local header"},
      {"local size differs from the central", false, local_only(0, 22), "local header"},
      {"local compressed size of a stored entry differs", false, local_only(1, 18),
       "local header"},
      {"local size of a stored entry differs, encrypted", true, local_only(1, 22),
       "local header"},
      {"data descriptor's CRC-32", true, descriptor(1, 4), "data descriptor"},
      {"data descriptor's compressed size", true, descriptor(1, 8), "data descriptor"},
      {"data descriptor's size", true, descriptor(0, 12), "data descriptor"},
      {"cut off", false, [](std::string& b, const zip_check::Archive&) { b.resize(b.size() - 7); },
       "central directory"},
      {"central directory points past a local header", false,
       [](std::string& b, const zip_check::Archive&) { put32(b, central_header_at(b, 1) + 42, 3); },
       "no local header"},
      // The second entry fails at once on one thread while the first is still inflated on
      // another: the first is the one named.
      {"two entries: the first at its end, the second at its header", true,
       and_then(both(0, 14, 16, 1), local_only(1, 22)), "big.dbf: CRC-32 does not match"},
  };
  // Each archive made once (its data fixed by fixed_random), damaged afresh for each case.
  std::map<std::pair<bool, Big>, std::string> made;
  for (bool encrypted : {false, true})
    for (Big big : kBigs) {
      TempDataDir dir;
      made[{encrypted, big}] = make_archive(dir, encrypted ? "Tremol" : "", big);
    }
  for (const Case& c : cases) {
    for (Big big : kBigs) {
      SCOPED_TRACE(std::string(c.what) + (big == Big::Long ? ", big.dbf long" : ""));
      TempDataDir dir;
      const std::string pw = c.encrypted ? "Tremol" : "";
      std::string bytes = made.at({c.encrypted, big});
      c.patch(bytes, zip_check::parse(bytes));
      dir.write("A.ZIP", bytes);
      const archive::Verification v = verify_with_each(pw);
      EXPECT_FALSE(v.verified);
      EXPECT_NE(std::string::npos, v.problem.find(c.problem)) << v.problem;
    }
  }
}

// Fields the check above would not miss only by chance: each set, in every place it is
// stored, to a value this program's writer never writes; and archives that are sound but
// not what the builder meant.
TEST(ZipVerify, EveryFieldHasTheValueTheWriterWrites) {
  using Meant = std::function<archive::Intended(const std::string&)>;
  struct Case {
    std::string_view what;
    std::string_view password;  // the archive's, and the check's
    Patch patch;
    Meant meant;               // empty: the check is told nothing
    std::string_view problem;  // a part of the reason
    std::optional<std::string_view> check_password = {};  // when the check's is another
  };
  const auto central16 = [](std::size_t i, std::size_t field, std::uint16_t v) -> Patch {
    return [=](std::string& b, const zip_check::Archive&) {
      put16(b, central_header_at(b, i) + field, v);
    };
  };
  const auto local16 = [](std::size_t i, std::size_t field, std::uint16_t v) -> Patch {
    return [=](std::string& b, const zip_check::Archive& a) {
      put16(b, a.entries[i].local_offset + field, v);
    };
  };
  const Patch none = [](std::string&, const zip_check::Archive&) {};
  // What the builder meant: the three tables it added, or (found) the archive as it was.
  const auto added = [](std::vector<std::string> names) -> Meant {
    return [=](const std::string&) { return archive::Intended{{}, names, 8}; };
  };
  const std::vector<std::string> names{"big.dbf", "tiny.dbf", "none.dbf"};
  const auto found = [&](std::size_t change_at) -> Meant {
    return [=](const std::string& b) {
      const zip_check::Archive a = zip_check::parse(b);
      std::string central = b.substr(a.central_offset, a.central_size);
      if (change_at < central.size()) central[change_at] ^= 1;
      return archive::Intended{{central.begin(), central.end()}, names, 8};
    };
  };
  constexpr std::size_t kSound = ~std::size_t{0};
  const Case cases[] = {
      {"version made by", "", central16(1, 4, 0x031E), {}, "central directory record"},
      {"version needed in both headers", "",
       and_then(central16(1, 6, 45), local16(1, 4, 45)), {}, "central directory record"},
      {"local version needed alone", "", local16(1, 4, 10), {}, "local header does not match"},
      {"disk number start", "", central16(2, 34, 1), {}, "central directory record"},
      {"internal attributes", "", central16(0, 36, 1), {}, "central directory record"},
      {"external attributes", "Tremol",
       [](std::string& b, const zip_check::Archive&) { put32(b, central_header_at(b, 1) + 38, 0); },
       {}, "central directory record"},
      {"a stored entry marked as deflated at the highest level in both headers", "",
       and_then(central16(1, 8, 2), local16(1, 6, 2)), {}, "flags"},
      {"a level other than the one meant, in both headers", "",
       and_then(central16(0, 8, 4), local16(0, 6, 4)), added(names), "flags"},
      {"an entry without encryption when there is a password", "", none, {}, "flags", "Tremol"},
      {"a comment after the end record", "",
       [](std::string& b, const zip_check::Archive&) {
         put16(b, b.size() - 2, 3);
         b += "abc";
       },
       {}, "end record"},
      {"names meant in another order", "", none,
       added({"tiny.dbf", "big.dbf", "none.dbf"}), "big.dbf: not the entry meant there"},
      {"an entry more than meant", "", none, added({"big.dbf", "tiny.dbf"}),
       "3 entries where 2 were meant"},
      {"the central headers found there changed", "", none, found(4),
       "held before were changed"},
      {"a local header found there differs in its version needed", "Tremol",
       local16(2, 4, 10), found(kSound), "none.dbf: local header does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDataDir dir;
    std::string bytes = make_archive(dir, c.password);
    const archive::Intended meant = c.meant ? c.meant(bytes) : archive::Intended{};
    c.patch(bytes, zip_check::parse(bytes));
    dir.write("A.ZIP", bytes);
    const archive::Verification v =
        verify_with_each(c.check_password.value_or(c.password), c.meant ? &meant : nullptr);
    EXPECT_FALSE(v.verified);
    EXPECT_NE(std::string::npos, v.problem.find(c.problem)) << v.problem;
  }
  // Sound, and as meant: found there, or added.
  for (const Meant& meant : {found(kSound), added(names)}) {
    TempDataDir dir;
    const archive::Intended intended = meant(make_archive(dir, "Tremol"));
    const archive::Verification v = verify_with_each("Tremol", &intended);
    EXPECT_TRUE(v.verified) << v.problem;
  }
}

// Reads that touch byte `bad` of a file fail, as a bad sector makes them.
class BadByte : public testing_support::ForwardingFiles {
 public:
  explicit BadByte(std::uint64_t bad) : bad_(bad) {}
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    platform::Opened o = real().open(name, mode);
    if (o.file) o.file = std::make_unique<File>(std::move(o.file), bad_);
    return o;
  }

 private:
  class File : public testing_support::ForwardingFile {
   public:
    File(std::unique_ptr<platform::File> f, std::uint64_t bad)
        : ForwardingFile(std::move(f)), bad_(bad) {}
    platform::OsError read(void* buffer, std::size_t n, std::size_t& got) override {
      if (position() <= bad_ && bad_ < position() + n) {
        got = 0;
        return {platform::kReadFault};
      }
      return ForwardingFile::read(buffer, n, got);
    }

   private:
    std::uint64_t bad_;
  };
  std::uint64_t bad_;
};

TEST(ZipVerify, AReadErrorInAnEntryIsNotVerified) {
  struct Case {
    std::size_t entry;
    bool in_header;  // else a third into the data
    std::string_view problem;
  };
  const Case cases[] = {
      {0, false, "big.dbf: data cannot be read"},
      {1, false, "tiny.dbf: data cannot be read"},
      {1, true, "tiny.dbf: local header cannot be read"},
  };
  for (const Case& c : cases) {
    for (std::string_view pw : {"", "Tremol"}) {
      for (Big big : kBigs) {
        SCOPED_TRACE(std::string(c.problem) + (big == Big::Long ? ", big.dbf long" : "") +
                     ", password " + std::string(pw));
        TempDataDir dir;
        make_archive(dir, pw, big);
        // Noise after them, so that the end of the archive read first holds neither.
        dir.write("after.dbf", noise(80 * 1024));
        ASSERT_TRUE(
            archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "after.dbf", with(pw)));
        const zip_check::Record e = zip_check::parse(dir.read("A.ZIP")).entries[c.entry];
        BadByte files(e.local_offset +
                      (c.in_header ? 20 : 30 + e.name.size() + e.compressed / 3));
        const archive::Verification v = verify_with_each(pw, nullptr, files);
        EXPECT_FALSE(v.verified);
        EXPECT_EQ(c.problem, v.problem);
      }
    }
  }
}

// Reads that start before `limit` are watched: the furthest byte any of them reached.
class FurthestRead : public testing_support::ForwardingFiles {
 public:
  explicit FurthestRead(std::uint64_t limit) : limit_(limit) {}
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    platform::Opened o = real().open(name, mode);
    if (o.file) o.file = std::make_unique<File>(std::move(o.file), *this);
    return o;
  }
  std::uint64_t furthest() const { return furthest_; }

 private:
  class File : public testing_support::ForwardingFile {
   public:
    File(std::unique_ptr<platform::File> f, FurthestRead& files)
        : ForwardingFile(std::move(f)), files_(files) {}
    platform::OsError read(void* buffer, std::size_t n, std::size_t& got) override {
      const std::uint64_t from = position();
      const platform::OsError e = ForwardingFile::read(buffer, n, got);
      const std::lock_guard<std::mutex> lock(files_.mutex_);  // a long entry's worker reads too
      if (from < files_.limit_) files_.furthest_ = std::max(files_.furthest_, from + got);
      return e;
    }

   private:
    FurthestRead& files_;
  };
  std::uint64_t limit_;
  std::mutex mutex_;
  std::uint64_t furthest_ = 0;
};

// A long entry, whose record is not held in memory, is read and checked by a worker on the
// archive opened once more, while the caller reads the entries after it: long entries are
// checked side by side. When the archive cannot be opened again, the caller checks the
// entry itself, to the same outcome.
TEST(ZipVerify, LongEntriesAreCheckedSideBySideOnTheArchiveOpenedAgain) {
  struct Opens : testing_support::ForwardingFiles {
    int opened = 0, refused = 0;
    bool refuse_again = false;
    platform::Opened open(std::string_view name, platform::OpenMode mode) override {
      if (mode == platform::OpenMode::ReadFromDevice && opened++ > 0 && refuse_again) {
        ++refused;
        return {nullptr, platform::OsError{platform::kSharingViolation}};
      }
      return real().open(name, mode);
    }
  };
  TempDataDir dir;
  const std::string long_table = table_like(3 << 20) + noise(static_cast<std::size_t>(Big::Long));
  for (const char* f : {"a.dbf", "b.dbf", "c.dbf", "d.dbf"}) {
    dir.write(f, f[0] == 'b' ? table_like(5000) : long_table);
    ASSERT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", f, with("")).added());
  }
  std::string bytes = dir.read("A.ZIP");
  const zip_check::Archive a = zip_check::parse(bytes);
  ASSERT_GT(a.entries[2].compressed, archive::kHeldRecordMost);
  for (const bool damaged : {false, true}) {
    if (damaged) {  // a byte of d.dbf's data, the last long entry
      bytes[a.entries[3].local_offset + 30 + a.entries[3].name.size() + 7000] ^= 0x10;
      dir.write("A.ZIP", bytes);
    }
    for (const bool refuse_again : {false, true}) {
      for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(std::string(damaged ? "damaged" : "sound") + ", threads " +
                     std::to_string(threads) + (refuse_again ? ", not opened again" : ""));
        Opens files;
        files.refuse_again = refuse_again;
        const archive::Verification v = archive::verify_archive(files, "A.ZIP", "", threads);
        EXPECT_EQ(!damaged, v.verified);
        if (damaged) {
          EXPECT_TRUE(v.problem.starts_with("d.dbf")) << v.problem;
        }
        // Once for the directory and the short entries, once more for each long one.
        const int long_ones = 3;
        EXPECT_EQ(threads == 1 ? 1 : 1 + long_ones, files.opened);
        EXPECT_EQ(threads == 1 || !refuse_again ? 0 : long_ones, files.refused);
      }
    }
  }
}

// The reader keeps at most two entries per thread read and not yet taken in order, and
// stops reading at the first failure it knows of, wherever it is found; the failure told is
// the first in order, however long that entry takes to check.
TEST(ZipVerify, ReadsNoFurtherThanTheEntriesHeldAndTheFirstFailure) {
  constexpr std::size_t kSmall = 30;
  struct Case {
    std::string_view what;
    Big first;  // slow.dbf's noise
    Patch patch;
    std::string_view problem;
    // The furthest byte of the entries read, at most.
    std::function<std::uint64_t(const zip_check::Archive&, unsigned threads)> furthest;
  };
  // Entry i fails and is never taken out: with one thread nothing after it is read, with
  // more the entries held from it on, 2 x threads.
  const auto held_from = [](std::size_t i) {
    return [=](const zip_check::Archive& a, unsigned threads) -> std::uint64_t {
      return a.entries[threads == 1 ? i + 1 : i + 2 * std::size_t{threads}].local_offset;
    };
  };
  const Case cases[] = {
      {"the first entry, long to inflate, at its end", Big::Held, both(0, 14, 16, 1),
       "slow.dbf: CRC-32 does not match", held_from(0)},
      {"the second, at its header, while the first is inflated", Big::Held, local_only(1, 22),
       "t00.dbf: local header does not match the central directory", held_from(1)},
      {"the first at its end, and the second at its header", Big::Held,
       and_then(both(0, 14, 16, 1), local_only(1, 22)), "slow.dbf: CRC-32 does not match",
       held_from(0)},
      {"the first, too long to be held, read by a worker on its own", Big::Long,
       both(0, 14, 16, 1), "slow.dbf: CRC-32 does not match", held_from(0)},
      {"the last, running into the central directory", Big::Held,
       [](std::string& b, const zip_check::Archive& a) {
         const zip_check::Record& e = a.entries.back();
         const std::size_t end = e.local_offset + 30 + e.name.size() + e.compressed;
         both(a.entries.size() - 1, 18, 20, static_cast<std::uint32_t>(a.central_offset + 1 - end))(b, a);
       },
       "pad.dbf: data runs into the central directory",
       [](const zip_check::Archive& a, unsigned) {
         return a.entries.back().local_offset + 30 + a.entries.back().name.size();
       }},
  };
  for (const Case& c : cases) {
    TempDataDir dir;
    dir.write("slow.dbf", table_like(3 << 20) + noise(static_cast<std::size_t>(c.first)));
    std::vector<std::string> names{"slow.dbf"};
    for (std::size_t i = 0; i < kSmall; ++i) {
      names.push_back((i < 10 ? "t0" : "t") + std::to_string(i) + ".dbf");
      dir.write(names.back(), table_like(1000 + i));
    }
    // Last, noise longer than the end of the archive that is read first.
    names.push_back("pad.dbf");
    dir.write("pad.dbf", noise(80 * 1024));
    for (const std::string& name : names)
      ASSERT_TRUE(
          archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", name, with("")).added());
    std::string bytes = dir.read("A.ZIP");
    const zip_check::Archive a = zip_check::parse(bytes);
    ASSERT_EQ(c.first == Big::Long, a.entries[0].compressed > archive::kHeldRecordMost);
    c.patch(bytes, a);
    dir.write("A.ZIP", bytes);
    for (unsigned threads : kThreads) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      // Reads of pad.dbf's data and of the end of the archive are not watched.
      FurthestRead files(a.entries.back().local_offset + 30 + a.entries.back().name.size());
      const archive::Verification v = archive::verify_archive(files, "A.ZIP", "", threads);
      EXPECT_EQ(c.problem, v.problem);
      EXPECT_LE(files.furthest(), c.furthest(a, threads));
    }
  }
}

TEST(ZipVerify, WrongOrMissingPasswordIsNotVerified) {
  TempDataDir dir;
  make_archive(dir, "Tremol");
  const archive::Verification wrong = verify_with_each("Tremo1");
  EXPECT_FALSE(wrong.verified);
  EXPECT_EQ("big.dbf: wrong password", wrong.problem);
  EXPECT_FALSE(verify_with_each("").verified);
}

// A sight on each entry that keeps the bytes shown to it and judges as told: the entries
// named in `refuse` fail with "NAME is no good".
struct Sights {
  std::mutex mutex;
  std::map<std::string, std::string> shown;
  std::set<std::string> refuse;

  archive::EntrySights make() {
    return [this](const archive::zip::Entry& e) -> std::unique_ptr<archive::EntrySight> {
      return std::make_unique<One>(*this, e.name);
    };
  }

 private:
  struct One final : archive::EntrySight {
    One(Sights& all, std::string name) : all_(all), name_(std::move(name)) {}
    void start(std::uint64_t length) override { bytes_.reserve(length); }
    void bytes(std::span<const std::uint8_t> b) override {
      bytes_.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    std::optional<std::string> judge() override {
      std::lock_guard lock(all_.mutex);
      all_.shown[name_] = bytes_;
      if (all_.refuse.count(name_)) return name_ + " is no good";
      return std::nullopt;
    }
    Sights& all_;
    std::string name_;
    std::string bytes_;
  };
};

// The check shows each entry's inflated (and decrypted) bytes to its sight, which judges
// it once its data proved sound: its problem is the check's answer, whichever thread and
// however the entry is read.
TEST(ZipVerify, ASightOnTheEntriesJudgesThemFromTheirInflatedBytes) {
  for (std::string_view pw : {"", "Tremol"}) {
    for (Big big : kBigs) {
      SCOPED_TRACE(std::string(pw) + ", big " + std::to_string(static_cast<std::size_t>(big)));
      TempDataDir dir;
      make_archive(dir, pw, big);
      for (unsigned threads : kThreads) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Sights sights;
        const archive::EntrySights make = sights.make();
        archive::Verification v = archive::verify_archive(platform::native_files(), "A.ZIP", pw,
                                                          threads, nullptr, make);
        EXPECT_TRUE(v.verified) << v.problem;
        EXPECT_EQ(dir.read("big.dbf"), sights.shown["big.dbf"]);
        EXPECT_EQ("abc", sights.shown["tiny.dbf"]);
        EXPECT_EQ(1u, sights.shown.count("none.dbf"));

        sights.refuse = {"tiny.dbf", "none.dbf"};
        v = archive::verify_archive(platform::native_files(), "A.ZIP", pw, threads, nullptr, make);
        EXPECT_FALSE(v.verified);
        EXPECT_EQ("tiny.dbf is no good", v.problem);
      }
    }
  }
}

}  // namespace

namespace reader_judged {

// Byte offsets of an archive's bytes that no reader looks at: versions made by, attributes,
// the ids and contents of extra field blocks (not their lengths), comments.
std::set<std::size_t> unread_bytes(const std::string& b) {
  std::set<std::size_t> out;
  const std::size_t end = b.size() - 22;
  const auto blocks = [&](std::size_t at, std::size_t length) {
    for (std::size_t i = at; i < at + length;) {
      const std::size_t data = zip_check::get16(b, i + 2);
      for (std::size_t k : {i, i + 1}) out.insert(k);
      for (std::size_t k = i + 4; k < i + 4 + data; ++k) out.insert(k);
      i += 4 + data;
    }
  };
  for (std::size_t c = zip_check::get32(b, end + 16); c < end;) {
    const std::size_t name = zip_check::get16(b, c + 28), extra = zip_check::get16(b, c + 30),
                      comment = zip_check::get16(b, c + 32);
    for (std::size_t k : {c + 4, c + 5}) out.insert(k);  // (c + 34: the disk, which is read)
    for (std::size_t k = c + 36; k < c + 42; ++k) out.insert(k);
    blocks(c + 46 + name, extra);
    for (std::size_t k = c + 46 + name + extra; k < c + 46 + name + extra + comment; ++k)
      out.insert(k);
    const std::size_t l = zip_check::get32(b, c + 42);
    blocks(l + 30 + zip_check::get16(b, l + 26), zip_check::get16(b, l + 28));
    c += 46 + name + extra + comment;
  }
  return out;
}

}  // namespace reader_judged

// Archives that other programs write, in the ways they write them, pass when judged as a
// reader judges them (and ours too); held to this program's bytes, theirs do not.
TEST(ZipVerifyAsReader, SoundArchivesOfOtherWritersPass) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", table_like(40 * 1024));
  dir.write("24/11/kasa.dbf", "abc");
  dir.write("24/11/none.dbf", "");
  struct Case {
    const char* what;
    std::string command;
    std::string password;
  };
  const Case cases[] = {
      {"zip -8", "zip -q -8 A.ZIP 24/11/slow.dbf 24/11/kasa.dbf 24/11/none.dbf", ""},
      {"zip -8 with its folders", "zip -q -8 -r A.ZIP 24", ""},
      {"zip with a password", "zip -q -8 -P Tremol A.ZIP 24/11/slow.dbf 24/11/kasa.dbf", "Tremol"},
      {"zip from a pipe: data descriptors, sizes left to them",
       "(cat 24/11/slow.dbf | zip -q -8 -fz- - - | cat > A.ZIP)", ""},
      {"python, with a comment",
       "python3 -c \"import zipfile; z = zipfile.ZipFile('A.ZIP', 'w', zipfile.ZIP_DEFLATED); "
       "z.write('24/11/slow.dbf'); z.write('24/11/none.dbf'); z.comment = b'office'; z.close()\"",
       ""},
      {"python, streamed: zero sizes in the local headers",
       "(python3 -c \"import zipfile, sys; z = zipfile.ZipFile(sys.stdout.buffer, 'w', "
       "zipfile.ZIP_DEFLATED); w = z.open('24/11/slow.dbf', 'w'); "
       "w.write(open('24/11/slow.dbf', 'rb').read()); w.close(); z.close()\" | cat > A.ZIP)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir.path() + "/A.ZIP");
    ASSERT_EQ(0, zip_check::run(c.command));
    for (unsigned threads : kThreads) {
      const archive::Verification v =
          archive::verify_as_reader(platform::native_files(), "A.ZIP", c.password, threads);
      EXPECT_TRUE(v.verified) << v.problem;
    }
    EXPECT_FALSE(verify_with_each(c.password).verified);
    EXPECT_FALSE(archive::verify_as_reader(platform::native_files(), "A.ZIP", "wrong", 1).verified &&
                 !c.password.empty());
  }
  // A data descriptor without its signature, as some writers write it.
  std::filesystem::remove(dir.path() + "/A.ZIP");
  ASSERT_EQ(0, zip_check::run("(cat 24/11/slow.dbf | zip -q -8 -fz- - - | cat > A.ZIP)"));
  std::string bytes = dir.read("A.ZIP");
  const std::size_t descriptor = bytes.find(std::string("PK\x07\x08", 4));
  ASSERT_NE(std::string::npos, descriptor);
  bytes.erase(descriptor, 4);
  put32(bytes, bytes.size() - 6, zip_check::get32(bytes, bytes.size() - 6) - 4);
  dir.write("A.ZIP", bytes);
  ASSERT_TRUE(zip_check::unzip_ok("A.ZIP"));
  for (unsigned threads : kThreads) {
    const archive::Verification v =
        archive::verify_as_reader(platform::native_files(), "A.ZIP", "", threads);
    EXPECT_TRUE(v.verified) << v.problem;
  }
  std::filesystem::remove(dir.path() + "/A.ZIP");
  make_archive(dir, "Tremol");
  EXPECT_TRUE(archive::verify_as_reader(platform::native_files(), "A.ZIP", "Tremol", 2).verified);
}

// Every byte of another writer's archive changed in turn: each one that still passes lies
// where no reader looks (versions made by, attributes, extra field contents).
TEST(ZipVerifyAsReader, NoChangedByteAReaderWouldNoticePasses) {
  TempDataDir dir;
  dir.write("24/11/slow.dbf", table_like(2 * 1024));
  dir.write("24/11/kasa.dbf", "abcdef");
  for (const char* options : {"-8", "-8 -P Tremol"}) {
    SCOPED_TRACE(options);
    std::filesystem::remove(dir.path() + "/A.ZIP");
    ASSERT_EQ(0, zip_check::run(std::string("zip -q ") + options +
                                " A.ZIP 24/11/slow.dbf 24/11/kasa.dbf"));
    const std::string password = std::string(options).find("-P") != std::string::npos ? "Tremol" : "";
    const std::string sound = dir.read("A.ZIP");
    const std::set<std::size_t> unread = reader_judged::unread_bytes(sound);
    std::vector<std::size_t> passed;
    for (std::size_t at = 0; at < sound.size(); ++at) {
      std::string changed = sound;
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      dir.write("A.ZIP", changed);
      if (archive::verify_as_reader(platform::native_files(), "A.ZIP", password, 1).verified &&
          !unread.count(at))
        passed.push_back(at);
    }
    EXPECT_EQ(std::vector<std::size_t>{}, passed) << "of " << sound.size() << " bytes";
  }
}

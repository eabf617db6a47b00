// Reading a finished archive back: a sound archive verifies, and each kind of damage is
// found and named.
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <functional>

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

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Offset of the central header of entry i.
std::size_t central_header_at(const std::string& bytes, std::size_t i) {
  const zip_check::Archive a = zip_check::parse(bytes);
  std::size_t at = a.central_offset;
  for (std::size_t k = 0; k < i; ++k) at += 46 + a.entries[k].c_name.size();
  return at;
}

archive::AddOptions with(std::string_view password) {
  archive::AddOptions o;
  o.password = password;
  o.random = fixed_random;
  return o;
}

// One thread, and two: long entries are then read and decrypted ahead on a thread of their
// own; both must find the same.
constexpr unsigned kThreads[] = {1, 2};

archive::Verification verify(std::string_view password, unsigned threads = 1) {
  return archive::verify_archive(platform::native_files(), "A.ZIP", password, threads);
}

// An archive of a deflated table, long enough to be read ahead, a stored 3-byte one and an
// empty one.
std::string make_archive(TempDataDir& dir, std::string_view password) {
  dir.write("big.dbf", table_like(200 * 1024) + noise(300 * 1024));
  dir.write("tiny.dbf", "abc");
  dir.write("none.dbf", "");
  for (const char* f : {"big.dbf", "tiny.dbf", "none.dbf"})
    EXPECT_TRUE(archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", f, with(password))
                    .added());
  return dir.read("A.ZIP");
}

TEST(ZipVerify, SoundArchivesVerify) {
  for (std::string_view pw : {"", "Tremol"}) {
    TempDataDir dir;
    const std::string bytes = make_archive(dir, pw);
    ASSERT_GT(zip_check::parse(bytes).entries[0].compressed, 300u * 1024);
    for (unsigned threads : kThreads) {
      SCOPED_TRACE(std::string(pw) + ", threads " + std::to_string(threads));
      const archive::Verification v = verify(pw, threads);
      EXPECT_TRUE(v.verified) << v.problem;
      EXPECT_EQ(3u, v.entries);
      EXPECT_EQ(bytes.size(), v.bytes);
    }
  }
  TempDataDir dir;
  ASSERT_TRUE(
      archive::ZIP_ADD_FILE(platform::native_files(), "A.ZIP", "missing.dbf", with("")));
  EXPECT_TRUE(verify("").verified) << "the empty archive";
}

TEST(ZipVerify, EachDamageIsFoundAndNamed) {
  using Patch = std::function<void(std::string&, const zip_check::Archive&)>;
  struct Case {
    std::string_view what;
    bool encrypted;
    Patch patch;
    std::string_view problem;  // a part of the reason
  };
  // Both headers of entry i get the same new 32-bit value at their field offsets.
  const auto both = [](std::size_t i, std::size_t local_field, std::size_t central_field,
                       std::uint32_t delta) -> Patch {
    return [=](std::string& b, const zip_check::Archive& a) {
      const std::size_t l = a.entries[i].local_offset + local_field;
      const std::size_t c = central_header_at(b, i) + central_field;
      const std::uint32_t v = zip_check::get32(b, l) + delta;
      put32(b, l, v);
      put32(b, c, v);
    };
  };
  // One byte of a field of entry i's local header only.
  const auto local_only = [](std::size_t i, std::size_t field) -> Patch {
    return [=](std::string& b, const zip_check::Archive& a) {
      b[a.entries[i].local_offset + field] ^= 1;
    };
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
  };
  for (const Case& c : cases) {
    TempDataDir dir;
    const std::string pw = c.encrypted ? "Tremol" : "";
    std::string bytes = make_archive(dir, pw);
    c.patch(bytes, zip_check::parse(bytes));
    dir.write("A.ZIP", bytes);
    for (unsigned threads : kThreads) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      const archive::Verification v = verify(pw, threads);
      EXPECT_FALSE(v.verified);
      EXPECT_NE(std::string::npos, v.problem.find(c.problem)) << v.problem;
    }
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
  for (std::string_view pw : {"", "Tremol"}) {
    TempDataDir dir;
    const std::string bytes = make_archive(dir, pw);
    const zip_check::Archive a = zip_check::parse(bytes);
    const auto& big = a.entries[0];
    BadByte files(big.local_offset + 30 + big.name.size() + big.compressed / 3);
    for (unsigned threads : kThreads) {
      SCOPED_TRACE(std::string(pw) + ", threads " + std::to_string(threads));
      const archive::Verification v = archive::verify_archive(files, "A.ZIP", pw, threads);
      EXPECT_FALSE(v.verified);
      EXPECT_EQ("big.dbf: data cannot be read", v.problem);
    }
  }
}

TEST(ZipVerify, WrongOrMissingPasswordIsNotVerified) {
  TempDataDir dir;
  make_archive(dir, "Tremol");
  const archive::Verification wrong = verify("Tremo1");
  EXPECT_FALSE(wrong.verified);
  EXPECT_EQ("big.dbf: wrong password", wrong.problem);
  EXPECT_FALSE(verify("").verified);
}

}  // namespace

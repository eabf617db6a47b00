// The builder's archives, byte for byte: what it wrote when each table was appended to a
// whole archive of its own (the central directory read back and written anew for every
// table) is what it writes now, for any number of threads, with the password and
// without, new and added to an archive of another writer. The digests below were taken
// from that earlier builder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/zip_pm.h"
#include "common/helpers.h"
#include "common/run_log.h"
#include "platform/scripted/scripted.h"
#include "support/temp_dir.h"
#include "support/tonight.h"
#include "sample_bytes.h"
#include "zip_check.h"

namespace {

using testing_support::TempDataDir;

void fixed_random(std::span<std::uint8_t> out) {
  std::uint8_t b = 0x3C;
  for (auto& x : out) x = b++;
}


// A month of tables of every kind the builder meets: small ones read ahead and deflated
// whole, stored ones (shorter than 5 bytes), an empty one, and two large enough to be
// deflated in blocks on the threads, between the small ones.
void write_month(const TempDataDir& dir) {
  std::vector<std::pair<std::string, std::string>> tables;
  for (int i = 0; i < 40; ++i)
    tables.emplace_back(std::to_string(100 + i).append(".dbf"),
                        sample_bytes::table_like(1000 + 997 * static_cast<std::size_t>(i)));
  tables.emplace_back("big1.dbf", sample_bytes::table_like(900 * 1024));
  tables.emplace_back("big2.dbf", sample_bytes::noise(600 * 1024, 77) +
                                      sample_bytes::table_like(300 * 1024));
  tables.emplace_back("tiny.dbf", "abc");
  tables.emplace_back("none.dbf", "");
  tables.emplace_back("noise.dbf", sample_bytes::noise(70000, 5));
  int second = 0;
  for (const auto& [name, bytes] : tables) {
    dir.write("24/11/" + name, bytes);
    ASSERT_TRUE(sample_bytes::set_modified(dir.path() + "/24/11/" + name, (second += 2) % 60));
  }
}

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// An archive another writer made: stored entries with an extra field and a comment of
// their own, and a comment after the end record.
std::string other_writers_archive() {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"other/kasa.dbf", "cash table, cash table, cash table"}, {"other/old.dbf", "old"}};
  const std::string extra("UT\x05\x00\x01\x10\x20\x30\x40", 9);
  std::string local, central;
  for (const auto& [name, data] : entries) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto offset = static_cast<std::uint32_t>(local.size());
    put32(local, 0x04034b50);
    put16(local, 10);
    put16(local, 0);
    put16(local, 0);
    put16(local, 0x8DA0);
    put16(local, 0x597E);
    put32(local, crc);
    put32(local, static_cast<std::uint32_t>(data.size()));
    put32(local, static_cast<std::uint32_t>(data.size()));
    put16(local, static_cast<unsigned>(name.size()));
    put16(local, static_cast<unsigned>(extra.size()));
    local.append(name).append(extra).append(data);
    put32(central, 0x02014b50);
    put16(central, 0x031E);
    put16(central, 10);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x8DA0);
    put16(central, 0x597E);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(data.size()));
    put32(central, static_cast<std::uint32_t>(data.size()));
    put16(central, static_cast<unsigned>(name.size()));
    put16(central, static_cast<unsigned>(extra.size()));
    put16(central, 4);
    put16(central, 0);
    put16(central, 1);
    put32(central, 0x81A40000);
    put32(central, offset);
    central.append(name).append(extra).append("note");
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<unsigned>(entries.size()));
  put16(end, static_cast<unsigned>(entries.size()));
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, static_cast<std::uint32_t>(local.size()));
  put16(end, 7);
  return local.append(central).append(end).append("made by");
}

std::string digest(const std::string& bytes) {
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                         static_cast<uInt>(bytes.size()));
  char text[32];
  std::snprintf(text, sizeof text, "%zu/%08lx", bytes.size(), static_cast<unsigned long>(crc));
  return text;
}

struct Case {
  const char* password;
  bool added_to;  // to the archive of another writer (mode 1); otherwise a new one (mode 0)
  const char* want;
};

TEST(ZipPmSameBytes, AsWhenEachTableWasAppendedToAWholeArchive) {
  const Case cases[] = {
      {"", false, "941471/cba47811"},
      {"Tremol", false, "942703/e71d96df"},
      {"", true, "941758/91b031e6"},
      {"Tremol", true, "942990/07a8828e"},
  };
  TempDataDir dir;
  write_month(dir);
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 2u, 7u}) {
      SCOPED_TRACE(std::string(c.password) + (c.added_to ? " added to, " : " new, ") +
                   std::to_string(threads) + " threads");
      if (c.added_to) dir.write("A.ZIP", other_writers_archive());
      platform::scripted::ScriptedSystem sys;
      common::RunLog log{platform::native_files(), sys.clock};
      common::RunVars v;
      v.run.log = &log;
      v.ZIP_HASLO = c.password;
      v.threads = threads;
      archive::BuildCalls calls;
      calls.random = fixed_random;
      archive::ZIP_PM(platform::native_files(), v,
                      {"A.ZIP", "24\\11", "*.DBF", c.added_to ? 1 : 0}, calls);
      EXPECT_TRUE(test_support::failed_archives(v).empty());
      EXPECT_FALSE(log.incomplete());
      const std::string bytes = dir.read("A.ZIP");
      EXPECT_EQ(c.want, digest(bytes));
      if (!c.added_to) {
        EXPECT_EQ(45u, zip_check::parse(bytes).entries.size());
      }
      if (threads == 1) {
        EXPECT_TRUE(zip_check::unzip_ok("A.ZIP", c.password));
      }
      std::remove("A.ZIP");
      std::remove(std::string(common::RunLog::kName).c_str());
    }
  }
}

}  // namespace

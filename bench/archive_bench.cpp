// Archives one folder's *.DBF tables in one of two ways, for bench/archive_bench.sh:
//   archive_bench zipkopia ARCHIVE FOLDER   the program's archive builder (ZIP_PM)
//   archive_bench zipkopia-look ARCHIVE FOLDER  the same, with the night's look at each
//                                           table as it is read (run::TableWatch); prints
//                                           the tables' compressed shares
//   archive_bench floor OUTPUT FOLDER       the format's bare cost: per file 64 KiB reads,
//                                           CRC-32, raw deflate level 8 / memory level 8,
//                                           64 KiB writes; no headers, no directory
//   archive_bench look FOLDER               the look at the tables alone: each table read
//                                           into memory first, then shown to a TableLook
//                                           in 64 KiB pieces as the builder shows it; prints
//                                           the seconds the looks took (one core)
//   archive_bench verify ARCHIVE [PASSWORD] the read-back check the builder makes of each
//                                           finished archive, alone (from the device, as
//                                           the builder and the re-check of old copies
//                                           read)
//   archive_bench verify-cached ARCHIVE [PASSWORD]  the same check reading through the
//                                           system's cache, to weigh what the device costs
//   archive_bench night ARCHIVE FOLDER      the steps of a night, each timed on its own
//                                           (wall seconds on one line): the archive
//                                           built and checked (ZIP_PM), the check alone,
//                                           the copy into bench-copy/ and the copy read
//                                           back and checked as the re-check reads it
// A PASSWORD after the folder of the zipkopia mode encrypts the entries with it.
// Both run in the current directory (the data directory); FOLDER is spelt yy\mm.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/zip_pm.h"
#include "archive/zip_reader.h"
#include "run/table_watch.h"
#include "settings/table_look.h"
#include "support/forwarding_files.h"

namespace {

constexpr std::size_t kBlock = 65536;

// The real files, with reads meant for the device served through the cache.
class CachedFiles : public testing_support::ForwardingFiles {
 public:
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    if (mode == platform::OpenMode::ReadFromDevice) mode = platform::OpenMode::Read;
    return real().open(name, mode);
  }
};

int floor_loop(platform::Files& files, const std::string& output, const std::string& folder) {
  std::FILE* out = std::fopen(output.c_str(), "wb");
  if (!out) return 1;
  std::setvbuf(out, nullptr, _IONBF, 0);
  std::vector<unsigned char> in(kBlock), buf(kBlock);
  unsigned long total_crc = 0;
  for (const std::string& name : files.list(folder + "\\*.DBF")) {
    std::string path = folder + "/" + name;
    for (char& c : path)
      if (c == '\\') c = '/';
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 1;
    std::setvbuf(f, nullptr, _IONBF, 0);
    z_stream s{};
    deflateInit2(&s, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    uLong crc = crc32(0, nullptr, 0);
    s.next_out = buf.data();
    s.avail_out = kBlock;
    int flush = Z_NO_FLUSH;
    do {
      const std::size_t got = std::fread(in.data(), 1, kBlock, f);
      crc = crc32(crc, in.data(), static_cast<uInt>(got));
      flush = got < kBlock ? Z_FINISH : Z_NO_FLUSH;
      s.next_in = in.data();
      s.avail_in = static_cast<uInt>(got);
      int r = Z_OK;
      do {
        r = deflate(&s, flush);
        if (s.avail_out == 0 || (flush == Z_FINISH && r == Z_STREAM_END)) {
          std::fwrite(buf.data(), 1, kBlock - s.avail_out, out);
          s.next_out = buf.data();
          s.avail_out = kBlock;
        }
      } while (s.avail_in > 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    } while (flush != Z_FINISH);
    deflateEnd(&s);
    std::fclose(f);
    total_crc ^= crc;
  }
  std::fclose(out);
  std::printf("crc %08lx\n", total_crc);
  return 0;
}

int look_loop(platform::Files& files, const std::string& folder) {
  std::vector<std::vector<unsigned char>> tables;
  std::size_t bytes = 0;
  for (const std::string& name : files.list(folder + "\\*.DBF")) {
    std::string path = folder + "/" + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 1;
    std::vector<unsigned char> t;
    for (std::size_t got = kBlock; got == kBlock;) {
      t.resize(t.size() + kBlock);
      got = std::fread(t.data() + t.size() - kBlock, 1, kBlock, f);
      t.resize(t.size() - kBlock + got);
    }
    std::fclose(f);
    bytes += t.size();
    tables.push_back(std::move(t));
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t dbase = 0;
  for (const auto& t : tables) {
    settings::dbf::TableLook look;
    look.start(t.size());
    for (std::size_t at = 0; at < t.size(); at += kBlock)
      look.bytes(std::span(t.data() + at, std::min(kBlock, t.size() - at)));
    dbase += look.facts().dbase ? 1 : 0;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu tables (%zu dBASE), %zu bytes looked at in %.4f s: %.0f MB/s\n",
              tables.size(), dbase, bytes, seconds, static_cast<double>(bytes) / 1e6 / seconds);
  return 0;
}

}  // namespace

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int night(platform::Files& files, const std::string& archive, const std::string& folder) {
  common::RunVars v;
  v.threads = platform::worker_threads();
  auto t = std::chrono::steady_clock::now();
  archive::ZIP_PM(files, v, {archive, folder, "*.DBF", 0});
  const double build = seconds_since(t);
  t = std::chrono::steady_clock::now();
  const archive::Verification check = archive::verify_archive(files, archive, "", v.threads);
  const double checked = seconds_since(t);
  files.make_dir("bench-copy");
  const std::string copy = "bench-copy\\" + archive;
  t = std::chrono::steady_clock::now();
  const platform::CopyResult copied = files.copy(archive, copy);
  const double copying = seconds_since(t);
  t = std::chrono::steady_clock::now();
  const archive::Verification recheck = archive::verify_archive(files, copy, "", v.threads);
  const double rechecked = seconds_since(t);
  std::printf("build+check %.3f check %.3f copy %.3f recheck %.3f\n", build, checked, copying,
              rechecked);
  return check.verified && recheck.verified && copied.stage == platform::CopyStage::Done ? 0
                                                                                         : 1;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  platform::Files& files = platform::native_files();
  if (mode == "look" && argc == 3) return look_loop(files, argv[2]);
  if ((mode == "verify" || mode == "verify-cached") && (argc == 3 || argc == 4)) {
    CachedFiles cached;
    const archive::Verification v = archive::verify_archive(
        mode == "verify" ? files : cached, argv[2], argc == 4 ? argv[3] : "",
        platform::worker_threads());
    std::printf("%zu entries, %s\n", v.entries, v.verified ? "verified" : v.problem.c_str());
    return v.verified ? 0 : 1;
  }
  if (argc != 4 && !(mode == "zipkopia" && argc == 5)) {
    std::fprintf(stderr,
                 "usage: archive_bench zipkopia|zipkopia-look|floor ARCHIVE FOLDER [PASSWORD]\n"
                 "       archive_bench verify|verify-cached ARCHIVE [PASSWORD]\n");
    return 2;
  }
  const std::string archive = argv[2], folder = argv[3];
  if (mode == "floor") return floor_loop(files, archive, folder);
  if (mode == "night") return night(files, archive, folder);
  common::RunVars v;
  if (argc == 5) v.ZIP_HASLO = argv[4];
  v.threads = platform::worker_threads();
  if (mode != "zipkopia-look") {
    archive::ZIP_PM(files, v, {archive, folder, "*.DBF", 0});
    return 0;
  }
  run::TableWatch watch;
  watch.building(archive);
  archive::BuildCalls calls;
  calls.tables = watch.calls();
  archive::ZIP_PM(files, v, {archive, folder, "*.DBF", 0}, calls);
  // The compressed shares of the tables large enough for the rule to look at.
  std::vector<double> shares;
  std::size_t dbase = 0;
  for (const auto& [path, seen] : watch.tables()) {
    dbase += seen.mark.dbase ? 1 : 0;
    if (seen.mark.size >= run::kShareFrom)
      shares.push_back(100.0 * static_cast<double>(seen.mark.deflated) /
                       static_cast<double>(seen.mark.size));
  }
  std::sort(shares.begin(), shares.end());
  std::printf("%zu tables, %zu dBASE tables; share of the %zu of %llu bytes or more: "
              "min %.2f %%, median %.2f %%, max %.2f %%\n",
              watch.tables().size(), dbase, shares.size(),
              static_cast<unsigned long long>(run::kShareFrom),
              shares.empty() ? 0 : shares.front(), shares.empty() ? 0 : shares[shares.size() / 2],
              shares.empty() ? 0 : shares.back());
  return 0;
}

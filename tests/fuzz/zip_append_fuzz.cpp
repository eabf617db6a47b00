// libFuzzer target for the reading of existing archives: the fuzz input is an existing
// archive file, which is first checked as a finished archive is (that check must simply
// come to an answer) and then gets one table appended. Either the writer refuses (false)
// and the file is unchanged byte for byte, or it appends, and then every byte before the
// old central directory is unchanged, the result reads back as an archive of one more
// entry, and an input that passed the check with its entries as found there still passes
// it with the new entry, as added. Files
// live in memory so that each run is fast and independent.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class MemFile : public platform::File {
 public:
  explicit MemFile(Bytes& data) : data_(data) {}
  platform::OsError read(void* buffer, std::size_t n, std::size_t& got) override {
    got = pos_ < data_.size() ? std::min(n, data_.size() - pos_) : 0;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), got,
                static_cast<std::uint8_t*>(buffer));
    pos_ += got;
    return {};
  }
  platform::OsError write(const void* p, std::size_t n) override {
    if (pos_ + n > data_.size()) data_.resize(pos_ + n);
    std::copy_n(static_cast<const std::uint8_t*>(p), n,
                data_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ += n;
    return {};
  }
  platform::OsError seek(std::uint64_t offset) override {
    pos_ = static_cast<std::size_t>(offset);
    return {};
  }
  platform::OsError truncate() override {
    data_.resize(pos_);
    return {};
  }
  platform::OsError length(std::uint64_t& out) override {
    out = data_.size();
    return {};
  }
  platform::OsError flush() override { return {}; }

 private:
  Bytes& data_;
  std::size_t pos_ = 0;
};

class MemFiles : public platform::Files {
 public:
  std::map<std::string, Bytes> files;
  bool exists_file(std::string_view n) override { return files.count(std::string(n)) > 0; }
  std::vector<std::string> list(std::string_view) override { return {}; }
  platform::OsError remove(std::string_view n) override {
    files.erase(std::string(n));
    return {};
  }
  platform::CopyResult copy(std::string_view, std::string_view) override { return {}; }
  platform::OsError make_dir(std::string_view) override { return {}; }
  platform::OsError sync_folder(std::string_view) override { return {}; }
  platform::OsError rename(std::string_view f, std::string_view t) override {
    auto it = files.find(std::string(f));
    if (it == files.end()) return {platform::kFileNotFound};
    Bytes data = std::move(it->second);
    files.erase(it);
    files[std::string(t)] = std::move(data);
    return {};
  }
  bool same_file(std::string_view a, std::string_view b) override {
    return a == b && files.count(std::string(a)) > 0;
  }
  platform::Opened open(std::string_view n, platform::OpenMode mode) override {
    auto it = files.find(std::string(n));
    if (mode == platform::OpenMode::CreateNew) {
      Bytes& b = files[std::string(n)];
      b.clear();
      return {std::make_unique<MemFile>(b), {}};
    }
    if (it == files.end()) return {nullptr, {platform::kFileNotFound}};
    return {std::make_unique<MemFile>(it->second), {}};
  }
  platform::OsError info(std::string_view n, platform::FileInfo& out) override {
    auto it = files.find(std::string(n));
    if (it == files.end()) return {platform::kFileNotFound};
    out.size = it->second.size();
    out.modified = {2024, 12, 3, 9, 15, 0};
    return {};
  }
};

void fixed_random(std::span<std::uint8_t> out) {
  for (auto& b : out) b = 0x42;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace zip = archive::zip;
  const Bytes input(data, data + size);
  MemFiles fs;
  fs.files["A.ZIP"] = input;
  const std::string table = "table contents, long enough to deflate";
  fs.files["24\\11\\slow.dbf"].assign(table.begin(), table.end());
  archive::AddOptions options;
  options.password = size % 2 ? "Tremol" : "";
  options.random = fixed_random;
  // The check, told nothing (every entry counts as this program's), must come to an
  // answer; told that every entry was found there (any writer's), it is what the append
  // is held to.
  (void)archive::verify_archive(fs, "A.ZIP", options.password, 1);
  archive::Intended intended;
  if (const auto end = zip::find_end_record(input, 0, input.size())) {
    const auto central = std::span(input).subspan(end->central_offset, end->central_size);
    if (const auto entries = zip::read_central_directory(central, *end)) {
      intended.found.assign(central.begin(), central.end());
      for (const zip::Entry& e : *entries) intended.names.push_back(e.name);
    }
  }
  const bool was_verified =
      archive::verify_archive(fs, "A.ZIP", options.password, 1, &intended).verified;
  const bool ok =
      static_cast<bool>(archive::ZIP_ADD_FILE(fs, "A.ZIP", "24\\11\\slow.dbf", options));
  check(fs.files.count("A.ZIP") == 1);
  const Bytes& out = fs.files["A.ZIP"];
  if (!ok) {
    check(out == input);
    return 0;
  }
  // Accepted: the old end record and central directory were readable.
  const auto old_end = zip::find_end_record(input, 0, input.size());
  check(old_end.has_value());
  check(zip::central_directory_consistent(
      std::span(input).subspan(old_end->central_offset, old_end->central_size), *old_end));
  check(out.size() >= old_end->central_offset);
  check(std::equal(input.begin(), input.begin() + old_end->central_offset, out.begin()));
  const auto new_end = zip::find_end_record(out, 0, out.size());
  check(new_end.has_value());
  check(new_end->entries == old_end->entries + 1 || old_end->entries >= zip::kMaxEntries);
  check(new_end->entries <= zip::kMaxEntries || new_end->entries == old_end->entries);
  check(zip::central_directory_consistent(
      std::span(out).subspan(new_end->central_offset, new_end->central_size), *new_end));
  // The old central headers lead the new directory unchanged.
  check(std::equal(input.begin() + old_end->central_offset,
                   input.begin() + old_end->central_offset + old_end->central_size,
                   out.begin() + new_end->central_offset));
  if (was_verified && new_end->entries == old_end->entries + 1) {
    intended.names.push_back(zip::entry_name("24\\11\\slow.dbf", true, false));
    check(archive::verify_archive(fs, "A.ZIP", options.password, 1, &intended).verified);
  }
  return 0;
}

// Test helpers for archives: a plain reading of the records of a ZIP file written here,
// raw inflate and decryption of an entry's data, and the third-party readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zip_check {

struct Record {
  // Local header.
  std::uint32_t local_offset = 0;
  std::uint16_t version_needed = 0, flags = 0, method = 0, time = 0, date = 0;
  std::uint32_t crc = 0, compressed = 0, size = 0;
  std::string name;
  std::string data;  ///< the bytes after the local header, compressed (and encrypted)
  bool has_descriptor = false;
  std::uint32_t dd_crc = 0, dd_compressed = 0, dd_size = 0;
  // Central header.
  std::uint16_t made_by = 0, c_version_needed = 0, c_flags = 0, c_method = 0, c_time = 0,
                c_date = 0;
  std::uint32_t c_crc = 0, c_compressed = 0, c_size = 0, external = 0, internal = 0;
  std::uint16_t extra_len = 0, comment_len = 0, disk = 0;
  std::string c_name;
};

struct Archive {
  std::vector<Record> entries;
  std::uint32_t central_offset = 0, central_size = 0;
  std::uint16_t count = 0;
  std::size_t end_position = 0;
};

std::uint16_t get16(std::string_view b, std::size_t at);
std::uint32_t get32(std::string_view b, std::size_t at);

/// Reads every record; fails the current test (and returns what it has) on a layout error.
Archive parse(const std::string& bytes);

/// The plain bytes of an entry: decrypted with the password when flag bit 0 is set
/// (checking the check byte), then inflated raw when deflated.
std::string contents(const Record& r, std::string_view password);

/// Exit status of a shell command (output dropped).
int run(const std::string& command);
/// The three readers nobody here wrote; each true when the archive tests clean (with the
/// password when given). python_zip also compares every entry with the file of the same
/// path in the current directory.
bool unzip_ok(const std::string& archive, std::string_view password = {});
bool sevenzip_ok(const std::string& archive, std::string_view password = {});
bool python_ok(const std::string& archive, std::string_view password = {});

}  // namespace zip_check

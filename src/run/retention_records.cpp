/*
 * Turns the retention records into the text of ZIPKOPIA.RET and back, and reads and writes that
 * file for a night. records_text writes its lines in a fixed order and hands them to state_text
 * with their count. parse_records takes the lines back through state_lines and rejects the whole
 * text on an unknown keyword, a bad stamp, CRC or archive name, or a repeated entry. load_records
 * turns a failed read into records that are either empty or keep everything before tonight, and
 * save_records reports a failed write with a warning and false.
 */
#include "run/retention_records.h"

#include <algorithm>
#include <cstdio>

#include "common/helpers.h"
#include "run/state_file.h"
#include "store/archive_name.h"

namespace run {
namespace {

constexpr std::string_view kHeader = "zipkopia retention records 1";
// The most bytes read_state_file is asked to take from the records' file, 4 MiB.
constexpr std::size_t kRecordsLimit = 4 * 1024 * 1024;

bool stamp_digits(std::string_view text) {
  return text.size() == 12 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes exactly 8 digits, 0-9 or uppercase A-F, the form "%08X" writes, so lowercase fails;
// "0000001F" gives 31.
bool crc_hex(std::string_view text, std::uint32_t& out) {
  if (text.size() != 8) return false;
  out = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    out = out << 4 | static_cast<std::uint32_t>(d);
  }
  return true;
}

}  // namespace

std::string records_text(const RetentionRecords& r) {
  std::vector<std::string> lines;
  if (!r.suspect_since.empty()) lines.push_back("suspect-since " + r.suspect_since);
  if (!r.unknown_before.empty()) lines.push_back("unknown-before " + r.unknown_before);
  for (const std::string& name : r.suspect) lines.push_back("suspect " + name);
  for (const auto& [name, c] : r.copies) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(c.crc));
    lines.push_back("copy " + std::to_string(c.bytes) + " " + crc + " " + name);
  }
  for (const std::string& name : r.failed) lines.push_back("failed " + name);
  return state_text(kHeader, lines, lines.size());
}

std::optional<RetentionRecords> parse_records(std::string_view text) {
  const std::optional<StateLines> state = state_lines(text, kHeader);
  // A text whose end count differs from the number of lines read is taken as not whole.
  if (!state || static_cast<std::size_t>(state->end_count) != state->lines.size())
    return std::nullopt;
  RetentionRecords r;
  for (std::string_view line : state->lines) {
    const auto w = common::words(line, 2);
    if (w.size() != 2) return std::nullopt;
    if (w[0] == "suspect-since" || w[0] == "unknown-before") {
      std::string& stamp = w[0] == "suspect-since" ? r.suspect_since : r.unknown_before;
      // A second stamp line of the same kind, or a stamp that is not 12 digits, rejects the file.
      if (!stamp.empty() || !stamp_digits(w[1])) return std::nullopt;
      stamp = std::string(w[1]);
    } else if (w[0] == "suspect" || w[0] == "failed") {
      if (!store::parse_archive_name(w[1])) return std::nullopt;
      std::set<std::string>& names = w[0] == "suspect" ? r.suspect : r.failed;
      // A repeated name rejects the whole file rather than being merged.
      if (!names.insert(std::string(w[1])).second) return std::nullopt;
    } else if (w[0] == "copy") {
      const auto c = common::words(line, 4);
      long long bytes = 0;
      CopyMade made;
      if (c.size() != 4 || !common::whole_number(c[1], bytes) || !crc_hex(c[2], made.crc) ||
          !store::parse_archive_name(c[3]))
        return std::nullopt;
      made.bytes = static_cast<std::uint64_t>(bytes);
      // A second copy line for the same name rejects the file.
      if (!r.copies.emplace(std::string(c[3]), made).second) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return r;
}

namespace {

// Passes back through missing what read_state_file reports, so that load_records can tell an
// absent file from a damaged one.
std::optional<RetentionRecords> read_records(platform::Files& files, bool& missing) {
  const auto text = read_state_file(files, std::string(kRecordsName), kRecordsLimit, &missing);
  if (!text) return std::nullopt;
  return parse_records(*text);
}

}  // namespace

std::optional<RetentionRecords> read_records(platform::Files& files) {
  bool missing = false;
  return read_records(files, missing);
}

RetentionRecords load_records(platform::Files& files, const common::RunContext& run,
                              std::string_view tonight, bool suspect) {
  const std::string name(kRecordsName);
  bool missing = false;
  if (auto records = read_records(files, missing)) return std::move(*records);
  RetentionRecords fresh;
  if (missing && !suspect) return fresh;  // the first night of the records
  // From here on, every archive stamped before tonight counts as of a lost night and is kept.
  fresh.unknown_before = std::string(tonight);
  run.warning("retention records " + name + (missing ? " missing on a suspect night" : " damaged") +
              ": every archive made before tonight is kept until it is removed by hand");
  return fresh;
}

bool save_records(platform::Files& files, const common::RunContext& run,
                  const RetentionRecords& records) {
  const std::string name(kRecordsName);
  const platform::OsError e = common::write_whole(files, name, records_text(records));
  if (e)
    run.warning("retention records " + name + " cannot be written" + common::dos_error(e.code) +
                ": nothing is removed while they cannot be");
  // Any write error makes this false, and the caller keeps what it would have removed.
  return !e;
}

}  // namespace run

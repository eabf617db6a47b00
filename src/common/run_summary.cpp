/*
 * Builds the run summary as JSON and writes it whole, carrying over the time of the last
 * successful run from the summary already on disk. summary_json assembles the text from top to
 * bottom. Helpers each render one part: the archives with their copies and deliveries, the suspect
 * tables, and the re-check. Every text goes through json_string, which converts code page 852 to
 * UTF-8 and escapes it. write_summary first chooses last_success, then writes the finished text in
 * one call.
 */
#include "common/run_summary.h"

#include <cstdio>

#include "common/file_read.h"
#include "common/helpers.h"
#include "platform/cp852.h"

namespace common {
namespace {

// The key is matched as plain text, including the colon and blank exactly as summary_json writes
// it. A summary laid out any other way yields no last_success.
constexpr std::string_view kLastSuccessKey = "\"last_success\": ";
constexpr std::size_t kMaxPreviousBytes = 1024 * 1024;

// A JSON string of code page 852 text.
std::string json_string(std::string_view cp852_text) {
  // Conversion comes first, so the escaping below works on UTF-8 bytes. Bytes of 0x80 and above
  // pass through the default branch untouched, which keeps multibyte characters whole.
  const std::string text = platform::utf8_of_cp852(cp852_text);
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string json_or_null(std::string_view text) {
  // An empty text becomes JSON null, as for a month that was never chosen or a success that is not
  // known.
  return text.empty() ? std::string("null") : json_string(text);
}

// The month folder yy\mm as yyyy-mm.
std::string month_text(std::string_view folder) {
  // Only the exact shape yy\mm is rewritten: "24\05" becomes "2024-05". Anything else is returned
  // unchanged, so an empty folder stays empty and becomes null.
  if (folder.size() != 5 || folder[2] != '\\') return std::string(folder);
  return "20" + std::string(folder.substr(0, 2)) + "-" + std::string(folder.substr(3, 2));
}

// The outcome of an upload in the summary's words.
std::string_view upload_outcome(UploadResult result) {
  switch (result) {
    case UploadResult::Confirmed: return "confirmed";
    // NotConfirmed falls through to the return after the switch. That return also catches any
    // value the cases do not list.
    case UploadResult::NotConfirmed: break;
    case UploadResult::NotConfirmable: return "not confirmable";
    case UploadResult::NotChecked: return "not checked";
  }
  return "not confirmed";
}

enum class Road { Mail, Upload, Rclone };

std::string delivery_json(const std::optional<ArchiveRecord::Delivery>& d, Road road) {
  if (!d) return "null";
  // The outcome words depend on the road. An upload reports its check result, a mail reports sent
  // or failed, and rclone reports confirmed or not confirmed.
  const std::string_view outcome = road == Road::Upload ? upload_outcome(d->check)
                                   : road == Road::Mail ? (d->done ? "sent" : "failed")
                                                        : (d->done ? "confirmed" : "not confirmed");
  std::string out = "{\"outcome\": " + json_string(outcome);
  // Only an upload carries confirmed_bytes.
  if (road == Road::Upload) out += ", \"confirmed_bytes\": " + std::to_string(d->confirmed_bytes);
  return out + ", \"detail\": " + json_string(d->detail) + "}";
}

std::string archive_json(const ArchiveRecord& a) {
  std::string out = "    {\"name\": " + json_string(a.name) +
                    ", \"entries\": " + std::to_string(a.entries) +
                    ", \"bytes\": " + std::to_string(a.bytes) +
                    ", \"verified\": " + (a.verified ? "true" : "false") + ",\n     \"copies\": [";
  for (std::size_t i = 0; i < a.copies.size(); ++i) {
    const ArchiveRecord::Copy& c = a.copies[i];
    // A separator is written before every copy except the first.
    out += (i ? ", " : "") + std::string("{\"path\": ") + json_string(c.path) +
           ", \"outcome\": " + (c.made ? "\"verified\"" : "\"not made\"") +
           ", \"detail\": " + json_string(c.detail) + "}";
  }
  out += "],\n     \"mail\": " + delivery_json(a.mail, Road::Mail);
  out += ",\n     \"upload\": " + delivery_json(a.upload, Road::Upload);
  out += ",\n     \"rclone\": " + delivery_json(a.rclone, Road::Rclone);
  return out + "}";
}

std::string list_json(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + json_string(items[i]);
  return out + "]";
}

// The re-check's outcome: null when it did not run.
std::string recheck_json(const RunRecord* record) {
  // There is no re-check object when either the record or its re-check is missing.
  if (!record || !record->recheck) return "null";
  const RecheckRecord& r = *record->recheck;
  return "{\"copies_read\": " + std::to_string(r.read) + ", \"old_copies\": " +
         std::to_string(r.old) + ", \"bytes_read\": " + std::to_string(r.bytes) +
         ",\n    \"failed\": " + list_json(record->recheck_failed) +
         ",\n    \"lost\": " + list_json(r.lost) +
         ",\n    \"links_passed_over\": " + list_json(r.links) + "}";
}

// The earlier summary's text; empty when there is none or it cannot be read.
std::string read_previous(platform::Files& files) {
  platform::Opened opened = files.open(RunSummary::kName, platform::OpenMode::Read);
  if (!opened.file) return {};
  std::string text;
  (void)read_text(*opened.file, kMaxPreviousBytes, text);
  return text;
}

}  // namespace

std::string iso_time(const Stamp& t) {
  // The sign is printed separately from the absolute offset. For example, -90 minutes becomes
  // "-01:30", and % 100 keeps the hours to two digits.
  const int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.local.year,
                t.local.month, t.local.day, t.local.hour, t.local.minute, t.local.second,
                t.utc_offset_minutes < 0 ? '-' : '+', offset / 60 % 100, offset % 60);
  return buf;
}

std::string summary_json(const RunSummary& s, std::string_view last_success) {
  std::string out = "{\n";
  out += "  \"version\": " + json_string(kProgramVersion) + ",\n";
  out += "  \"office\": " + json_string(s.office) + ",\n";
  out += "  \"mode\": " + json_string(s.mode) + ",\n";
  out += "  \"month\": " + json_or_null(month_text(s.month)) + ",\n";
  out += "  \"start\": " + json_string(iso_time(s.start)) + ",\n";
  out += "  \"end\": " + json_string(iso_time(s.end)) + ",\n";
  out += "  \"status\": " + std::to_string(s.status) + ",\n";
  out += "  \"last_success\": " + json_or_null(last_success) + ",\n";
  out += "  \"archives\": [";
  if (s.record) {
    bool first = true;
    for (const ArchiveRecord& a : s.record->archives) {
      if (!a.reported()) continue;  // named, but the run ended before it came to it
      out += (first ? "\n" : ",\n") + archive_json(a);
      first = false;
    }
    // The closing line break is added only after at least one archive, so an empty list stays
    // "[]".
    if (!first) out += "\n  ";
  }
  out += "],\n";
  out += "  \"suspect_tables\": [";
  if (s.record) {
    for (std::size_t i = 0; i < s.record->suspect.size(); ++i)
      out += std::string(i ? ", " : "") + "{\"path\": " + json_string(s.record->suspect[i].path) +
             ", \"reason\": " + json_string(s.record->suspect[i].reason) + "}";
  }
  out += "],\n";
  out += "  \"tables_left_out\": " +
         list_json(s.record ? s.record->left_out : std::vector<std::string>{}) + ",\n";
  out += "  \"recheck\": " + recheck_json(s.record) + ",\n";
  out += "  \"warnings\": " + list_json(s.warnings) + "\n";
  return out + "}\n";
}

std::string last_success_of(std::string_view json) {
  const auto at = json.find(kLastSuccessKey);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = json.substr(at + kLastSuccessKey.size());
  // The value must be a JSON string. A null or any other value gives an empty result.
  if (!rest.starts_with('"')) return {};
  // The first later quote ends the value, because times as this program writes them contain no
  // quotes or escapes.
  const auto end = rest.find('"', 1);
  if (end == std::string_view::npos) return {};
  const std::string_view value = rest.substr(1, end - 1);
  // Only a time as this program writes it is carried over.
  for (char c : value)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == ':' || c == 'T')) return {};
  return std::string(value);
}

bool write_summary(platform::Files& files, const RunSummary& s) {
  const std::string last_success =
      s.status == 0 ? iso_time(s.end) : last_success_of(read_previous(files));
  const std::string text = summary_json(s, last_success);
  // write_whole's result is negated so that true means the summary was written, as the header
  // promises.
  return !write_whole(files, std::string(RunSummary::kName), text);
}

}  // namespace common
